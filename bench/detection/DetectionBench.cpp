// One detection pass over the real /proc, against the floor of any /proc
// scan: listing /proc and reading every process's comm file.
#include "bench/support/BenchMain.h"
#include "bench/support/CommScan.h"
#include "detection/RecordingDetector.h"
#include "detection/proc/ProcWorkspace.h"
#include "platform/fakes/FakeWindowList.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Lists /proc and reads /proc/PID/comm of every process.
void BM_BareCommScan(benchmark::State& state) {
    DIR* dir = ::opendir("/proc");
    for (auto _ : state) {
        const std::size_t bytes = bench::commScan(dir);
        benchmark::DoNotOptimize(bytes);
    }
    ::closedir(dir);
}
BENCHMARK(BM_BareCommScan);

platform::ProcWorkspace::Options manualScans() {
    platform::ProcWorkspace::Options options;
    options.scanInterval = std::chrono::hours(1);
    return options;
}

// A pass as the agent runs it once its processes have settled: the
// workspace's scan of /proc, then the detector's pass.
void BM_DetectionPass(benchmark::State& state) {
    platform::ProcWorkspace::Options options = manualScans();
    options.settleTime = std::chrono::milliseconds(0);
    platform::ProcWorkspace workspace(options);
    workspace.refresh(); // settles every process seen so far
    platform::FakeWindowList windows;
    detection::RecordingDetector detector(workspace, windows,
                                          [] { return QStringLiteral("/opt/Veilstone"); });
    for (auto _ : state) {
        workspace.refresh();
        detector.checkAll();
        benchmark::DoNotOptimize(detector.detectedApps());
    }
}
BENCHMARK(BM_DetectionPass);

// The first pass of a fresh workspace, which reads every process in full.
void BM_ColdDetectionPass(benchmark::State& state) {
    platform::FakeWindowList windows;
    for (auto _ : state) {
        platform::ProcWorkspace workspace(manualScans());
        detection::RecordingDetector detector(workspace, windows,
                                              [] { return QStringLiteral("/opt/Veilstone"); });
        detector.checkAll();
        benchmark::DoNotOptimize(detector.detectedApps());
    }
}
BENCHMARK(BM_ColdDetectionPass);

} // namespace

int main(int argc, char** argv) {
    return benchsupport::runBenchmarks(argc, argv);
}
