#include "bridge/WebSocketServer.h"

#include "platform/ErrorReporting.h"
#include "tests/bridge/RawWebSocket.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OtherUser.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QNetworkInterface>
#include <QSemaphore>
#include <QTcpServer>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// HMAC-SHA-256 under the message key, computed independently of this code.
const QByteArray kStopMessage =
    R"({"event":"recording:stop","hmac":"be4e39d29667a2a449a0429f6ff8ae658bf5bbccd5223dc20034603b5e21e942"})";
const QByteArray kStartMessage =
    R"({"event":"recording:start","hmac":"a8befb4c803131819415562ba9653347025290deebd03e45b9c63b6b8e8aba67"})";

const QHostAddress kLoopback4(QHostAddress::LocalHost);
const QHostAddress kLoopback6(QHostAddress::LocalHostIPv6);

quint16 freePort() {
    QTcpServer probe;
    probe.listen(kLoopback4, 0);
    return probe.serverPort();
}

bool canListenOn(const QHostAddress& address) {
    QTcpServer probe;
    return probe.listen(address, 0);
}

QString listeningLine(quint16 port) {
    return QStringLiteral("info: WebSocket server listening on port %1").arg(port);
}
QString disconnectedLine(int remaining) {
    return QStringLiteral("info: WebSocket client disconnected (%1 remaining)").arg(remaining);
}

// Holds the port on both loopback addresses (IPv6 where the machine has it),
// as another program would.
class Squatter {
public:
    explicit Squatter(quint16 port) {
        v4_.listen(kLoopback4, port);
        if (canListenOn(kLoopback6))
            v6_.listen(kLoopback6, port);
    }
    bool isListening() const { return v4_.isListening(); }
    void close() {
        v4_.close();
        v6_.close();
    }

private:
    QTcpServer v4_, v6_;
};

// A close frame's status code, as its first two bytes.
QByteArray closeCode(quint16 code) {
    QByteArray bytes(2, '\0');
    qToBigEndian(code, bytes.data());
    return bytes;
}

QList<QByteArray> textsOf(const RawWebSocket& client) {
    QList<QByteArray> texts;
    for (const RawWebSocket::Frame& frame : client.messages()) {
        EXPECT_EQ(frame.opcode, RawWebSocket::Text);
        texts.append(frame.payload);
    }
    return texts;
}

class WebSocketServerTest : public ::testing::Test {
protected:
    WebSocketServerTest() {
        // Every server line is logged on the server's own thread.
        log.onLine = [this](const QString&) { serverThread = QThread::currentThread(); };
        platform::errors::setSink([this](const QString& domain, const QString& description) {
            QMutexLocker lock(&reportsMutex);
            reports.append(domain + QLatin1String(": ") + description);
        });
    }
    ~WebSocketServerTest() override {
        server.reset();
        platform::errors::setSink({});
    }

    // Starts a server on this test's port and waits until it listens.
    void startServer(WebSocketServer::Settings settings = {}) {
        settings.port = port;
        server = std::make_unique<WebSocketServer>(settings);
        server->start();
        ASSERT_TRUE(log.waitFor(listeningLine(port)));
    }

    // A client whose handshake succeeded and whose state frame arrived.
    std::unique_ptr<RawWebSocket> connectClient(const QHostAddress& address = kLoopback4) {
        auto client = std::make_unique<RawWebSocket>();
        EXPECT_TRUE(client->open(address, port));
        EXPECT_EQ(client->status(), 101);
        EXPECT_TRUE(client->waitForMessages(1));
        return client;
    }

    // A client whose connection the server closes before any handshake reply.
    void expectRefused(const QHostAddress& address = kLoopback4) {
        RawWebSocket client;
        ASSERT_TRUE(client.open(address, port));
        EXPECT_NE(client.status(), 101);
        EXPECT_TRUE(client.waitForDisconnect());
        EXPECT_TRUE(client.frames().isEmpty());
    }

    // Runs work on the server thread and waits for it. The server thread is
    // held until first() has run here, so whatever first() queues for the
    // server is taken in one go with work after it.
    template <typename Work>
    auto afterOnServerThread(const std::function<void()>& first, Work work) {
        std::promise<decltype(work())> result;
        auto done = result.get_future();
        QSemaphore queued;
        auto* runner = new QObject;
        runner->moveToThread(serverThread.load());
        QMetaObject::invokeMethod(
            runner, [&queued] { queued.acquire(); }, Qt::QueuedConnection);
        first();
        QMetaObject::invokeMethod(
            runner,
            [&result, &work, runner] {
                result.set_value(work());
                runner->deleteLater();
            },
            Qt::QueuedConnection);
        queued.release();
        return done.get();
    }

    QStringList reportedErrors() {
        QMutexLocker lock(&reportsMutex);
        return reports;
    }

    LogCapture log{"com.tallowbrooker.veilstone.WebSocketServer"};
    std::atomic<QThread*> serverThread{nullptr};
    quint16 port = freePort();
    std::unique_ptr<WebSocketServer> server;
    QMutex reportsMutex;
    QStringList reports;
};

TEST_F(WebSocketServerTest, ANewClientGetsTheSignedStopStateFirst) {
    startServer();
    auto client = connectClient();

    ASSERT_EQ(client->frames().size(), 1);
    EXPECT_EQ(client->frames()[0].opcode, RawWebSocket::Text);
    EXPECT_EQ(client->frames()[0].payload, kStopMessage);
    EXPECT_EQ(kStopMessage.size(), 100);
    EXPECT_EQ(log.count("info: New WebSocket client connected"), 1);
    EXPECT_EQ(log.count("info: WebSocket client ready"), 1);
}

TEST_F(WebSocketServerTest, BroadcastsReachEveryClientAndSetTheStateForLaterOnes) {
    startServer();
    auto first = connectClient();
    auto second = connectClient();

    server->broadcast("recording:start");
    ASSERT_TRUE(first->waitForMessages(2));
    ASSERT_TRUE(second->waitForMessages(2));
    EXPECT_EQ(first->messages()[1].payload, kStartMessage);
    EXPECT_EQ(second->messages()[1].payload, kStartMessage);
    EXPECT_EQ(kStartMessage.size(), 101);

    auto late = connectClient();
    EXPECT_EQ(textsOf(*late), QList<QByteArray>{kStartMessage});

    // Anything but the start event means not recording.
    server->broadcast("recording:stop");
    server->broadcast("recording:start");
    server->broadcast("something else");
    ASSERT_TRUE(late->waitForMessages(4));
    auto last = connectClient();
    EXPECT_EQ(textsOf(*last), QList<QByteArray>{kStopMessage});

    const QList<QByteArray> seen = textsOf(*first);
    ASSERT_EQ(seen.size(), 5);
    EXPECT_EQ(seen.mid(0, 4),
              (QList<QByteArray>{kStopMessage, kStartMessage, kStopMessage, kStartMessage}));
    EXPECT_TRUE(seen[4].startsWith(R"({"event":"something else","hmac":")"));
}

TEST_F(WebSocketServerTest, WhatAClientSendsIsIgnored) {
    startServer();
    auto client = connectClient();

    client->send(RawWebSocket::Text, R"({"event":"recording:start"})");
    client->send(RawWebSocket::Binary, QByteArray(300, '\x01'));
    client->send(RawWebSocket::Ping, "hello");
    client->send(RawWebSocket::Text, "part one, ", false);
    client->send(RawWebSocket::Continuation, "part two");
    testsupport::spin(200ms);
    EXPECT_EQ(client->messages().size(), 1);

    // The connection is still read and written: a broadcast arrives, and a new
    // client still sees the state only broadcasts set.
    server->broadcast("recording:start");
    ASSERT_TRUE(client->waitForMessages(2));
    EXPECT_EQ(textsOf(*client), (QList<QByteArray>{kStopMessage, kStartMessage}));
    EXPECT_TRUE(client->isConnected());
}

TEST_F(WebSocketServerTest, AFrameBreakingTheProtocolClosesItsConnectionOnly) {
    startServer();
    auto bystander = connectClient();
    using Raw = RawWebSocket;
    const QByteArray unmaskedText = Raw::frame(Raw::Text, "{}", true, false);
    QByteArray reservedBit = Raw::frame(Raw::Text, "{}");
    reservedBit[0] = char(reservedBit[0] | 0x40);
    struct Row {
        std::string name;
        QByteArray bytes;
        QByteArray closeCode;
    };
    const QByteArray protocolError = "\x03\xea"; // 1002
    const QByteArray notUtf8 = "\x03\xef";       // 1007
    // A 64-bit payload length must leave its top bit clear.
    const QByteArray topBitLength("\x82\xff\x80\x00\x00\x00\x00\x00\x00\x01\x12\x34\x56\x78", 14);
    std::vector<Row> rows = {
        {"unmasked text", unmaskedText, protocolError},
        {"unmasked binary", Raw::frame(Raw::Binary, QByteArray(300, 1), true, false),
         protocolError},
        {"unmasked ping", Raw::frame(Raw::Ping, "hello", true, false), protocolError},
        {"unmasked after a masked frame", Raw::frame(Raw::Text, "first") + unmaskedText,
         protocolError},
        {"a reserved bit", reservedBit, protocolError},
        {"a reserved opcode", Raw::frame(0x3, "{}"), protocolError},
        {"a continuation outside a message", Raw::frame(Raw::Continuation, "{}"), protocolError},
        {"a fragmented ping", Raw::frame(Raw::Ping, "a", false), protocolError},
        {"a ping over 125 bytes", Raw::frame(Raw::Ping, QByteArray(126, 'p')), protocolError},
        {"a message over 64 KiB", Raw::frame(Raw::Binary, QByteArray(64 * 1024 + 1, 'b')),
         "\x03\xf1"}, // 1009
        {"a 64-bit length with its top bit set", topBitLength, protocolError},
        {"a close with a one-byte payload", Raw::frame(Raw::Close, "\x03"), protocolError},
        {"a close reason that is not UTF-8", Raw::frame(Raw::Close, "\x03\xe8\xff"), notUtf8},
        {"text with an overlong form", Raw::frame(Raw::Text, "\xc0\xaf"), notUtf8},
        {"text with a surrogate", Raw::frame(Raw::Text, "a\xed\xa0\x80"), notUtf8},
        {"text past U+10FFFF", Raw::frame(Raw::Text, "\xf4\x90\x80\x80"), notUtf8},
        {"text with a stray continuation byte",
         Raw::frame(Raw::Text, "a\x80"
                               "b"),
         notUtf8},
        {"text whose last code point is cut off", Raw::frame(Raw::Text, "\xe2\x82"), notUtf8},
        {"text cut off at the end of its last fragment",
         Raw::frame(Raw::Text, "ok ", false) + Raw::frame(Raw::Continuation, "\xf0\x9f\x98"),
         notUtf8},
        {"text broken in a later fragment",
         Raw::frame(Raw::Text, "\xe2\x82", false) + Raw::frame(Raw::Continuation, "A"), notUtf8},
    };
    // Close codes an endpoint may not send; 1005, 1006 and 1015 never go on the wire.
    for (const quint16 code : {0, 999, 1004, 1005, 1006, 1015, 1016, 2999, 5000, 65535}) {
        rows.push_back({"close code " + std::to_string(code),
                        Raw::frame(Raw::Close, closeCode(code)), protocolError});
    }
    int closed = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto client = connectClient();
        client->write(row.bytes);
        EXPECT_TRUE(client->waitForDisconnect());
        EXPECT_TRUE(log.waitFor(disconnectedLine(1), ++closed));
        // The frame is not answered; the server's close frame says why.
        const QList<Raw::Frame> frames = client->frames().mid(1);
        ASSERT_EQ(frames.size(), 1);
        EXPECT_EQ(frames[0].opcode, Raw::Close);
        EXPECT_TRUE(frames[0].payload.startsWith(row.closeCode))
            << frames[0].payload.toHex().data();
    }
    EXPECT_EQ(log.countStartingWith("warning: WebSocket client sent an unmasked frame"), 4);

    // A client waits for the handshake's reply before it sends a frame.
    for (const QByteArray& early : {unmaskedText, Raw::frame(Raw::Text, "{}")}) {
        SCOPED_TRACE("sent with the handshake");
        RawWebSocket client;
        ASSERT_TRUE(client.open(kLoopback4, port, {}, /*handshake=*/false));
        client.write(Raw::handshakeRequest(port) + early);
        EXPECT_TRUE(client.waitForDisconnect());
        EXPECT_NE(client.status(), 101);
    }
    EXPECT_EQ(log.countStartingWith("warning: WebSocket client sent frames before its handshake"),
              2);

    server->broadcast("recording:start");
    ASSERT_TRUE(bystander->waitForMessages(2));
    EXPECT_TRUE(bystander->isConnected());
}

// What the protocol allows is taken: a code point split between the fragments
// of a text message, with a ping between them, and a close with any code an
// endpoint may send and a UTF-8 reason, its code echoed.
TEST_F(WebSocketServerTest, ValidTextIsTakenAndEveryCloseCodeAClientMaySendIsEchoed) {
    using Raw = RawWebSocket;
    startServer();
    auto client = connectClient();
    client->send(Raw::Text, "price: \xe2\x82", false);
    client->send(Raw::Ping, "p");
    client->send(Raw::Continuation, "\xac, \xf0\x9f", false);
    client->send(Raw::Continuation, "\x98\x80");
    client->send(Raw::Text, "");
    client->send(Raw::Text, "\xef\xbb\xbf\xf4\x8f\xbf\xbf\xed\x9f\xbf");
    ASSERT_TRUE(testsupport::waitUntil([&] { return client->frames().size() == 2; }));
    EXPECT_EQ(client->frames()[1].opcode, Raw::Pong);
    server->broadcast("recording:start");
    ASSERT_TRUE(client->waitForMessages(2));
    EXPECT_EQ(textsOf(*client), (QList<QByteArray>{kStopMessage, kStartMessage}));

    for (const quint16 code :
         {1000, 1001, 1002, 1003, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014, 3000, 4999}) {
        SCOPED_TRACE(code);
        auto closing = connectClient();
        closing->send(Raw::Close, closeCode(code) + "bye, \xc3\xa9t\xc3\xa9");
        EXPECT_TRUE(closing->waitForDisconnect());
        const QList<Raw::Frame> frames = closing->frames().mid(1);
        ASSERT_EQ(frames.size(), 1);
        EXPECT_EQ(frames[0].opcode, Raw::Close);
        EXPECT_EQ(frames[0].payload.left(2), closeCode(code));
    }
    EXPECT_TRUE(client->isConnected());
    EXPECT_EQ(log.countStartingWith("warning: WebSocket client sent"), 0);
}

TEST_F(WebSocketServerTest, ClientsArePingedWithEmptyFramesAtTheInterval) {
    startServer({.pingInterval = 100ms});
    auto client = connectClient();

    ASSERT_TRUE(testsupport::waitUntil([&] { return client->messages().size() >= 3; }, 2s));
    for (qsizetype i = 1; i < client->messages().size(); ++i) {
        EXPECT_EQ(client->messages()[i].opcode, RawWebSocket::Ping);
        EXPECT_EQ(client->messages()[i].payload, QByteArray());
    }
}

TEST_F(WebSocketServerTest, AVanishedClientIsRemovedAndTheOthersStayServed) {
    startServer();
    auto vanishing = connectClient();
    auto staying = connectClient();

    vanishing->abort();
    ASSERT_TRUE(log.waitFor(disconnectedLine(1)));

    server->broadcast("recording:start");
    ASSERT_TRUE(staying->waitForMessages(2));
    EXPECT_EQ(staying->messages()[1].payload, kStartMessage);

    // A clean close from the client is answered and removed the same way.
    staying->send(RawWebSocket::Close, QByteArray("\x03\xe8", 2));
    ASSERT_TRUE(staying->waitForDisconnect());
    ASSERT_TRUE(log.waitFor(disconnectedLine(0)));
    testsupport::spin(100ms);
    EXPECT_EQ(log.count(disconnectedLine(1)), 1);
    EXPECT_EQ(log.count(disconnectedLine(0)), 1);
}

TEST_F(WebSocketServerTest, StopClosesEveryClientAndTheListener) {
    startServer();
    std::vector<std::unique_ptr<RawWebSocket>> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(connectClient());

    server->stop();

    for (auto& client : clients)
        EXPECT_TRUE(client->waitForDisconnect());
    EXPECT_TRUE(log.waitFor(disconnectedLine(0), 3));
    RawWebSocket refused;
    EXPECT_FALSE(refused.open(kLoopback4, port));

    // A later start listens again.
    server->start();
    ASSERT_TRUE(log.waitFor(listeningLine(port), 2));
    connectClient();
}

TEST_F(WebSocketServerTest, ListensOnTheLoopbackAddressesOnly) {
    startServer();
    connectClient(kLoopback4);
    if (canListenOn(kLoopback6))
        connectClient(kLoopback6);

    int tried = 0;
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.isLoopback() || address.isLinkLocal())
            continue;
        SCOPED_TRACE(address.toString().toStdString());
        ++tried;
        RawWebSocket outsider;
        EXPECT_FALSE(outsider.open(address, port));
    }
    if (tried == 0)
        GTEST_SKIP() << "no address besides loopback on this machine";
}

TEST_F(WebSocketServerTest, WithoutIPv6LoopbackIPv4AloneServes) {
    // An address this machine does not have stands in for a missing ::1.
    startServer({.ipv6Loopback = QHostAddress("fd00:5e11:57e0::1")});
    connectClient();
    EXPECT_EQ(log.countStartingWith("error: WebSocket server failed: "), 0);
}

TEST_F(WebSocketServerTest, HandshakesFromWebPagesAreRefused) {
    struct Case {
        QByteArray origin; // null: no Origin header
        bool accepted;
    };
    const Case cases[] = {
        {QByteArray(), true},
        {"vscode-file://vscode-app", true},
        {"chrome-extension://abcdefghijklmnop", true},
        {"http://example.com", false},
        {"https://example.com:8443", false},
        {"HTTPS://EXAMPLE.COM", false},
        {"http://localhost:3000", false},
        {"null", false}, // sandboxed frames and opaque pages
    };
    startServer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.origin.isNull() ? "no origin" : c.origin.constData());
        RawWebSocket client;
        ASSERT_TRUE(client.open(kLoopback4, port, c.origin));
        if (c.accepted) {
            EXPECT_EQ(client.status(), 101);
            ASSERT_TRUE(client.waitForMessages(1));
            EXPECT_EQ(client.messages()[0].payload, kStopMessage);
        } else {
            EXPECT_NE(client.status(), 101);
            EXPECT_TRUE(client.waitForDisconnect());
            EXPECT_TRUE(client.frames().isEmpty());
        }
    }
    testsupport::spin(100ms);
    EXPECT_EQ(log.count("info: WebSocket client ready"), 3);
}

TEST_F(WebSocketServerTest, AnOversizedMessageDropsOnlyItsSender) {
    struct Case {
        const char* name;
        QList<QByteArray> fragments;
    };
    const Case cases[] = {
        {"one large frame", {QByteArray(64 * 1024 + 1, 'a')}},
        {"a message of small frames", QList<QByteArray>(9, QByteArray(8 * 1024, 'b'))},
    };
    startServer();
    auto bystander = connectClient();
    int removed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sender = connectClient();
        for (qsizetype i = 0; i < c.fragments.size(); ++i) {
            sender->send(i == 0 ? RawWebSocket::Text : RawWebSocket::Continuation, c.fragments[i],
                         i == c.fragments.size() - 1);
        }
        EXPECT_TRUE(sender->waitForDisconnect());
        EXPECT_TRUE(log.waitFor(disconnectedLine(1), ++removed));
    }

    server->broadcast("recording:start");
    ASSERT_TRUE(bystander->waitForMessages(2));
    EXPECT_EQ(bystander->messages()[1].payload, kStartMessage);
}

TEST_F(WebSocketServerTest, ASilentConnectionIsDroppedButOpenClientsAreNot) {
    startServer({.handshakeTimeout = 300ms});
    auto client = connectClient();
    RawWebSocket silent;
    ASSERT_TRUE(silent.open(kLoopback4, port, {}, /*handshake=*/false));

    EXPECT_TRUE(silent.waitForDisconnect(3s));
    testsupport::spin(300ms);
    server->broadcast("recording:start");
    ASSERT_TRUE(client->waitForMessages(2));
    EXPECT_TRUE(client->isConnected());
}

TEST_F(WebSocketServerTest, StartingAgainKeepsOpenConnections) {
    startServer();
    auto client = connectClient();

    server->start();
    ASSERT_TRUE(log.waitFor(listeningLine(port), 2));
    testsupport::spin(100ms);

    server->broadcast("recording:start");
    ASSERT_TRUE(client->waitForMessages(2));
    EXPECT_EQ(client->messages()[1].payload, kStartMessage);
    connectClient();
}

TEST_F(WebSocketServerTest, ATakenPortIsRetriedEveryFiveSeconds) {
    auto squatter = std::make_unique<Squatter>(port);
    ASSERT_TRUE(squatter->isListening());
    server = std::make_unique<WebSocketServer>(WebSocketServer::Settings{.port = port});
    QList<std::optional<WebSocketServer::PortHeld>> told;
    server->onPortHeldChanged = [&](const auto& held) { told.append(held); };
    QElapsedTimer clock;
    clock.start();
    server->start();

    ASSERT_TRUE(log.waitForStart("error: WebSocket server failed: "));
    squatter.reset();
    ASSERT_TRUE(log.waitFor(listeningLine(port), 1, 8s));

    EXPECT_GE(clock.elapsed(), 4800);
    EXPECT_EQ(log.countStartingWith("error: WebSocket server failed: "), 1);
    EXPECT_TRUE(reportedErrors().isEmpty()); // a busy port is not worth a crash report
    connectClient();
    // Held by this user's own program: told, without another user to name.
    ASSERT_TRUE(testsupport::waitUntil([&] { return told.size() == 2; }));
    EXPECT_EQ(told, (QList<std::optional<WebSocketServer::PortHeld>>{
                        WebSocketServer::PortHeld{std::nullopt}, std::nullopt}));
    EXPECT_EQ(log.countStartingWith("warning: WebSocket port"), 0);
}

// Editors that reach another user's program on the port may be told
// anything, validly signed; this user is told who holds it.
TEST_F(WebSocketServerTest, AnotherUserHoldingThePortIsNamedOnceAndToldUntilTheBridgeServes) {
    const std::optional<uid_t> other = testsupport::OtherUser::uid();
    if (!other)
        GTEST_SKIP() << testsupport::OtherUser::kSkipReason;
    QList<QHostAddress> loopbacks{kLoopback4};
    if (canListenOn(kLoopback6))
        loopbacks.append(kLoopback6);
    auto holder = std::make_unique<testsupport::OtherUser>(
        [&](int reportTo) { testsupport::OtherUser::holdPort(reportTo, port, loopbacks); });
    ASSERT_EQ(holder->nextReport(), "listening");

    server = std::make_unique<WebSocketServer>(
        WebSocketServer::Settings{.port = port, .restartDelay = 200ms});
    QList<std::optional<WebSocketServer::PortHeld>> told;
    server->onPortHeldChanged = [&](const auto& held) { told.append(held); };
    server->start();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return log.countStartingWith("error: WebSocket server failed: ") >= 3; }));
    const QString named = QStringLiteral("warning: WebSocket port %1 is held by a program of "
                                         "another user (uid %2): this user's editors may be "
                                         "talking to it; the flag file still tells them")
                              .arg(port)
                              .arg(*other);
    EXPECT_EQ(log.count(named), 1) << log.lines().join(u'\n').toStdString();
    EXPECT_EQ(told,
              (QList<std::optional<WebSocketServer::PortHeld>>{WebSocketServer::PortHeld{*other}}));

    holder.reset();
    ASSERT_TRUE(log.waitFor(listeningLine(port), 1, 3s));
    ASSERT_TRUE(testsupport::waitUntil([&] { return told.size() == 2; }));
    EXPECT_EQ(told.last(), std::nullopt);
    connectClient();
}

TEST_F(WebSocketServerTest, StopCancelsAPendingRetry) {
    Squatter squatter(port);
    ASSERT_TRUE(squatter.isListening());
    server = std::make_unique<WebSocketServer>(
        WebSocketServer::Settings{.port = port, .restartDelay = 200ms});
    server->start();
    ASSERT_TRUE(log.waitForStart("error: WebSocket server failed: "));

    server->stop();
    squatter.close();
    testsupport::spin(600ms);

    EXPECT_EQ(log.count(listeningLine(port)), 0);
    RawWebSocket refused;
    EXPECT_FALSE(refused.open(kLoopback4, port));
}

TEST_F(WebSocketServerTest, AListenerThatCannotBeCreatedIsReportedAndNotRetried) {
    // Ports below 1024 are closed to ordinary users.
    if (QTcpServer probe; probe.listen(kLoopback4, 1))
        GTEST_SKIP() << "privileged ports are open to this user";
    server = std::make_unique<WebSocketServer>(
        WebSocketServer::Settings{.port = 1, .restartDelay = 100ms});
    server->start();

    ASSERT_TRUE(log.waitForStart("error: Failed to create WebSocket listener: "));
    testsupport::spin(400ms);
    EXPECT_EQ(log.countStartingWith("error: Failed to create WebSocket listener: "), 1);
    EXPECT_EQ(log.countStartingWith("error: WebSocket server failed: "), 0);
    ASSERT_EQ(reportedErrors().size(), 1);
    EXPECT_TRUE(reportedErrors()[0].startsWith("WebSocketServer: "));
}

TEST_F(WebSocketServerTest, AtItsClientCapNewConnectionsAreRefusedAndTheOthersServed) {
    startServer({.maxClients = 3});
    auto first = connectClient();
    auto second = connectClient();
    // A connection still in its handshake holds a place too.
    RawWebSocket pending;
    ASSERT_TRUE(pending.open(kLoopback4, port, {}, /*handshake=*/false));

    expectRefused();
    expectRefused(canListenOn(kLoopback6) ? kLoopback6 : kLoopback4);
    EXPECT_EQ(log.count("warning: WebSocket client limit of 3 reached; refusing new connections"),
              1);

    server->broadcast("recording:start");
    ASSERT_TRUE(first->waitForMessages(2));
    ASSERT_TRUE(second->waitForMessages(2));
    EXPECT_EQ(second->messages()[1].payload, kStartMessage);

    // A place that frees up is taken by the next client.
    pending.abort();
    ASSERT_TRUE(testsupport::waitUntil([&] {
        RawWebSocket next;
        return next.open(kLoopback4, port) && next.status() == 101;
    }));
}

// Another local user's programs can reach the loopback port too; they must
// not take this user's places, nor learn the recording state.
TEST_F(WebSocketServerTest, ConnectionsFromAnotherUserAreClosedBeforeTheirHandshake) {
    const std::optional<uid_t> other = testsupport::OtherUser::uid();
    if (!other)
        GTEST_SKIP() << testsupport::OtherUser::kSkipReason;
    startServer({.maxClients = 3});
    QList<QHostAddress> loopbacks{kLoopback4};
    if (canListenOn(kLoopback6))
        loopbacks.append(kLoopback6);
    for (const QHostAddress& address : loopbacks) {
        SCOPED_TRACE(address.toString().toStdString());
        testsupport::OtherUser crowd(
            [&](int reportTo) { testsupport::OtherUser::crowd(reportTo, address, port, 10); });
        EXPECT_EQ(crowd.nextReport(), "0 10") << "upgraded, refused";
        // Their connections hold no place: this user's clients fill the cap.
        std::vector<std::unique_ptr<RawWebSocket>> mine;
        for (int i = 0; i < 3; ++i)
            mine.push_back(connectClient(address));
        expectRefused(address);
    }
    EXPECT_EQ(log.count(QStringLiteral("warning: Refusing WebSocket connections from another "
                                       "user (uid %1)")
                            .arg(*other)),
              1);
}

// Another user's programs may flood the port with connections they reset at
// once, beside long socket tables. On a loaded machine some of those resets
// reach the bridge only after it accepted their connection: the connections
// that vanish without a word stand for them. This user's editors are still
// told in time, and new ones still get in.
TEST_F(WebSocketServerTest, AnotherUsersConnectionFloodDelaysNeitherTheStateNorNewEditors) {
    using testsupport::OtherUser;
    if (!OtherUser::uid())
        GTEST_SKIP() << OtherUser::kSkipReason;
    startServer();
    auto editor = connectClient();
    OtherUser tables([](int reportTo) { OtherUser::holdListeners(reportTo, 20000); });
    ASSERT_EQ(tables.nextReport(30s), "20000");
    OtherUser resets([&](int reportTo) { OtherUser::flood(reportTo, kLoopback4, port, 6); });
    OtherUser vanishing(
        [&](int reportTo) {
            OtherUser::flood(reportTo, kLoopback4, port, 2, OtherUser::Ending::Vanish);
        },
        /*networkAdmin=*/true);
    ASSERT_EQ(resets.nextReport(), "flooding");
    ASSERT_EQ(vanishing.nextReport(), "flooding");

    // The tries lie apart, so that they span the flood's bursts: a connection
    // the system drops for want of room in the listener's queue is tried again
    // a second later.
    QList<qint64> told; // ms until the connected editor had each broadcast
    QElapsedTimer clock;
    for (int i = 0; i < 3; ++i) {
        testsupport::spin(250ms);
        clock.start();
        server->broadcast(i % 2 ? "recording:stop" : "recording:start");
        ASSERT_TRUE(editor->waitForMessages(2 + i, 20s));
        told.append(clock.elapsed());
    }
    EXPECT_LT(*std::max_element(told.begin(), told.end()), 1000)
        << QDebug::toString(told).toStdString();

    QList<qint64> joined; // ms until the handshake's reply and the state; -1: never
    for (int i = 0; i < 5; ++i) {
        testsupport::spin(250ms);
        clock.start();
        RawWebSocket late;
        const bool in =
            late.open(kLoopback4, port) && late.status() == 101 && late.waitForMessages(1, 10s);
        joined.append(in ? clock.elapsed() : -1);
    }
    EXPECT_GE(
        std::count_if(joined.begin(), joined.end(), [](qint64 ms) { return ms >= 0 && ms < 1000; }),
        4)
        << QDebug::toString(joined).toStdString();
}

TEST_F(WebSocketServerTest, AConnectionWhoseUserCannotBeToldIsServed) {
    startServer({.peerOwner = [](int) { return platform::sockets::Owner{}; }});
    connectClient();
    connectClient();
    EXPECT_EQ(log.count("warning: Cannot tell which user a WebSocket connection comes from; "
                        "serving it"),
              1);
}

TEST_F(WebSocketServerTest, NewConnectionsAreRefusedWhileTheDescriptorReserveIsShort) {
    std::atomic<qint64> available{1000};
    startServer(
        {.descriptorReserve = 64, .availableDescriptors = [&] { return available.load(); }});
    auto client = connectClient();

    // The accepted connection's own descriptor is already counted.
    available = 63;
    expectRefused();
    expectRefused();
    EXPECT_EQ(log.count("warning: Fewer than 64 file descriptors left; refusing new WebSocket "
                        "connections"),
              1);
    server->broadcast("recording:start");
    ASSERT_TRUE(client->waitForMessages(2));
    EXPECT_EQ(client->messages()[1].payload, kStartMessage);

    available = 64;
    auto late = connectClient();
    EXPECT_EQ(textsOf(*late), QList<QByteArray>{kStartMessage});
}

TEST_F(WebSocketServerTest, AfterRunningOutOfDescriptorsTheListenerAcceptsAgain) {
    startServer({.descriptorReserve = 0});
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    // Every descriptor this process may open is taken but one, which a
    // client's socket takes: the server cannot accept the connection. Plain
    // system calls only here: the sanitizers' own checks need descriptors.
    std::vector<int> hog;
    rlimit lowered = saved;
    lowered.rlim_cur = rlim_t(qint64(saved.rlim_cur) - platform::descriptors::available() + 16);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        hog.push_back(fd);
    ::close(hog.back());
    hog.pop_back();
    const int waiting = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected =
        ::connect(waiting, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const bool failed = log.waitForStart("warning: WebSocket server cannot accept connections: ");
    for (const int fd : hog)
        ::close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(connected);
    EXPECT_TRUE(failed);

    // The listener takes connections again, the one that waited among them.
    RawWebSocket next;
    ASSERT_TRUE(next.open(kLoopback4, port));
    EXPECT_EQ(next.status(), 101);
    ASSERT_TRUE(next.waitForMessages(1));
    ::close(waiting);
}

TEST_F(WebSocketServerTest, EachClientsFrameIsWrittenAsTheBroadcastReachesIt) {
    startServer();
    std::vector<std::unique_ptr<RawWebSocket>> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(connectClient());

    // Checked on the server thread right after the broadcast, before its event
    // loop turns again: each frame is already on its way.
    const QList<bool> arrived =
        afterOnServerThread([&] { server->broadcast("recording:start"); },
                            [&] {
                                QList<bool> result;
                                for (const auto& client : clients) {
                                    pollfd readable{int(client->descriptor()), POLLIN, 0};
                                    result.append(::poll(&readable, 1, 1000) == 1);
                                }
                                return result;
                            });
    EXPECT_EQ(arrived, QList<bool>(3, true));
    for (const auto& client : clients) {
        ASSERT_TRUE(client->waitForMessages(2));
        EXPECT_EQ(client->messages()[1].payload, kStartMessage);
    }
}

TEST_F(WebSocketServerTest, AClientThatFallsBehindGetsEveryFrameWholeAndInOrder) {
    // Enough frames to fill the system's buffers, so that some are taken in
    // part and the rest waits in the server's own buffer.
    constexpr int kBroadcasts = 60000;
    startServer({.maxUnsentBytes = 64 * 1024 * 1024});
    auto client = connectClient();
    client->stopReading();
    afterOnServerThread(
        [&] {
            for (int i = 0; i < kBroadcasts; ++i)
                server->broadcast(i % 2 ? "recording:stop" : "recording:start");
        },
        [] { return true; });

    client->resumeReading();
    ASSERT_TRUE(client->waitForMessages(1 + kBroadcasts, 30s)) << client->messages().size();
    const QList<RawWebSocket::Frame> messages = client->messages();
    for (int i = 0; i < kBroadcasts; ++i) {
        const RawWebSocket::Frame& frame = messages[1 + i];
        ASSERT_EQ(frame.opcode, RawWebSocket::Text) << i;
        ASSERT_EQ(frame.payload, i % 2 ? kStopMessage : kStartMessage) << i;
    }
    EXPECT_TRUE(client->isConnected());
}

TEST_F(WebSocketServerTest, AClientThatStopsReadingIsDroppedOnceItOwesTooMuch) {
    // One round of output for a client that reads nothing, taken in by the
    // server before the next; returns its size.
    struct Case {
        const char* name;
        std::function<qint64(RawWebSocket&)> round;
    };
    const Case cases[] = {
        {"its own pings, answered by the server",
         [](RawWebSocket& client) {
             for (int i = 0; i < 256; ++i)
                 client.send(RawWebSocket::Ping, QByteArray(125, 'p'));
             testsupport::waitUntil(
                 [&] { return client.bytesToWrite() == 0 || !client.isConnected(); });
             return qint64(256 * 127);
         }},
        {"broadcasts",
         [this](RawWebSocket&) {
             afterOnServerThread(
                 [&] {
                     for (int i = 0; i < 256; ++i)
                         server->broadcast("recording:start");
                 },
                 [] { return true; });
             return qint64(256 * 103);
         }},
    };
    // The system's socket buffers hold a few MiB before the server's own
    // buffer grows; this is far beyond them and the 1 MiB the server allows.
    constexpr qint64 kUnbounded = 64 * 1024 * 1024;
    const QString dropLine =
        QStringLiteral("warning: WebSocket client stopped reading; dropped with ");
    startServer();
    int drops = 0, emptied = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = connectClient();
        client->stopReading();

        qint64 owed = 0;
        while (owed < kUnbounded && log.countStartingWith(dropLine) == drops) {
            owed += c.round(*client);
            QCoreApplication::processEvents();
        }
        EXPECT_LT(owed, kUnbounded);
        EXPECT_EQ(log.countStartingWith(dropLine), ++drops);
        ASSERT_TRUE(log.waitFor(disconnectedLine(0), ++emptied));

        // The server goes on serving.
        auto next = connectClient();
        server->broadcast("recording:stop");
        ASSERT_TRUE(next->waitForMessages(2));
        EXPECT_EQ(next->messages()[1].payload, kStopMessage);
        next->abort();
        ASSERT_TRUE(log.waitFor(disconnectedLine(0), ++emptied));
    }
}

TEST_F(WebSocketServerTest, OneLoopbackAddressServesWhileTheOtherIsRetried) {
    if (!canListenOn(kLoopback6))
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    struct Case {
        const char* name;
        QHostAddress taken, free;
    };
    const Case cases[] = {
        {"IPv6 loopback taken", kLoopback6, kLoopback4},
        {"IPv4 loopback taken", kLoopback4, kLoopback6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        port = freePort();
        auto squatter = std::make_unique<QTcpServer>();
        ASSERT_TRUE(squatter->listen(c.taken, port));
        const qsizetype failures = log.countStartingWith("error: WebSocket server failed: ");
        startServer({.restartDelay = 200ms});
        EXPECT_GT(log.countStartingWith("error: WebSocket server failed: "), failures);
        auto early = connectClient(c.free);

        squatter.reset();
        ASSERT_TRUE(testsupport::waitUntil([&] {
            RawWebSocket probe;
            return probe.open(c.taken, port) && probe.status() == 101;
        }));
        connectClient(c.taken);
        server->broadcast("recording:start");
        ASSERT_TRUE(early->waitForMessages(2));
        EXPECT_EQ(early->messages()[1].payload, kStartMessage);

        server.reset();
    }
}

} // namespace
