// The shared body of the benchmark programs' main(): a QCoreApplication for
// the event loops the measured code needs, then the benchmark library's own
// command line and run.
#pragma once

namespace benchsupport {

// Returns main's exit status: 1 on an argument the benchmark library does
// not know, else 0.
int runBenchmarks(int argc, char** argv);

} // namespace benchsupport
