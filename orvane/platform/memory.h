#pragma once
// The allocator's free memory handed back to the system.

namespace orvane {

// Gives back the pages that hold nothing in use, so that a long job's peak is
// not added to what earlier work left free. Does nothing where the C library
// has no such call.
void return_free_memory();

}  // namespace orvane
