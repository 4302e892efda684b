#include "orvane/platform/memory.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#ifdef __linux__
#include <sys/mman.h>
#endif

namespace orvane {

namespace {

// glibc's ceiling for the threshold of blocks mapped on their own (on 64-bit
// systems).
constexpr std::size_t kOwnMappingFrom = std::size_t(32) << 20;
// Free memory at the top of the heap that is kept rather than given back.
constexpr std::size_t kKeepFree = std::size_t(256) << 20;
constexpr std::size_t kLargePage = std::size_t(2) << 20;

std::atomic<bool> g_keeping{false};

}  // namespace

void return_free_memory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void keep_freed_memory() {
    static std::once_flag once;
    std::call_once(once, [] {
#ifdef __GLIBC__
        // A fixed threshold also ends glibc's own raising of it, which would
        // otherwise move the statement-sized blocks in and out of the heap.
        // Blocks above it (a statement's list of lines) come from the heap as
        // well: a mapping of their own is given back at its free and every
        // page of it faults in afresh for the next import. The allocator still
        // maps where the heap cannot grow.
        const bool ok = mallopt(M_MMAP_THRESHOLD, int(kOwnMappingFrom)) == 1 &&
                        mallopt(M_TRIM_THRESHOLD, int(kKeepFree)) == 1 && mallopt(M_MMAP_MAX, 0) == 1;
        g_keeping.store(ok);
#endif
    });
}

void prefer_large_pages(const void* p, std::size_t n) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const auto begin = (reinterpret_cast<std::uintptr_t>(p) + kLargePage - 1) & ~(kLargePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(kLargePage - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
}

void prepare_small_allocations(std::size_t bytes) {
    if (!g_keeping.load() || bytes < 2 * kLargePage) return;
    if (bytes >= kOwnMappingFrom) bytes = kOwnMappingFrom - kLargePage;
    void* p = std::malloc(bytes);
    if (!p) return;
    prefer_large_pages(p, bytes);
    std::free(p);
}

}  // namespace orvane
