// Detection's CPU per minute on a machine with many idle processes, against
// the floor of any /proc poller: listing /proc and reading every
// /proc/PID/comm once per 3 s. Three threads run side by side for the same
// time, each on its own CPU clock: the workspace and detector as the agent
// runs them, the same with the former schedule (a listing every 0.5 s), and
// the floor. The idle processes are sleep children started first.
//   detection_cpu [seconds] [idle process counts...]   (default: 60 2000 10000)
// Other activity on the machine moves the pid counter and so adds listings;
// under `unshare --pid --fork --mount-proc` only this program's processes do.
#include "bench/support/CommScan.h"
#include "detection/RecordingDetector.h"
#include "platform/ProcWorkspace.h"
#include "platform/fakes/FakeWindowList.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

double threadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// CPU time of this process's threads of this name (the workspace's pid
// counter thread), from the kernel's per-thread counters.
double namedThreadsCpuSeconds(const char* name) {
    double total = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return 0;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        const QString task = QStringLiteral("/proc/self/task/") + QLatin1String(entry->d_name);
        QFile comm(task + QStringLiteral("/comm"));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        QFile schedstat(task + QStringLiteral("/schedstat")); // "ns-on-cpu ns-waiting slices"
        if (schedstat.open(QIODevice::ReadOnly))
            total += schedstat.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    ::closedir(tasks);
    return total;
}

constexpr const char* kCounterThread = "veilstone-pids";

qint64 lastPid() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().split(' ').value(4).trimmed().toLongLong();
}

// The workspace and detector on the calling thread's event loop for the
// given time; returns CPU seconds (the calling thread's and the workspace's
// pid counter thread's) and sets listings and probes.
double runDetection(platform::ProcWorkspace::Options options, bool formerSchedule, int seconds,
                    quint64& listings, quint64* probes = nullptr) {
    platform::ProcWorkspace workspace(options);
    platform::FakeWindowList windows;
    detection::RecordingDetector detector(workspace, windows,
                                          [] { return QStringLiteral("/opt/Veilstone"); });
    detector.start();
    QTimer former; // what the workspace did before: list every half second
    if (formerSchedule) {
        QObject::connect(&former, &QTimer::timeout, [&] { workspace.refresh(); });
        former.start(500);
    }
    QEventLoop loop;
    QTimer::singleShot(4000, &loop, &QEventLoop::quit); // the first reads settle
    loop.exec();
    const quint64 before = workspace.listings();
    const quint64 probesBefore = workspace.probes();
    const bool counterThread = workspace.watchingCounter();
    const auto cpu = [&] {
        return threadCpuSeconds() + (counterThread ? namedThreadsCpuSeconds(kCounterThread) : 0);
    };
    const double start = cpu();
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    listings = workspace.listings() - before;
    if (probes)
        *probes = workspace.probes() - probesBefore;
    return cpu() - start;
}

void measure(int processes, int seconds) {
    std::vector<pid_t> children;
    char sleepPath[] = "/bin/sleep";
    char duration[] = "100000";
    char* arguments[] = {sleepPath, duration, nullptr};
    for (int i = 0; i < processes; ++i) {
        pid_t pid = 0;
        if (::posix_spawn(&pid, sleepPath, nullptr, nullptr, arguments, environ) != 0) {
            std::fprintf(stderr, "started only %d idle processes\n", i);
            break;
        }
        children.push_back(pid);
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));

    platform::ProcWorkspace::Options options;
    double floorCpu = 0, formerCpu = 0;
    quint64 formerListings = 0, listings = 0, probes = 0;
    std::thread floor([&] {
        DIR* dir = ::opendir("/proc");
        std::this_thread::sleep_for(std::chrono::seconds(4));
        const double start = threadCpuSeconds();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            bench::commScan(dir);
            std::this_thread::sleep_for(std::chrono::seconds(3));
        }
        floorCpu = threadCpuSeconds() - start;
        ::closedir(dir);
    });
    QThread* former = QThread::create([&] {
        platform::ProcWorkspace::Options quiet = options;
        quiet.checkInterval = quiet.scanInterval = quiet.safetyInterval = std::chrono::hours(1);
        quiet.checkOnThread = false;
        formerCpu = runDetection(quiet, true, seconds, formerListings);
    });
    former->start();
    const qint64 firstPid = lastPid();
    const double cpu = runDetection(options, false, seconds, listings, &probes);
    const double pidsPerSecond = double(lastPid() - firstPid) / (seconds + 4);
    former->wait();
    delete former;
    floor.join();

    const double perMinute = 60.0 / seconds;
    std::printf("%6zu idle processes, %d s: detection %.3f s CPU/min (%llu listings, "
                "%llu pids looked up), former 0.5 s listing %.3f s/min (%llu listings), "
                "floor comm every 3 s %.3f s/min; detection/floor %.2f, former/floor %.2f; "
                "pids handed out %.1f/s\n",
                children.size(), seconds, cpu * perMinute, (unsigned long long)listings,
                (unsigned long long)probes, formerCpu * perMinute,
                (unsigned long long)formerListings, floorCpu * perMinute, cpu / floorCpu,
                formerCpu / floorCpu, pidsPerSecond);
    std::fflush(stdout);

    for (const pid_t pid : children)
        ::kill(pid, SIGKILL);
    for (const pid_t pid : children)
        ::waitpid(pid, nullptr, 0);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const int seconds = args.value(1, QStringLiteral("60")).toInt();
    QList<int> counts;
    for (qsizetype i = 2; i < args.size(); ++i)
        counts << args[i].toInt();
    if (counts.isEmpty())
        counts = {2000, 10000};
    for (const int count : counts)
        measure(count, seconds);
    return 0;
}
