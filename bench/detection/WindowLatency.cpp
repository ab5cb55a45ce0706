// How soon an editor hears of a screen share that shows only as a window:
// the real agent on a private X server, a browser's "is sharing your screen"
// bar mapped and listed by a stand-in window manager, and the time until an
// editor-bridge client has the "recording:start" frame. Median and worst of
// 20 shares; each share ends (bar unmapped, "recording:stop") before the next.
//
// Build Release, run with nothing else capturing on the machine:
//   build-rel/bench/detection/window_latency
#include "tests/support/AgentProcess.h"
#include "tests/support/PrivateXServer.h"
#include "tests/support/WindowOwner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>

#include <csignal>
#include <functional>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int kShares = 20;

// Runs the event loop until done() holds or the timeout passes.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        const qint64 left = timeout.count() - elapsed.elapsed();
        if (left <= 0)
            return false;
        QEventLoop loop;
        QTimer::singleShot(std::min<qint64>(left, 100), &loop, &QEventLoop::quit);
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testsupport::PrivateXServer x;
    if (!x.start()) {
        std::fprintf(stderr, "Xvfb is needed\n");
        return 1;
    }

    // A home where the first-run windows are done with.
    QTemporaryDir home;
    QDir().mkpath(home.filePath(QStringLiteral(".veilstone")));
    for (const char* marker : {".veilstone/eula_accepted", ".veilstone/onboarding_done"}) {
        QFile file(home.filePath(QString::fromLatin1(marker)));
        file.open(QIODevice::WriteOnly);
    }
    testsupport::AgentProcess agent(home.path());
    agent.environment().insert(QStringLiteral("DISPLAY"), QString::fromLatin1(x.display()));
    agent.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    if (!agent.start() || !agent.waitForOutput(QStringLiteral("WebSocket server listening"), 20s)) {
        std::fprintf(stderr, "the agent did not start:\n%s\n", qPrintable(agent.output()));
        return 1;
    }

    // Chromium's sharing bar: fixed in size, kept above on every desktop.
    testsupport::WindowOwner chrome(QStringLiteral("chrome"));
    const xcb_window_t bar =
        chrome.start(x.display(), {"class=google-chrome,Google-chrome", "width=420", "height=44",
                                   "fixed=1", "state=ABOVE,STICKY", "mapped=0"});
    if (!bar) {
        std::fprintf(stderr, "no stand-in browser window\n");
        return 1;
    }

    QElapsedTimer clock;
    clock.start();
    QWebSocket client;
    QList<std::pair<QString, qint64>> frames; // text and arrival (ns)
    QObject::connect(&client, &QWebSocket::textMessageReceived, [&](const QString& text) {
        frames.append({text, clock.nsecsElapsed()});
    });
    const auto has = [&](const char* event) {
        return std::any_of(frames.cbegin(), frames.cend(), [&](const auto& frame) {
            return frame.first.contains(QLatin1String(event));
        });
    };
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:39271")));
    if (!waitFor([&] { return has("recording:stop"); }, 10s)) {
        std::fprintf(stderr, "no bridge connection or a capture is running already\n");
        return 1;
    }

    std::mt19937 random(7);
    std::vector<double> latencies;
    for (int i = 0; i < kShares; ++i) {
        frames.clear();
        // The share starts at a random point of the agent's 3 s poll.
        std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 800));
        const qint64 start = clock.nsecsElapsed();
        xcb_map_window(x.connection(), bar);
        x.setClientList({bar}); // the window manager lists it
        if (!waitFor([&] { return has("recording:start"); }, 5s)) {
            std::fprintf(stderr, "share %d: no recording:start\n", i + 1);
            return 1;
        }
        latencies.push_back(double(frames.back().second - start) / 1e6);

        frames.clear();
        xcb_unmap_window(x.connection(), bar);
        x.setClientList({});
        if (!waitFor([&] { return has("recording:stop"); }, 5s)) {
            std::fprintf(stderr, "share %d: no recording:stop\n", i + 1);
            return 1;
        }
    }
    client.close();
    agent.stop(SIGTERM);

    std::vector<double> sorted = latencies;
    std::sort(sorted.begin(), sorted.end());
    const double median = (sorted[kShares / 2 - 1] + sorted[kShares / 2]) / 2;
    std::printf("sharing window -> recording:start, %d shares: median %.1f ms, worst %.1f ms\n",
                kShares, median, sorted.back());
    std::printf("each (ms):");
    for (const double latency : latencies)
        std::printf(" %.1f", latency);
    std::printf("\n");
    return 0;
}
