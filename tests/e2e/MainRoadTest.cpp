// The agent as a new user runs it: private home, offscreen platform, a real
// editor-bridge client, and stand-in capture applications.
#include "tests/e2e/BridgeClient.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/PrivateXServer.h"
#include "tests/support/TestSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using testsupport::AgentProcess;
using testsupport::BridgeClient;
using testsupport::expectedFrame;
using testsupport::FakeApplication;
using testsupport::waitUntil;

namespace {

// Each test gets a fresh temporary home. flagPath is the file that exists while a capture
// application runs.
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
    // The stop frame is pinned at 100 bytes and the flag file at 103, so any change to either
    // format shows up here.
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

    // Old frames are cleared so the earlier recording:stop cannot satisfy the wait for the new
    // one.
    client.frames.clear();
    obs.stop();
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(flagPath()); }, 1500ms));
    EXPECT_TRUE(client.waitForFrame(expectedFrame("recording:stop"), 1500ms));

    // Capture is restarted so a flag exists at stop time, and the clean stop must remove it.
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

    // A plain QProcess with the same environment sees the same home. It must exit 0 within five
    // seconds while the first agent logs that it showed its panel.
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

TEST_F(AgentTest, SecondStartHandsOverWhenTheRuntimeFolderIsUnusable) {
    struct Row {
        QString name;
        std::optional<QString> runtimeDir;
    };
    // The unset row always runs. A read-only tmpfs row is added where mounting is allowed.
    // Otherwise a chmod 0500 row is added, but only for non-root users, since root ignores mode
    // bits. When root, a folder owned by another uid is added.
    std::vector<Row> rows = {{QStringLiteral("unset"), std::nullopt}};
    // A folder nobody can write: a read-only file system where the test may
    // mount one (root writes anywhere else), a folder without write access
    // for anyone else.
    QTemporaryDir readOnly;
    const QByteArray readOnlyPath = QFile::encodeName(readOnly.path());
    if (::mount("tmpfs", readOnlyPath.constData(), "tmpfs", MS_RDONLY, "size=16k") == 0)
        rows.push_back({QStringLiteral("read-only"), readOnly.path()});
    else if (::geteuid() != 0 && ::chmod(readOnlyPath.constData(), 0500) == 0)
        rows.push_back({QStringLiteral("not writable"), readOnly.path()});
    QTemporaryDir theirs;
    if (::geteuid() == 0 &&
        ::chown(QFile::encodeName(theirs.path()).constData(), 65534, 65534) == 0)
        rows.push_back({QStringLiteral("another user's folder"), theirs.path()});

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        AgentProcess first(home.path());
        if (row.runtimeDir)
            first.environment().insert(QStringLiteral("XDG_RUNTIME_DIR"), *row.runtimeDir);
        else
            first.environment().remove(QStringLiteral("XDG_RUNTIME_DIR"));
        ASSERT_TRUE(first.start());
        ASSERT_TRUE(first.waitForOutput(QStringLiteral("WebSocket server listening"), 15s))
            << first.output().toStdString();

        QProcess second;
        second.setProcessEnvironment(first.environment());
        // Merged channels let a failure message show everything the second agent wrote.
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(testsupport::agentExecutable(), {});
        ASSERT_TRUE(second.waitForFinished(15000)) << "a second agent runs";
        EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();
        EXPECT_TRUE(first.waitForOutput(QStringLiteral("Already-running panel shown"), 5s))
            << first.output().toStdString();
        EXPECT_TRUE(first.isRunning());
        ASSERT_TRUE(first.stop(SIGTERM));
    }
    ::umount2(readOnlyPath.constData(), MNT_DETACH);
}

// The capture application runs through both rounds, so each agent starts with the flag present and
// must remove it on SIGINT and on SIGHUP.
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

TEST_F(AgentTest, AStopSignalAsSoonAsTheSentinelExistsStillEndsTheAgentCleanly) {
    const QString sentinel = home.filePath(QStringLiteral(".veilstone/crash_sentinel"));
    // Five rounds are run because a stop that lands just as the sentinel appears may hit its
    // window only some of the time.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        AgentProcess agent(home.path());
        ASSERT_TRUE(agent.start());
        // No event loop here: the signal goes the moment the file shows.
        const QDeadlineTimer deadline(15s);
        // A busy poll every 200 microseconds, for up to 15 seconds, sends the signal as close to
        // the sentinel's creation as possible.
        while (!QFileInfo::exists(sentinel) && !deadline.hasExpired())
            QThread::usleep(200);
        ASSERT_TRUE(QFileInfo::exists(sentinel)) << agent.output().toStdString();
        ASSERT_TRUE(agent.stop(SIGTERM, 15s));
        EXPECT_EQ(agent.exitStatus(), QProcess::NormalExit) << agent.output().toStdString();
        EXPECT_EQ(agent.exitCode(), 0);
        EXPECT_FALSE(QFileInfo::exists(sentinel)) << "the next start would show a crash notice";
    }
}

TEST_F(AgentTest, LosingTheDisplayEndsTheAgentThroughItsTerminationSequence) {
    // A private X server lets the test take the display away; without Xvfb the test skips.
    testsupport::PrivateXServer xserver;
    if (!xserver.start())
        GTEST_SKIP() << "Xvfb is not available";
    const QString sentinel = home.filePath(QStringLiteral(".veilstone/crash_sentinel"));
    FakeApplication obs(QStringLiteral("obs"));
    ASSERT_TRUE(obs.start());
    {
        AgentProcess agent(home.path());
        agent.environment().insert(QStringLiteral("DISPLAY"),
                                   QString::fromLatin1(xserver.display()));
        // The xcb platform puts the agent on that X server, so stopping the server reaches the
        // agent as a lost display.
        agent.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        ASSERT_TRUE(agent.start());
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(flagPath()); }, 15s))
            << agent.output().toStdString();

        xserver.stop(); // the session ends before the agent is asked to quit
        // Nothing signals the agent here. It must exit by itself with code 0, and remove its flag
        // and sentinel.
        ASSERT_TRUE(agent.waitForExit(15s));
        EXPECT_EQ(agent.exitStatus(), QProcess::NormalExit) << agent.output().toStdString();
        EXPECT_EQ(agent.exitCode(), 0) << agent.output().toStdString();
        EXPECT_FALSE(QFile::exists(flagPath()));
        EXPECT_FALSE(QFile::exists(sentinel));
    }
    obs.stop();

    // A later start on the same home must not show the crash notice line, proving the lost display
    // left no crash trace.
    AgentProcess next(home.path());
    ASSERT_TRUE(next.start());
    ASSERT_TRUE(next.waitForOutput(QStringLiteral("WebSocket server listening"), 15s))
        << next.output().toStdString();
    EXPECT_FALSE(next.output().contains(QStringLiteral("Veilstone завершился неожиданно")))
        << "no crash notice after the display went away";
    ASSERT_TRUE(next.stop(SIGTERM));
}

} // namespace
