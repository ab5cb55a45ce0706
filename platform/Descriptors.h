// The process's open-files budget: raising the soft limit to the hard one at
// start, and how many descriptors are still free under it, so a service that
// opens descriptors for others (the editor bridge) can leave a reserve for the
// rest of the agent.
#pragma once

#include <QtGlobal>

namespace platform::descriptors {

// Raises the soft open-files limit to the hard limit; returns the soft limit
// in force afterwards (unchanged when it cannot be raised), -1 when unknown
// and the largest qint64 when unlimited. The programs the agent starts get the
// soft limit it found back: many still use select(), which cannot watch a
// descriptor above 1023. A child made by fork() (Qt's detached starts, which
// run the desktop's URL opener; D-Bus helpers) gets it from a fork handler;
// QProcess::start clones without fork's handlers, so each QProcess calls
// restoreSoftLimitInChild() from its child process modifier.
qint64 raiseSoftLimit();

// In a child between fork and exec: puts back the soft limit that
// raiseSoftLimit() found; nothing when it raised none. Async-signal-safe.
void restoreSoftLimitInChild();

// Descriptors this process can still open before its soft limit: the limit
// less the descriptors open now. Counts /proc/self/fd, so call it per event
// (a connection), not in a tight loop. The largest qint64 when unknown.
qint64 available();

} // namespace platform::descriptors
