// Detection's CPU per minute on a machine with many idle processes, against
// the floor of any /proc poller: listing /proc and reading every
// /proc/PID/comm once per 3 s. Three threads run side by side for the same
// time, each on its own CPU clock: the workspace and detector as the agent
// runs them, the same with the former schedule (a listing every 0.5 s), and
// the floor. The idle processes are sleep children started first.
//   detection_cpu [seconds] [idle process counts...]   (default: 60 2000 10000)
// With "launches", beside idle processes a program is started ten times a
// second (each run lives a second, as the helpers an editor starts all the
// time): an editor of the table (`code`, in a folder on PATH) against a
// program the agent does not know, in turns, and detection's CPU and
// wake-ups (its main thread's and the pid counter thread's) are compared.
// Starts of a program that cannot begin a capture should cost about as
// much as an unknown program's starts.
//   detection_cpu launches [seconds] [idle processes] [rounds]   (default: 30 2000 2)
#include "bench/support/CommScan.h"
#include "bench/support/IdleProcesses.h"
#include "detection/RecordingDetector.h"
#include "detection/proc/ProcWorkspace.h"
#include "platform/fakes/FakeWindowList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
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
    const std::vector<pid_t> children = bench::startIdleProcesses(processes);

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
    bench::stopProcesses(children);
}

// CPU seconds and context switches (each a wake-up of a thread that slept)
// of one thread of this process, from the kernel's counters.
struct ThreadCost {
    double cpu = 0;
    quint64 switches = 0;
    ThreadCost operator-(const ThreadCost& other) const {
        return {cpu - other.cpu, switches - other.switches};
    }
};

ThreadCost threadCost(qint64 tid) {
    ThreadCost cost;
    const QString task = QStringLiteral("/proc/self/task/%1/").arg(tid);
    QFile schedstat(task + QStringLiteral("schedstat"));
    if (schedstat.open(QIODevice::ReadOnly))
        cost.cpu = schedstat.readAll().split(' ').value(0).toDouble() / 1e9;
    QFile status(task + QStringLiteral("status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches") ||
                line.startsWith("nonvoluntary_ctxt_switches"))
                cost.switches += line.split(':').value(1).trimmed().toULongLong();
    return cost;
}

// The pid counter's thread, or 0.
qint64 counterThread() {
    for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == kCounterThread)
            return tid.toLongLong();
    }
    return 0;
}

// Starts program ten times a second, each run living a second, until stopped.
class Starter {
public:
    explicit Starter(const QByteArray& program)
        : thread_([this, program] { run(program); }) {}
    ~Starter() {
        stop_ = true;
        thread_.join();
    }

private:
    void run(QByteArray program) {
        char second[] = "1";
        char* arguments[] = {program.data(), second, nullptr};
        std::vector<pid_t> running;
        auto next = std::chrono::steady_clock::now();
        while (!stop_) {
            pid_t pid = 0;
            if (::posix_spawn(&pid, program.constData(), nullptr, nullptr, arguments, environ) == 0)
                running.push_back(pid);
            std::erase_if(running, [](pid_t child) { return ::waitpid(child, nullptr, WNOHANG); });
            next += std::chrono::milliseconds(100);
            std::this_thread::sleep_until(next);
        }
        for (const pid_t pid : running)
            ::waitpid(pid, nullptr, 0);
    }

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct LaunchCost {
    ThreadCost main, counter;
    quint64 listings = 0, probes = 0;
};

// The workspace and detector as the agent runs them, beside starts of program.
LaunchCost runBesideStarts(const QByteArray& program, int seconds) {
    platform::ProcWorkspace workspace;
    platform::FakeWindowList windows;
    detection::RecordingDetector detector(workspace, windows,
                                          [] { return QStringLiteral("/opt/Veilstone"); });
    detector.start();
    Starter starter(program);
    QEventLoop loop;
    QTimer::singleShot(4000, &loop, &QEventLoop::quit); // the starts under way
    loop.exec();
    const qint64 counter = counterThread();
    const qint64 main = ::getpid();
    LaunchCost cost{threadCost(main), counter ? threadCost(counter) : ThreadCost{},
                    workspace.listings(), workspace.probes()};
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    cost.main = threadCost(main) - cost.main;
    cost.counter = counter ? threadCost(counter) - cost.counter : ThreadCost{};
    cost.listings = workspace.listings() - cost.listings;
    cost.probes = workspace.probes() - cost.probes;
    return cost;
}

void measureLaunches(int processes, int seconds, int rounds) {
    // Both programs installed in a folder on PATH, where the exec watch looks.
    QTemporaryDir bin;
    const QList<QByteArray> programs = {"code", "unknown-tool"};
    for (const QByteArray& name : programs) {
        const QString path = bin.filePath(QString::fromLatin1(name));
        QFile::copy(QStringLiteral("/bin/sleep"), path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
    }
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + qgetenv("PATH"));
    const std::vector<pid_t> children = bench::startIdleProcesses(processes);
    const double perMinute = 60.0 / seconds;
    std::vector<double> cpu[2];
    for (int round = 0; round < rounds; ++round) {
        for (int which = 0; which < 2; ++which) {
            const QByteArray program = QFile::encodeName(bin.path()) + '/' + programs[which];
            const LaunchCost cost = runBesideStarts(program, seconds);
            const double total = cost.main.cpu + cost.counter.cpu;
            cpu[which].push_back(total);
            std::printf("%6zu idle processes, 10 starts/s of %-12s %d s: %.3f s CPU/min (main "
                        "%.3f, pid counter %.3f), %.1f wake-ups/s (main %.1f, pid counter "
                        "%.1f), %llu listings, %llu pids looked up\n",
                        children.size(), programs[which].constData(), seconds, total * perMinute,
                        cost.main.cpu * perMinute, cost.counter.cpu * perMinute,
                        double(cost.main.switches + cost.counter.switches) / seconds,
                        double(cost.main.switches) / seconds,
                        double(cost.counter.switches) / seconds, (unsigned long long)cost.listings,
                        (unsigned long long)cost.probes);
            std::fflush(stdout);
        }
    }
    double sums[2] = {0, 0};
    for (int which = 0; which < 2; ++which)
        for (const double value : cpu[which])
            sums[which] += value;
    std::printf("code / unknown program: %.2f\n", sums[0] / sums[1]);
    bench::stopProcesses(children);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.value(1) == QLatin1String("launches")) {
        measureLaunches(args.value(3, QStringLiteral("2000")).toInt(),
                        args.value(2, QStringLiteral("30")).toInt(),
                        args.value(4, QStringLiteral("2")).toInt());
        return 0;
    }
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
