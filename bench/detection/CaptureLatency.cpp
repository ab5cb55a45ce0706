// From a capture application's launch to the editor client's "recording:start"
// frame, and from its quit to "recording:stop", with the built agent and a
// WebSocket client on the bridge port, as an editor sees them. The capture
// application is a copy of sleep named like a table application, started
// first as an installed program (in a folder on the agent's PATH), then as a
// program the agent cannot know of (a fresh copy in a new folder each time,
// as a downloaded program run from where it was unpacked). Each try
// also times its floor: the launch until the parent knows the exec worked,
// the quit until the parent has reaped the process. Then a process of any
// age becomes the capture application by exec: shells started with the
// agent, long settled, exec the installed program (as many tries), then a
// fresh copy elsewhere (a fifth as many, at least three), which only the
// safety listing can see.
//   capture_latency [tries of each]
#include "tests/support/AgentProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <csignal>

namespace {

using Clock = QElapsedTimer;

// Runs the event loop until done() or timeout ms; returns done().
bool spinUntil(const std::function<bool()>& done, int timeout) {
    Clock clock;
    clock.start();
    while (!done() && clock.elapsed() < timeout)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return done();
}

void spinFor(int ms) {
    Clock clock;
    clock.start();
    spinUntil([&] { return clock.elapsed() >= ms; }, ms);
}

qint64 lastPid() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().split(' ').value(4).trimmed().toLongLong();
}

struct Series {
    std::vector<double> ms;
    void add(qint64 ns) { ms.push_back(double(ns) / 1e6); }
    QString text() {
        if (ms.empty())
            return QStringLiteral("none");
        std::sort(ms.begin(), ms.end());
        const size_t n = ms.size();
        const double median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
        return QStringLiteral("median %1 ms, worst %2 ms (%3 tries)")
            .arg(median, 0, 'f', 1)
            .arg(ms.back(), 0, 'f', 1)
            .arg(n);
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int tries = QCoreApplication::arguments().value(1, QStringLiteral("20")).toInt();

    QTemporaryDir work;
    const auto copyCapture = [&](const QString& folder) {
        QDir().mkpath(folder);
        const QString capture = folder + QStringLiteral("/vkteams");
        QFile::copy(QStringLiteral("/bin/sleep"), capture);
        QFile::setPermissions(capture, QFile::ReadOwner | QFile::ExeOwner);
        return capture;
    };
    const QString installed = copyCapture(work.filePath(QStringLiteral("bin")));

    testsupport::AgentProcess agent(work.filePath(QStringLiteral("home")));
    agent.environment().insert(QStringLiteral("PATH"), work.filePath(QStringLiteral("bin")) +
                                                           QLatin1Char(':') +
                                                           qEnvironmentVariable("PATH"));
    if (!agent.start()) {
        std::fprintf(stderr, "cannot start the agent\n");
        return 1;
    }

    Clock clock;
    clock.start();
    std::optional<qint64> startFrame, stopFrame;
    QString state;
    QWebSocket client;
    QObject::connect(&client, &QWebSocket::textMessageReceived, [&](const QString& text) {
        const QString event = QJsonDocument::fromJson(text.toUtf8())
                                  .object()
                                  .value(QStringLiteral("event"))
                                  .toString();
        state = event;
        if (event == QLatin1String("recording:start"))
            startFrame = clock.nsecsElapsed();
        else if (event == QLatin1String("recording:stop"))
            stopFrame = clock.nsecsElapsed();
    });
    const bool connected = spinUntil(
        [&] {
            if (client.state() == QAbstractSocket::UnconnectedState)
                client.open(QUrl(QStringLiteral("ws://127.0.0.1:39271")));
            spinFor(50);
            return client.state() == QAbstractSocket::ConnectedState;
        },
        15000);
    if (!connected || !spinUntil([&] { return state == QLatin1String("recording:stop"); }, 10000)) {
        std::fprintf(stderr, "no bridge, or a capture application already runs:\n%s\n",
                     qPrintable(agent.output()));
        return 1;
    }
    // Shells that exec a program when told to, from a line on their input:
    // they are old by the time they do.
    const int lateTries = std::max(3, tries / 5);
    std::vector<std::unique_ptr<QProcess>> shells;
    for (int shell = 0; shell < tries + lateTries; ++shell) {
        const QString program =
            shell < tries ? installed
                          : copyCapture(work.filePath(QStringLiteral("late-%1").arg(shell)));
        shells.push_back(std::make_unique<QProcess>());
        shells.back()->start(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("read line; exec \"$0\" 600"), program});
    }
    spinFor(3000); // past start-up

    Series launch[2], launchFloor, quit, quitFloor;
    const qint64 firstPid = lastPid();
    Clock run;
    run.start();
    for (int attempt = 0; attempt < 2 * tries; ++attempt) {
        const bool elsewhere = attempt >= tries;
        if (attempt == tries)
            spinFor(4000); // the installed program's last start is long past
        const QString capture =
            elsewhere ? copyCapture(work.filePath(QStringLiteral("unpacked-%1").arg(attempt)))
                      : installed;
        // A random phase against the agent's own timers.
        spinFor(1000 + int(QRandomGenerator::global()->bounded(1000)));
        QProcess process;
        std::optional<qint64> started, finished;
        QObject::connect(&process, &QProcess::started, [&] { started = clock.nsecsElapsed(); });
        QObject::connect(&process, &QProcess::finished, [&] { finished = clock.nsecsElapsed(); });
        startFrame.reset();
        const qint64 launchedAt = clock.nsecsElapsed();
        process.start(capture, {QStringLiteral("600")});
        if (!spinUntil([&] { return started && startFrame; }, 5000)) {
            std::fprintf(stderr, "try %d: no recording:start\n", attempt + 1);
            return 1;
        }
        launch[elsewhere].add(*startFrame - launchedAt);
        launchFloor.add(*started - launchedAt);

        spinFor(1000 + int(QRandomGenerator::global()->bounded(1000)));
        stopFrame.reset();
        const qint64 quitAt = clock.nsecsElapsed();
        process.kill();
        if (!spinUntil([&] { return finished && stopFrame; }, 5000)) {
            std::fprintf(stderr, "try %d: no recording:stop\n", attempt + 1);
            return 1;
        }
        quit.add(*stopFrame - quitAt);
        quitFloor.add(*finished - quitAt);
    }

    // Each shell is older than the settle time: the launch tries took longer.
    Series late[2];
    for (int shell = 0; shell < int(shells.size()); ++shell) {
        const bool elsewhere = shell >= tries;
        QProcess& process = *shells[size_t(shell)];
        spinFor(1000 + int(QRandomGenerator::global()->bounded(1000)));
        startFrame.reset();
        const qint64 execAt = clock.nsecsElapsed();
        process.write("\n");
        if (!spinUntil([&] { return startFrame.has_value(); }, 15000)) {
            std::fprintf(stderr, "late exec %d: no recording:start\n", shell + 1);
            return 1;
        }
        late[elsewhere].add(*startFrame - execAt);
        stopFrame.reset();
        process.kill();
        if (!spinUntil([&] { return stopFrame.has_value(); }, 5000)) {
            std::fprintf(stderr, "late exec %d: no recording:stop\n", shell + 1);
            return 1;
        }
        process.waitForFinished();
    }
    const double pidsPerSecond = double(lastPid() - firstPid) * 1000.0 / double(run.elapsed());

    std::printf("launch -> recording:start, installed program   %s\n",
                qPrintable(launch[0].text()));
    std::printf("launch -> recording:start, program elsewhere   %s\n",
                qPrintable(launch[1].text()));
    std::printf("  floor: launch -> exec    %s\n", qPrintable(launchFloor.text()));
    std::printf("quit   -> recording:stop   %s\n", qPrintable(quit.text()));
    std::printf("  floor: kill -> reaped    %s\n", qPrintable(quitFloor.text()));
    std::printf("exec at any age -> recording:start, installed program   %s\n",
                qPrintable(late[0].text()));
    std::printf("exec at any age -> recording:start, program elsewhere   %s\n",
                qPrintable(late[1].text()));
    std::printf("pids handed out meanwhile: %.1f a second\n", pidsPerSecond);
    client.close();
    agent.stop(SIGTERM);
    return 0;
}
