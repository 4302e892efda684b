#include "orvane/platform/memory.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace orvane {

void return_free_memory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

}  // namespace orvane
