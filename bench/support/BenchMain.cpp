/*
 * Creates the QCoreApplication that the measured code's event loops need, then lets the benchmark
 * library parse its arguments and run.
 */
#include "bench/support/BenchMain.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace benchsupport {

int runBenchmarks(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace benchsupport
