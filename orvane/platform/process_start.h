#pragma once
// When a process of this PC started, to tell a running holder of a lock or an
// export from a later, unrelated process that was given the same id.
#include <QtGlobal>
#include <optional>

namespace orvane {

// The start of the process with this id as the system counts it; nullopt
// when no such process runs. Linux: field 22 of /proc/<pid>/stat (clock ticks
// after boot). Windows: the creation time (100 ns units). Elsewhere the start
// cannot be read: 0 for a process that runs, so that its id alone decides.
std::optional<qint64> process_start(qint64 pid);

// The start of this process (0 where it cannot be read).
qint64 own_process_start();

}  // namespace orvane
