// The process's open-files budget: raising the soft limit to the hard one at
// start, and how many descriptors are still free under it, so a service that
// opens descriptors for others (the editor bridge) can leave a reserve for the
// rest of the agent.
#pragma once

#include <QtGlobal>

namespace platform::descriptors {

// Raises the soft open-files limit to the hard limit; returns the soft limit
// in force afterwards (unchanged when it cannot be raised), -1 when unknown
// and the largest qint64 when unlimited.
qint64 raiseSoftLimit();

// Descriptors this process can still open before its soft limit: the limit
// less the descriptors open now. Counts /proc/self/fd, so call it per event
// (a connection), not in a tight loop. The largest qint64 when unknown.
qint64 available();

} // namespace platform::descriptors
