// The agent while other local programs lean on its editor bridge: more idle
// connections than its open-files limit allows, and a client that floods pings
// and never reads. Detection, the flag file, the connected editor and
// analytics carry on.
#include "platform/Descriptors.h"
#include "tests/e2e/BridgeClient.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/LocalHttpCollector.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::AgentProcess;
using testsupport::BridgeClient;
using testsupport::expectedFrame;
using testsupport::FakeApplication;
using testsupport::LocalHttpCollector;
using testsupport::waitUntil;

namespace {

const QByteArray kHandshake = "GET / HTTP/1.1\r\n"
                              "Host: 127.0.0.1:39271\r\n"
                              "Upgrade: websocket\r\n"
                              "Connection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Sec-WebSocket-Version: 13\r\n\r\n";

// A TCP socket connecting to the agent's bridge; flags are added to its type.
int connectToBridge(int flags) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(39271);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return fd;
}

// Connections held open to the agent by this process, each sending the
// opening handshake once connected and then nothing; none is read. They
// connect a few at a time, as the agent takes them, so the system's queue of
// connections waiting for the agent seldom overflows; a connection it drops
// is tried again by the system a second later. Meanwhile the event loop runs,
// so the agent's output is read and never holds it up.
class IdleClients {
public:
    explicit IdleClients(int count) {
        constexpr int kBatch = 16;
        for (int first = 0; first < count; first += kBatch) {
            std::vector<pollfd> connecting;
            for (int i = first; i < std::min(count, first + kBatch); ++i) {
                fds_.push_back(connectToBridge(SOCK_NONBLOCK));
                connecting.push_back({fds_.back(), POLLOUT, 0});
            }
            QDeadlineTimer deadline(3000);
            while (!connecting.empty() && !deadline.hasExpired()) {
                QCoreApplication::processEvents();
                ::poll(connecting.data(), connecting.size(), 10);
                std::erase_if(connecting, [](const pollfd& entry) {
                    if (!(entry.revents & POLLOUT))
                        return false;
                    ::send(entry.fd, kHandshake.constData(), size_t(kHandshake.size()),
                           MSG_NOSIGNAL);
                    return true;
                });
            }
        }
    }
    ~IdleClients() {
        for (const int fd : fds_)
            ::close(fd);
    }
    IdleClients(const IdleClients&) = delete;
    IdleClients& operator=(const IdleClients&) = delete;

private:
    std::vector<int> fds_;
};

// The process's resident memory in KiB.
qint64 residentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression line(QStringLiteral(R"(VmRSS:\s+(\d+) kB)"));
    return line.match(QString::fromLatin1(status.readAll())).captured(1).toLongLong();
}

class BridgeUnderLoadTest : public ::testing::Test {
protected:
    QString flagPath() const { return home.filePath(QStringLiteral(".veilstone/recording")); }
    // Starts the agent and tells whether it serves the bridge port on both
    // addresses: another agent running on this machine may hold it, and the
    // load below is for the agent under test only.
    static bool startServingTheBridge(AgentProcess& agent) {
        return agent.start() &&
               agent.waitForOutput(QStringLiteral("WebSocket server listening"), 15s) &&
               !agent.output().contains(QStringLiteral("WebSocket server failed"));
    }
    QTemporaryDir home;
};

TEST_F(BridgeUnderLoadTest, IdleClientsBeyondTheOpenFilesLimitLeaveProtectionRunning) {
    constexpr int kClients = 1100;
    if (platform::descriptors::raiseSoftLimit() < kClients + 256)
        GTEST_SKIP() << "this process cannot hold " << kClients << " connections";
    LocalHttpCollector collector;
    ASSERT_TRUE(collector.listen());
    collector.queueStatuses({500}); // the refused batch is sent again at the next tick

    AgentProcess agent(home.path());
    agent.setOpenFileLimit(1024, 1024);
    agent.environment().insert(QStringLiteral("VEILSTONE_ANALYTICS_URL"),
                               collector.baseUrl().toString());
    if (!startServingTheBridge(agent))
        GTEST_SKIP() << "another program holds the bridge port";
    BridgeClient editor;
    ASSERT_TRUE(editor.connectToAgent()) << agent.output().toStdString();
    ASSERT_TRUE(editor.waitForFrame(expectedFrame("recording:stop"), 5s));

    IdleClients crowd(kClients);
    const QString capLine = QStringLiteral("WebSocket client limit of 64 reached");
    EXPECT_TRUE(agent.waitForOutput(capLine, 10s)) << agent.output().toStdString();

    FakeApplication obs(QStringLiteral("obs"));
    ASSERT_TRUE(obs.start());
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(flagPath()); }, 5s))
        << agent.output().toStdString();
    EXPECT_TRUE(editor.waitForFrame(expectedFrame("recording:start"), 5s));

    // The analytics sender ticks every 10 seconds: two sends, the agent still there.
    ASSERT_TRUE(waitUntil([&] { return collector.requestCount() >= 2 || !agent.isRunning(); }, 40s))
        << agent.output().toStdString();
    ASSERT_TRUE(agent.isRunning()) << agent.output().toStdString();

    editor.frames.clear();
    obs.stop();
    // Generous bounds: this test runs beside the whole suite under sanitizers.
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(flagPath()); }, 10s))
        << agent.output().toStdString();
    EXPECT_TRUE(editor.waitForFrame(expectedFrame("recording:stop"), 10s));
    ASSERT_TRUE(agent.stop(SIGTERM));
    EXPECT_EQ(agent.exitCode(), 0) << agent.output().toStdString();
    EXPECT_EQ(agent.output().count(capLine), 1);
}

TEST_F(BridgeUnderLoadTest, TheAgentRaisesItsOpenFilesLimitToTheHardLimit) {
    AgentProcess agent(home.path());
    agent.setOpenFileLimit(256, 2048);
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(agent.waitForOutput(QStringLiteral("WebSocket server"), 15s))
        << agent.output().toStdString();

    QFile limits(QStringLiteral("/proc/%1/limits").arg(agent.pid()));
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    const QRegularExpression openFiles(QStringLiteral(R"(Max open files\s+(\d+)\s+(\d+))"));
    const QRegularExpressionMatch match = openFiles.match(QString::fromLatin1(limits.readAll()));
    ASSERT_TRUE(match.hasMatch());
    EXPECT_EQ(match.captured(1), QStringLiteral("2048"));
    ASSERT_TRUE(agent.stop(SIGTERM));
}

TEST_F(BridgeUnderLoadTest, AClientFloodingPingsWithoutReadingIsDroppedAndCostsLittle) {
    AgentProcess agent(home.path());
    // What the agent holds, not what the address sanitizer keeps of freed
    // memory to catch late uses (without the sanitizer this changes nothing).
    QProcessEnvironment& environment = agent.environment();
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) +
                           QStringLiteral(":quarantine_size_mb=1"));
    if (!startServingTheBridge(agent))
        GTEST_SKIP() << "another program holds the bridge port";
    testsupport::spin(1s); // the launch settles
    const qint64 before = residentKiB(agent.pid());

    const int flooder = connectToBridge(0);
    const timeval patience{5, 0};
    ::setsockopt(flooder, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    ASSERT_EQ(::send(flooder, kHandshake.constData(), size_t(kHandshake.size()), MSG_NOSIGNAL),
              kHandshake.size());
    // A client sends frames once the handshake is answered.
    ::setsockopt(flooder, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    QByteArray reply;
    char byte = 0;
    while (!reply.endsWith("\r\n\r\n") && ::recv(flooder, &byte, 1, 0) == 1)
        reply += byte;
    ASSERT_TRUE(reply.startsWith("HTTP/1.1 101")) << reply.toStdString();
    // Masked ping frames with the largest payload a ping may carry, 125 bytes.
    QByteArray pings;
    for (int i = 0; i < 512; ++i)
        pings += QByteArray("\x89\xFD\0\0\0\0", 6) + QByteArray(125, 'p');
    constexpr qint64 kUnbounded = 256 * 1024 * 1024;
    qint64 sent = 0;
    while (sent < kUnbounded) {
        const ssize_t written =
            ::send(flooder, pings.constData(), size_t(pings.size()), MSG_NOSIGNAL);
        if (written <= 0)
            break;
        sent += written;
    }
    ::close(flooder);

    EXPECT_LT(sent, 64 * 1024 * 1024) << "bytes sent before the agent dropped the client";
    EXPECT_TRUE(agent.waitForOutput(QStringLiteral("WebSocket client stopped reading"), 5s));
    testsupport::spin(500ms); // what reached the agent has been read
    const qint64 grown = residentKiB(agent.pid()) - before;
    EXPECT_LT(grown, 48 * 1024) << "KiB";
    ASSERT_TRUE(agent.stop(SIGTERM));
    EXPECT_EQ(agent.exitCode(), 0);
}

} // namespace
