// Runs a piece of a test in a forked child process, for behaviour that ends
// the process (fatal signals, uncaught exceptions).
#pragma once

#include <chrono>
#include <functional>

namespace testsupport {

// Forks, runs body in the child (which exits with 0 if body returns, and is
// killed by SIGALRM after the time limit), waits, and returns the wait status.
// The child writes no core file.
int runInChild(const std::function<void()>& body,
               std::chrono::seconds limit = std::chrono::seconds(30));

} // namespace testsupport
