#pragma once
// The allocator's free memory: handed back to the system, kept for the next
// allocations, and backed by large pages where the system offers them.
#include <cstddef>

namespace orvane {

// Gives back the pages that hold nothing in use, so that a long job's peak is
// not added to what earlier work left free. Does nothing where the C library
// has no such call.
void return_free_memory();

// Has the allocator keep what a job lets go for the allocations that follow,
// instead of giving it back to the system at once and taking it again: on some
// machines the first touch of each fresh page costs more than the work done
// in it. Large blocks come from the heap too, kept the same way.
// Set once per process (later calls do nothing); return_free_memory() still
// hands everything free back. Does nothing where the C library has no such
// setting.
void keep_freed_memory();

// Asks the system to back the whole large pages inside [p, p + n) with large
// pages, so that filling them costs one fault per large page instead of one
// per small page. Only advice: where it is not offered nothing changes.
void prefer_large_pages(const void* p, std::size_t n);

// Makes room of about `bytes` for the small allocations that follow on this
// thread, on large pages where the system offers them: a block is taken, the
// advice given, and the block let go, so that the allocator carves the next
// small blocks out of it. Needs keep_freed_memory(); does nothing without it.
void prepare_small_allocations(std::size_t bytes);

}  // namespace orvane
