// Runs the current test again in a child of the test program, inside
// namespaces of its own made by a wrapper command (unshare): a pid namespace
// with its own /proc, say, so that only the test's processes show there and
// move the pid counter, whatever else runs on the machine.
//
//     if (!testsupport::runInside(testsupport::privatePids()))
//         return; // the child ran the test: its outcome is this test's
//     ... the test, inside
#pragma once

#include <QStringList>

namespace testsupport {

// A wrapper that runs its arguments in a pid namespace of its own, with /proc
// mounted anew (in a user namespace of its own too when not root); with
// network, in a network namespace of its own as well, whose loopback
// runInside() brings up.
QStringList privatePids(bool network = false);

// Brings the loopback interface of this network namespace up (or down).
bool setLoopbackUp(bool up);

// Outside: runs the current test (its suite and name) in the test program
// under wrapper, and returns false; the child's failure fails this test and
// its skip skips it, and a wrapper that cannot run here (tried first with
// `true`) skips it. Inside (the child): returns true.
bool runInside(const QStringList& wrapper);

} // namespace testsupport
