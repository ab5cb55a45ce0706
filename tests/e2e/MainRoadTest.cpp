// The agent as a new user runs it: private home, offscreen platform, a real
// editor-bridge client, and stand-in capture applications.
#include "tests/support/AgentProcess.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QMessageAuthenticationCode>
#include <QTemporaryDir>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <csignal>

using namespace std::chrono_literals;
using testsupport::AgentProcess;
using testsupport::FakeApplication;
using testsupport::waitUntil;

namespace {

QByteArray expectedFrame(const QByteArray& event) {
    const QByteArray hmac =
        QMessageAuthenticationCode::hash(event, "Gv2_rt_8815_q7d!bK4wF", QCryptographicHash::Sha256)
            .toHex();
    return "{\"event\":\"" + event + "\",\"hmac\":\"" + hmac + "\"}";
}

// A bridge client that keeps every text frame it receives.
class BridgeClient {
public:
    BridgeClient() {
        QObject::connect(&socket_, &QWebSocket::textMessageReceived,
                         [this](const QString& text) { frames << text.toUtf8(); });
    }
    bool connectToAgent() {
        return waitUntil(
            [&] {
                if (socket_.state() == QAbstractSocket::UnconnectedState)
                    socket_.open(QUrl(QStringLiteral("ws://127.0.0.1:39271")));
                testsupport::spin(50ms);
                return socket_.state() == QAbstractSocket::ConnectedState;
            },
            15s);
    }
    bool waitForFrame(const QByteArray& frame, std::chrono::milliseconds timeout) {
        return waitUntil([&] { return frames.contains(frame); }, timeout);
    }
    QList<QByteArray> frames;

private:
    QWebSocket socket_;
};

class AgentTest : public ::testing::Test {
protected:
    QTemporaryDir home;
    QString flagPath() const { return home.filePath(QStringLiteral(".veilstone/recording")); }
};

TEST_F(AgentTest, PublishesCaptureStateThroughFlagFileAndBridge) {
    AgentProcess agent(home.path());
    ASSERT_TRUE(agent.start());

    BridgeClient client;
    ASSERT_TRUE(client.connectToAgent()) << agent.output().toStdString();
    ASSERT_TRUE(client.waitForFrame(expectedFrame("recording:stop"), 5s))
        << agent.output().toStdString();
    EXPECT_EQ(expectedFrame("recording:stop").size(), 100);
    EXPECT_FALSE(QFile::exists(flagPath()));

    FakeApplication obs(QStringLiteral("obs"));
    ASSERT_TRUE(obs.start());
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(flagPath()); }, 1500ms))
        << agent.output().toStdString();
    EXPECT_TRUE(client.waitForFrame(expectedFrame("recording:start"), 1500ms));

    QFile flag(flagPath());
    ASSERT_TRUE(flag.open(QIODevice::ReadOnly));
    EXPECT_EQ(flag.readAll().size(), 103);

    client.frames.clear();
    obs.stop();
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(flagPath()); }, 1500ms));
    EXPECT_TRUE(client.waitForFrame(expectedFrame("recording:stop"), 1500ms));

    ASSERT_TRUE(obs.start());
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(flagPath()); }, 1500ms));
    ASSERT_TRUE(agent.stop(SIGTERM));
    EXPECT_EQ(agent.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(agent.exitCode(), 0) << agent.output().toStdString();
    EXPECT_FALSE(QFile::exists(flagPath())) << "a clean stop must not leave the flag file";
}

TEST_F(AgentTest, SecondStartHandsOverToTheRunningAgent) {
    AgentProcess first(home.path());
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.waitForOutput(QStringLiteral("WebSocket server listening"), 15s))
        << first.output().toStdString();

    QProcess second;
    second.setProcessEnvironment(first.environment());
    second.start(testsupport::agentExecutable(), {});
    ASSERT_TRUE(second.waitForFinished(5000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);

    EXPECT_TRUE(first.waitForOutput(QStringLiteral("Already-running panel shown"), 5s))
        << first.output().toStdString();
    EXPECT_TRUE(first.isRunning());
    ASSERT_TRUE(first.stop(SIGTERM));
    EXPECT_EQ(first.exitCode(), 0);
}

TEST_F(AgentTest, EveryStopSignalEndsTheAgentCleanly) {
    FakeApplication obs(QStringLiteral("obs"));
    ASSERT_TRUE(obs.start());
    for (const int stopSignal : {SIGINT, SIGHUP}) {
        AgentProcess agent(home.path());
        ASSERT_TRUE(agent.start());
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(flagPath()); }, 5s))
            << agent.output().toStdString();
        ASSERT_TRUE(agent.stop(stopSignal)) << stopSignal;
        EXPECT_EQ(agent.exitStatus(), QProcess::NormalExit) << stopSignal;
        EXPECT_EQ(agent.exitCode(), 0) << stopSignal;
        EXPECT_FALSE(QFile::exists(flagPath())) << stopSignal;
        EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral(".veilstone/crash_sentinel"))))
            << stopSignal;
    }
}

} // namespace
