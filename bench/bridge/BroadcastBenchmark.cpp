// One broadcast to many connected loopback clients, timed until the last
// client has the message. The clients run on the main thread, the server on
// its own.
#include "bench/support/BenchMain.h"
#include "bridge/WebSocketServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <memory>
#include <vector>

namespace {

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Runs the event loop until done() or the deadline; false on the deadline.
template <typename Done> bool runUntil(Done done, int timeoutMs = 30000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

bool waitForListening(quint16 port) {
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(200))
            return true;
        QThread::msleep(10);
    }
    return false;
}

void BM_BroadcastToConnectedClients(benchmark::State& state) {
    const auto clientCount = qsizetype(state.range(0));
    const quint16 port = freePort();
    WebSocketServer server(WebSocketServer::Settings{.port = port});
    server.start();
    if (!waitForListening(port)) {
        state.SkipWithError("the server did not listen");
        return;
    }

    qsizetype received = 0;
    std::vector<std::unique_ptr<QWebSocket>> clients;
    const QUrl url(QStringLiteral("ws://127.0.0.1:%1").arg(port));
    // Connect in small batches so the listen backlog never overflows.
    constexpr qsizetype kBatch = 32;
    while (qsizetype(clients.size()) < clientCount) {
        const qsizetype target = qMin(clientCount, qsizetype(clients.size()) + kBatch);
        while (qsizetype(clients.size()) < target) {
            auto client = std::make_unique<QWebSocket>();
            QObject::connect(client.get(), &QWebSocket::textMessageReceived,
                             [&received](const QString&) { ++received; });
            client->open(url);
            clients.push_back(std::move(client));
        }
        // Each client's first message is the state it gets once connected.
        if (!runUntil([&] { return received == target; })) {
            state.SkipWithError("clients did not connect");
            return;
        }
    }

    const QString events[] = {QStringLiteral("recording:start"), QStringLiteral("recording:stop")};
    int round = 0;
    for (auto _ : state) {
        received = 0;
        server.broadcast(events[round++ % 2]);
        if (!runUntil([&] { return received == clientCount; })) {
            state.SkipWithError("broadcast did not reach every client");
            return;
        }
    }
    state.counters["clients"] = double(clientCount);
}
BENCHMARK(BM_BroadcastToConnectedClients)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each client holds two descriptors in this process, one per end.
void raiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main(int argc, char** argv) {
    raiseOpenFileLimit();
    return benchsupport::runBenchmarks(argc, argv);
}
