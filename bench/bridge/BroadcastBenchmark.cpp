// One broadcast to 64 connected loopback clients (the most the agent serves),
// and to 1,000 (and, below, the bridge under another user's connection flood): how long until the
// first and the last client have the frame, from the moment the owner asks for the broadcast.
// Beside it, measured the same way: a floor that writes the same pre-encoded frame to each
// server-side socket in a plain loop, and Node's ws server
// (ws_broadcast_server.js; from the moment it began, as it reports: the hop
// to its process is not counted). Node and Debian's node-ws must be there
// (bench/bridge_broadcast.sh installs them).
//
// The clients are plain sockets; one thread waits on all of them and notes
// when each has its whole frame, so the client side adds as little as it can.
// Each case reports the mean time until the last client, and the medians of
// the first and the last client.
#include "bench/support/BenchMain.h"
#include "bridge/WebSocketServer.h"
#include "platform/Descriptors.h"
#include "tests/support/OtherUser.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTcpServer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The frames a server sends: unmasked text frames, one length byte.
QByteArray textFrame(const QByteArray& message) {
    return QByteArray("\x81", 1) + char(message.size()) + message;
}

// The broadcast messages, as the server signs them (their length is what matters here).
const QByteArray kStart =
    R"({"event":"recording:start","hmac":"a8befb4c803131819415562ba9653347025290deebd03e45b9c63b6b8e8aba67"})";
const QByteArray kStop =
    R"({"event":"recording:stop","hmac":"be4e39d29667a2a449a0429f6ff8ae658bf5bbccd5223dc20034603b5e21e942"})";

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A blocking loopback client; its connect and reads give up after 10 s.
int connectTo(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval patience{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Reads exactly count bytes from a blocking socket.
bool readExactly(int fd, qsizetype count) {
    char buffer[4096];
    while (count > 0) {
        const ssize_t got =
            ::recv(fd, buffer, size_t(std::min<qsizetype>(count, sizeof buffer)), 0);
        if (got <= 0)
            return false;
        count -= got;
    }
    return true;
}

// A WebSocket client of the bridge: handshake sent, reply and state frame read.
int openWebSocket(quint16 port) {
    const int fd = connectTo(port);
    if (fd < 0)
        return -1;
    const QByteArray request =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
        "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Version: 13\r\n\r\n";
    ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
    QByteArray reply;
    char byte;
    while (!reply.endsWith("\r\n\r\n") && ::recv(fd, &byte, 1, 0) == 1)
        reply += byte;
    if (!reply.startsWith("HTTP/1.1 101") || !readExactly(fd, textFrame(kStop).size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Waits on every client socket from its own thread and notes, per round, when
// each client has received the round's frame.
class ArrivalWatcher {
public:
    explicit ArrivalWatcher(const std::vector<int>& clients)
        : clients_(clients)
        , received_(clients.size())
        , arrivals_(clients.size()) {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        for (size_t i = 0; i < clients_.size(); ++i) {
            ::fcntl(clients_[i], F_SETFL, ::fcntl(clients_[i], F_GETFL) | O_NONBLOCK);
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = i;
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, clients_[i], &event);
        }
        thread_ = std::thread([this] { run(); });
    }
    ~ArrivalWatcher() {
        stopping_ = true;
        thread_.join();
        ::close(epoll_);
    }

    // Expects one frame of frameSize bytes on every client; returns when each
    // has it (false after 30 s). Arrival times are in arrivals().
    bool round(qsizetype frameSize, const std::function<void()>& send) {
        {
            std::lock_guard lock(mutex_);
            std::fill(received_.begin(), received_.end(), 0);
            complete_ = 0;
            frameSize_ = frameSize;
        }
        send();
        std::unique_lock lock(mutex_);
        return done_.wait_for(lock, std::chrono::seconds(30),
                              [&] { return complete_ == qsizetype(clients_.size()); });
    }
    const std::vector<Clock::time_point>& arrivals() const { return arrivals_; }

private:
    void run() {
        std::vector<epoll_event> ready(256);
        char buffer[4096];
        while (!stopping_) {
            const int count = ::epoll_wait(epoll_, ready.data(), int(ready.size()), 50);
            for (int k = 0; k < count; ++k) {
                const size_t i = ready[size_t(k)].data.u64;
                ssize_t got;
                qsizetype total = 0;
                while ((got = ::recv(clients_[i], buffer, sizeof buffer, 0)) > 0)
                    total += got;
                const Clock::time_point now = Clock::now();
                std::lock_guard lock(mutex_);
                const bool wasShort = received_[i] < frameSize_;
                received_[i] += total;
                if (wasShort && received_[i] >= frameSize_) {
                    arrivals_[i] = now;
                    if (++complete_ == qsizetype(clients_.size()))
                        done_.notify_one();
                }
            }
        }
    }

    const std::vector<int>& clients_;
    int epoll_ = -1;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable done_;
    std::vector<qsizetype> received_;
    std::vector<Clock::time_point> arrivals_;
    qsizetype frameSize_ = 0;
    qsizetype complete_ = 0;
};

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Runs the rounds, alternating the two events, pause apart; broadcast sends
// one and returns the moment it began. The time until the last client is the
// iteration time; the medians of the first and the last client, and the
// worst time until the last, are counters.
void measure(benchmark::State& state, const std::vector<int>& clients,
             const std::function<Clock::time_point(const QByteArray& message)>& broadcast,
             std::chrono::milliseconds pause = {}) {
    ArrivalWatcher watcher(clients);
    std::vector<double> firsts, lasts;
    int round = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(pause);
        const QByteArray& message = round++ % 2 ? kStop : kStart;
        Clock::time_point began;
        if (!watcher.round(textFrame(message).size(), [&] { began = broadcast(message); })) {
            state.SkipWithError("a client did not get the frame");
            return;
        }
        const auto [first, last] =
            std::minmax_element(watcher.arrivals().begin(), watcher.arrivals().end());
        firsts.push_back(std::chrono::duration<double, std::milli>(*first - began).count());
        lasts.push_back(std::chrono::duration<double, std::milli>(*last - began).count());
        state.SetIterationTime(lasts.back() / 1000.0);
    }
    state.counters["first_client_ms"] = median(firsts);
    state.counters["last_client_ms"] = median(lasts);
    state.counters["last_client_worst_ms"] = *std::max_element(lasts.begin(), lasts.end());
}

// Makes the call; returns the moment it was made.
Clock::time_point timed(const std::function<void()>& call) {
    const Clock::time_point now = Clock::now();
    call();
    return now;
}

// Asks the bridge to broadcast the event of message; returns the moment it asked.
Clock::time_point askBroadcast(WebSocketServer& server, const QByteArray& message) {
    return timed([&] {
        server.broadcast(message == kStart ? QStringLiteral("recording:start")
                                           : QStringLiteral("recording:stop"));
    });
}

void closeAll(const std::vector<int>& fds) {
    for (const int fd : fds)
        ::close(fd);
}

// Connects count WebSocket clients; none (and those connected closed) when one fails.
std::vector<int> openWebSockets(quint16 port, int count) {
    std::vector<int> clients;
    for (int i = 0; i < count; ++i) {
        const int fd = openWebSocket(port);
        if (fd < 0) {
            closeAll(clients);
            return {};
        }
        clients.push_back(fd);
    }
    return clients;
}

void BM_BridgeBroadcast(benchmark::State& state) {
    const int count = int(state.range(0));
    const quint16 port = freePort();
    WebSocketServer server(WebSocketServer::Settings{
        .port = port, .pingInterval = std::chrono::hours(1), .maxClients = count});
    server.start();
    const std::vector<int> clients = openWebSockets(port, count);
    if (clients.empty()) {
        state.SkipWithError("a client could not connect");
        return;
    }
    measure(state, clients,
            [&server](const QByteArray& message) { return askBroadcast(server, message); });
    closeAll(clients);
}
BENCHMARK(BM_BridgeBroadcast)
    ->Arg(64)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(100);

// The floor: nothing but the system calls that hand each socket its frame.
void BM_PlainLoopFloor(benchmark::State& state) {
    const int count = int(state.range(0));
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::listen(listener, 128);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<int> clients, servers;
    for (int i = 0; i < count; ++i) {
        clients.push_back(connectTo(ntohs(address.sin_port)));
        servers.push_back(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        const int one = 1;
        ::setsockopt(servers.back(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    const QByteArray frames[] = {textFrame(kStart), textFrame(kStop)};
    measure(state, clients, [&](const QByteArray& message) {
        return timed([&] {
            const QByteArray& frame = frames[message == kStart ? 0 : 1];
            for (const int fd : servers)
                ::send(fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL);
        });
    });
    closeAll(clients);
    closeAll(servers);
    ::close(listener);
}
BENCHMARK(BM_PlainLoopFloor)
    ->Arg(64)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(100);

// Node's ws server in a process of its own, told what to broadcast on its
// standard input; it answers with the moment its broadcast began.
class NodeWsServer {
public:
    // Starts it on port; false when Node or its ws module is missing.
    bool start(quint16 port) {
        const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        if (node.isEmpty())
            return false;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("NODE_PATH"), QStringLiteral("/usr/share/nodejs"));
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(node, {QStringLiteral(VEILSTONE_WS_BROADCAST_SERVER), QString::number(port),
                              QString::fromLatin1(kStop)});
        return readLine() == "listening";
    }
    ~NodeWsServer() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000))
            process_.kill();
        process_.waitForFinished();
    }

    Clock::time_point broadcast(const QByteArray& message) {
        process_.write(message + '\n');
        process_.waitForBytesWritten(10000);
        return Clock::time_point(std::chrono::nanoseconds(readLine().toLongLong()));
    }

private:
    QByteArray readLine() {
        while (!process_.canReadLine())
            if (!process_.waitForReadyRead(10000))
                return {};
        return process_.readLine().trimmed();
    }

    QProcess process_;
};

void BM_NodeWsBroadcast(benchmark::State& state) {
    const int count = int(state.range(0));
    const quint16 port = freePort();
    NodeWsServer server;
    if (!server.start(port)) {
        state.SkipWithError("Node's ws server did not start (Node and Debian's node-ws needed)");
        return;
    }
    const std::vector<int> clients = openWebSockets(port, count);
    if (clients.empty()) {
        state.SkipWithError("a client could not connect");
        return;
    }
    measure(state, clients,
            [&server](const QByteArray& message) { return server.broadcast(message); });
    closeAll(clients);
}
BENCHMARK(BM_NodeWsBroadcast)
    ->Arg(64)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(100);

// Another user's connection flood: processes of a second local user that
// connect to the port and reset at once, again and again, beside that user's
// listening sockets filling the kernel's TCP tables (/proc/net/tcp). Two more
// processes' connections vanish without a word, as resets do that reach a
// loaded machine's other end late. Only root can act as another user;
// elsewhere these cases skip.
class Flood {
public:
    // Starts flooders resetting processes (and the two vanishing) on port
    // behind sockets held sockets; nothing for none. False, with why in
    // error, when they could not start.
    bool start(quint16 port, int flooders, int sockets) {
        if (flooders == 0 && sockets == 0)
            return true;
        if (!testsupport::OtherUser::uid()) {
            error = testsupport::OtherUser::kSkipReason;
            return false;
        }
        if (sockets > 0) {
            tables_ = std::make_unique<testsupport::OtherUser>([sockets](int reportTo) {
                testsupport::OtherUser::holdListeners(reportTo, sockets);
            });
            if (tables_->nextReport(std::chrono::seconds(120)) != QByteArray::number(sockets)) {
                error = "the other user could not hold every socket";
                return false;
            }
        }
        if (flooders > 0) {
            using Ending = testsupport::OtherUser::Ending;
            const auto flood = [port](int processes, Ending ending) {
                return std::make_unique<testsupport::OtherUser>(
                    [=](int reportTo) {
                        testsupport::OtherUser::flood(reportTo,
                                                      QHostAddress(QHostAddress::LocalHost), port,
                                                      processes, ending);
                    },
                    ending == Ending::Vanish);
            };
            resets_ = flood(flooders, Ending::Reset);
            vanishing_ = flood(2, Ending::Vanish);
            if (resets_->nextReport() != "flooding" || vanishing_->nextReport() != "flooding") {
                error = "the flood did not start";
                return false;
            }
            // In full swing.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return true;
    }

    std::string error;

private:
    std::unique_ptr<testsupport::OtherUser> tables_, resets_, vanishing_;
};

// The tries of a case lie this far apart, so that they span the flood's
// bursts: a connection the system drops for want of room in the listener's
// queue is tried again a second later, then after three.
constexpr std::chrono::milliseconds kFloodPause{150};

// The three cases: no flood; six processes resetting (and two vanishing);
// the same beside 54,000 sockets in the tables.
void floodCases(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"flooders", "sockets"})
        ->Args({0, 0})
        ->Args({6, 0})
        ->Args({6, 54000})
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
}

// A connected editor: from the owner's broadcast until the editor has the frame.
void BM_BridgeBroadcastUnderFlood(benchmark::State& state) {
    const quint16 port = freePort();
    WebSocketServer server(
        WebSocketServer::Settings{.port = port, .pingInterval = std::chrono::hours(1)});
    server.start();
    const std::vector<int> editor = openWebSockets(port, 1);
    Flood flood;
    if (editor.empty() || !flood.start(port, int(state.range(0)), int(state.range(1)))) {
        state.SkipWithError(editor.empty() ? "the editor could not connect" : flood.error.c_str());
        closeAll(editor);
        return;
    }
    measure(
        state, editor,
        [&server](const QByteArray& message) { return askBroadcast(server, message); },
        kFloodPause);
    closeAll(editor);
}
BENCHMARK(BM_BridgeBroadcastUnderFlood)->Apply(floodCases)->Iterations(40);

// A new editor: from its connect until it has the handshake's reply and the
// state frame. Counters: the median and worst, and how many of the tries
// took 1 s or more (or never got in within 10 s).
void BM_BridgeNewEditorUnderFlood(benchmark::State& state) {
    const quint16 port = freePort();
    WebSocketServer server(
        WebSocketServer::Settings{.port = port, .pingInterval = std::chrono::hours(1)});
    server.start();
    Flood flood;
    if (!flood.start(port, int(state.range(0)), int(state.range(1)))) {
        state.SkipWithError(flood.error.c_str());
        return;
    }
    std::vector<double> joins;
    int late = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(kFloodPause);
        const Clock::time_point began = Clock::now();
        const int fd = openWebSocket(port);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
        if (fd >= 0)
            ::close(fd);
        late += fd < 0 || ms >= 1000;
        joins.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["median_ms"] = median(joins);
    state.counters["worst_ms"] = *std::max_element(joins.begin(), joins.end());
    state.counters["late_or_out"] = late;
}
BENCHMARK(BM_BridgeNewEditorUnderFlood)->Apply(floodCases)->Iterations(40);

} // namespace

int main(int argc, char** argv) {
    // Each client holds two descriptors in this process, one per end.
    platform::descriptors::raiseSoftLimit();
    return benchsupport::runBenchmarks(argc, argv);
}
