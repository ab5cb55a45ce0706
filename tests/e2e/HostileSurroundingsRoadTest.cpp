// The agent among what it cannot trust: another local user's programs on its
// bridge port, pipes planted where it reads its files, a umask that would
// open its private files to other users, and a DISPLAY that names no X
// server. Each time it serves its editors, detects, and ends cleanly on
// SIGTERM.
#include "tests/e2e/BridgeClient.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/OtherUser.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

using namespace std::chrono_literals;
using testsupport::AgentProcess;
using testsupport::BridgeClient;
using testsupport::expectedFrame;
using testsupport::FakeApplication;
using testsupport::OtherUser;
using testsupport::waitUntil;

namespace {

// The log line the agent writes once its bridge server is listening. Tests wait for it before they
// talk to the bridge or send a stop signal, so no step races the agent's start.
const QString kListening = QStringLiteral("WebSocket server listening");
// Paths relative to the temporary home where the agent keeps its analytics settings and cache, its
// preferences, its crash log and its crash-report outbox. The tests plant pipes at these paths and
// check their permission bits.
const QString kAnalyticsSettings = QStringLiteral(".config/com.signalharbor.1c8cc2dc14e7.json");
const QString kAnalyticsCache = QStringLiteral(".cache/telemetrysignalcache");
const QString kPreferences = QStringLiteral(".config/Veilstone/Veilstone.conf");
const QString kCrashLog = QStringLiteral(".local/state/Veilstone-crash.log");
const QString kOutbox = QStringLiteral(".cache/veilstone/crash-reports");

// Uses lstat, so a symbolic link is judged as itself and not by its target. A missing path returns
// 0, which neither S_ISREG nor a 0600 or 0700 comparison accepts, so a file that is absent fails
// the check.
mode_t modeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

// Each test gets a fresh temporary folder that serves as the agent's home, and the folder is
// removed when the test ends.
class HostileSurroundings : public ::testing::Test {
protected:
    QString at(const QString& relative) const { return home.filePath(relative); }

    // The agent serves an editor from its first moments, and detects.
    void expectServingAndDetecting(AgentProcess& agent) {
        // The stop frame must come first because nothing is recording yet. A failed ASSERT here
        // returns only from this helper, and the calling test then carries on.
        BridgeClient editor;
        ASSERT_TRUE(editor.connectToAgent()) << agent.output().toStdString();
        ASSERT_TRUE(editor.waitForFrame(expectedFrame("recording:stop"), 5s))
            << agent.output().toStdString();
        FakeApplication obs(QStringLiteral("obs"));
        ASSERT_TRUE(obs.start());
        EXPECT_TRUE(waitUntil([&] { return QFile::exists(at(".veilstone/recording")); }, 5s))
            << agent.output().toStdString();
        EXPECT_TRUE(editor.waitForFrame(expectedFrame("recording:start"), 5s));
    }

    QTemporaryDir home;
};

// Always includes IPv4 loopback. IPv6 loopback is added only when a probe can listen on it on any
// free port (port 0), so hosts without IPv6 still run with one address. The probe server closes
// when the if statement ends.
QList<QHostAddress> loopbacks() {
    QList<QHostAddress> all{QHostAddress(QHostAddress::LocalHost)};
    if (QTcpServer probe; probe.listen(QHostAddress::LocalHostIPv6, 0))
        all.append(QHostAddress(QHostAddress::LocalHostIPv6));
    return all;
}

// Another account's connections, however many, take no place from this
// user's editors and learn nothing.
TEST_F(HostileSurroundings, AnotherUsersConnectionsNeitherCrowdOutTheEditorsNorLearnTheState) {
    // These tests need a second account whose uid OtherUser supplies. Without one they skip
    // instead of failing.
    const std::optional<uid_t> other = OtherUser::uid();
    if (!other)
        GTEST_SKIP() << OtherUser::kSkipReason;
    AgentProcess agent(home.path());
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(agent.waitForOutput(kListening, 15s)) << agent.output().toStdString();
    // If the agent could not bind the bridge port, some unrelated program holds it, and the checks
    // below would test that program instead. So the test skips.
    if (agent.output().contains(QStringLiteral("WebSocket server failed")))
        GTEST_SKIP() << "another program holds the bridge port";

    std::vector<std::unique_ptr<OtherUser>> crowds;
    // For each loopback address, a helper runs as the other user, opens 80 connections to port
    // 39271 and reports back. The expected report "0 80" means none were upgraded and all 80 were
    // refused.
    for (const QHostAddress& address : loopbacks()) {
        crowds.push_back(std::make_unique<OtherUser>(
            [address](int reportTo) { OtherUser::crowd(reportTo, address, 39271, 80); }));
        EXPECT_EQ(crowds.back()->nextReport(30s), "0 80") << "upgraded, refused";
    }
    // After the flood, this user's editor still connects and sees detection. This shows the
    // refused foreign connections took no slot from it.
    expectServingAndDetecting(agent);
    ASSERT_TRUE(agent.stop(SIGTERM));
    EXPECT_EQ(agent.exitCode(), 0);
    // The refusal is logged once for the uid however many connections arrive, so 80 or 160
    // attempts leave a single line. No client-limit line may appear at all.
    EXPECT_EQ(agent.output().count(
                  QStringLiteral("Refusing WebSocket connections from another user (uid %1)")
                      .arg(*other)),
              1)
        << agent.output().toStdString();
    EXPECT_FALSE(agent.output().contains(QStringLiteral("WebSocket client limit")));
}

// Another account's program holding the port could tell this user's editors
// "recording:stop", validly signed, while this user records.
TEST_F(HostileSurroundings, AnotherUserHoldingTheBridgePortIsNamedAndTheFlagFileStillWorks) {
    const std::optional<uid_t> other = OtherUser::uid();
    if (!other)
        GTEST_SKIP() << OtherUser::kSkipReason;
    AgentProcess agent(home.path()); // takes the port's lock first
    auto holder = std::make_unique<OtherUser>(
        [](int reportTo) { OtherUser::holdPort(reportTo, 39271, loopbacks()); });
    // If the other user's helper cannot listen, something else already has the port and this
    // scenario cannot be set up.
    if (holder->nextReport() != "listening")
        GTEST_SKIP() << "another program holds the bridge port";

    ASSERT_TRUE(agent.start());
    const QString named =
        QStringLiteral("WebSocket port 39271 is held by a program of another user (uid %1)")
            .arg(*other);
    // While it cannot bind, the agent must name the holder's uid in its log.
    ASSERT_TRUE(agent.waitForOutput(named, 15s)) << agent.output().toStdString();
    FakeApplication obs(QStringLiteral("obs"));
    ASSERT_TRUE(obs.start());
    // Detection still reaches the editors through the flag file while the bridge is down.
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(at(".veilstone/recording")); }, 5s))
        << "the flag file tells the editors meanwhile";

    // The bridge serves at its next try once the port is free.
    holder.reset();
    // Destroying the holder frees the port. The agent's retry must then log that it is listening
    // within ten seconds. An editor that connects afterwards gets recording:start right away,
    // because the capture application is still running.
    ASSERT_TRUE(agent.waitForOutput(kListening, 10s)) << agent.output().toStdString();
    BridgeClient editor;
    ASSERT_TRUE(editor.connectToAgent());
    EXPECT_TRUE(editor.waitForFrame(expectedFrame("recording:start"), 5s));
    ASSERT_TRUE(agent.stop(SIGTERM));
    EXPECT_EQ(agent.exitCode(), 0);
    // The named line appears once across every failed bind attempt, so retries do not repeat it in
    // the log.
    EXPECT_EQ(agent.output().count(named), 1) << agent.output().toStdString();
}

TEST_F(HostileSurroundings, PipesPlantedWhereTheAgentReadsItsFilesHoldNothing) {
    // Places the agent reads or writes at start or after a crash: the lock beside the preferences,
    // the autostart entry, and two outbox names shaped like a report and a crash record.
    const QStringList planted = {
        kAnalyticsSettings,
        kAnalyticsCache,
        kPreferences,
        kPreferences + QStringLiteral(".lock"),
        QStringLiteral(".config/autostart/veilstone.desktop"),
        kCrashLog,
        kOutbox + QStringLiteral("/1700000000000-000000-0123456789abcdef0123456789abcdef.envelope"),
        kOutbox + QStringLiteral("/1700000000000-1.crash"),
    };
    for (const QString& file : planted) {
        // Parent folders are made first because mkfifo does not create them. Mode 0600 keeps each
        // pipe this user's own.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(at(file)).path()));
        ASSERT_EQ(::mkfifo(QFile::encodeName(at(file)).constData(), 0600), 0) << qPrintable(file);
    }

    AgentProcess agent(home.path());
    ASSERT_TRUE(agent.start());
    // A plain open of a pipe for reading blocks until some writer opens it. Reaching the listening
    // line therefore shows the agent did not stall on any planted pipe.
    ASSERT_TRUE(agent.waitForOutput(kListening, 15s)) << agent.output().toStdString();
    expectServingAndDetecting(agent);
    ASSERT_TRUE(agent.stop(SIGTERM)) << "SIGTERM is heard" << agent.output().toStdString();
    EXPECT_EQ(agent.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(agent.exitCode(), 0) << agent.output().toStdString();

    // Each one read at start is refused with a line, and the agent's own
    // file takes its place.
    for (const QString& file : {kAnalyticsSettings, kAnalyticsCache, kPreferences}) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_TRUE(agent.output().contains(QStringLiteral("Refusing to read ") + at(file) +
                                            QStringLiteral(": it is a named pipe")))
            << agent.output().toStdString();
        // Because modeOf uses lstat, a regular-file mode here shows the pipe itself was replaced,
        // not merely bypassed.
        EXPECT_TRUE(S_ISREG(modeOf(at(file))));
    }
}

// Whatever stands where the single-instance lock belongs, the log names the
// reason it cannot be opened, and the agent serves without the guard.
TEST_F(HostileSurroundings, WhatStandsAtTheLockFilesPlaceIsNamedWithItsReason) {
    const QString lock = at(".run/veilstone/agent.lock");
    // Binds a Unix socket at the path and closes the descriptor. The socket file stays on disk,
    // which is all this row needs. The zeroed sockaddr_un supplies the terminating NUL when the
    // path is shorter than sun_path.
    const auto socketAt = [](const QString& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::close(fd);
    };
    // Each row names what is planted, how to plant it, and the strerror text the log must put
    // after the lock path.
    struct Row {
        const char* what;
        std::function<void()> plant;
        const char* reason;
    };
    // The expected texts are those of EISDIR, ENXIO and ELOOP: opening a folder for writing,
    // opening a socket file, and meeting a final link that is not followed.
    const Row rows[] = {
        {"a folder", [&] { QDir().mkdir(lock); }, "Is a directory"},
        {"a socket", [&] { socketAt(lock); }, "No such device or address"},
        {"a link", [&] { QFile::link(at("elsewhere"), lock); },
         "Too many levels of symbolic links"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The folder is made again on each row. The previous row's cleanup removes only the lock
        // path, and mkpath succeeds when the folder already exists.
        ASSERT_TRUE(QDir().mkpath(at(".run/veilstone")));
        row.plant();
        AgentProcess agent(home.path());
        ASSERT_TRUE(agent.start());
        // Reaching the listening line shows the agent serves without the single-instance guard.
        ASSERT_TRUE(agent.waitForOutput(kListening, 15s)) << agent.output().toStdString();
        ASSERT_TRUE(agent.stop(SIGTERM));
        EXPECT_EQ(agent.exitCode(), 0);
        EXPECT_EQ(agent.output().count(QStringLiteral("Cannot open the single-instance lock %1: %2")
                                           .arg(lock, QLatin1String(row.reason))),
                  1)
            << agent.output().toStdString();
        // Both removals always run: one clears a planted folder, the other a socket or link. The
        // next row then plants on an empty spot.
        QDir(lock).removeRecursively();
        QFile::remove(lock);
    }
}

TEST_F(HostileSurroundings, UnderUmask022PrivateFilesAndTheirFoldersAreTheUsersAlone) {
    // Under umask 022, new files would be 0644 and folders 0755. The agent, which inherits this
    // umask, must still make its private files 0600 and their folders 0700.
    const mode_t saved = ::umask(022);
    {
        AgentProcess agent(home.path());
        ASSERT_TRUE(agent.start());
        // The analytics settings file showing up means the agent has written its files. SIGSEGV
        // then crashes it on purpose, so a crash record and crash log get written.
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(at(kAnalyticsSettings)); }, 15s))
            << agent.output().toStdString();
        ASSERT_TRUE(agent.stop(SIGSEGV));
    }
    const QStringList records = QDir(at(kOutbox)).entryList({QStringLiteral("*.crash")});
    // One crash must leave exactly one record.
    ASSERT_EQ(records.size(), 1);
    QStringList privateFiles = {kCrashLog, kOutbox + u'/' + records.first()};
    const auto expectPrivate = [&] {
        for (const QString& file : privateFiles)
            EXPECT_EQ(modeOf(at(file)) & 0777, 0600u) << qPrintable(file);
    };
    expectPrivate();

    // The next start turns the record into a report and keeps it, the
    // service being out of reach; its stop writes the analytics cache.
    {
        AgentProcess agent(home.path());
        ASSERT_TRUE(agent.start());
        ASSERT_TRUE(agent.waitForOutput(QStringLiteral("Found the report of a crash"), 15s))
            << agent.output().toStdString();
        ASSERT_TRUE(agent.waitForOutput(kListening, 15s));
        ASSERT_TRUE(agent.stop(SIGTERM));
        EXPECT_EQ(agent.exitCode(), 0);
    }
    ::umask(saved);
    // At least one envelope must exist; the first one listed is checked.
    const QStringList reports = QDir(at(kOutbox)).entryList({QStringLiteral("*.envelope")});
    ASSERT_FALSE(reports.isEmpty());
    // Masking with 0777 drops the file-type bits, so only the permission bits are compared.
    privateFiles = {kCrashLog, kAnalyticsSettings, kAnalyticsCache, kOutbox + u'/' + reports[0]};
    expectPrivate();
    for (const QString& folder :
         {QStringLiteral(".config"), QStringLiteral(".local/state"), QStringLiteral(".cache"),
          QStringLiteral(".cache/veilstone"), kOutbox})
        EXPECT_EQ(modeOf(at(folder)) & 0777, 0700u) << qPrintable(folder);
}

TEST_F(HostileSurroundings, ADisplayThatIsNotThereLeavesTheAgentServingOffscreen) {
    // A display number no X server answers on.
    QByteArray display;
    // Tries displays 190 to 289 and keeps the first whose connection fails. xcb_connect returns a
    // connection object even on failure, which is why it is disconnected every time.
    for (int number = 190; display.isEmpty() && number < 290; ++number) {
        const QByteArray candidate = ':' + QByteArray::number(number);
        xcb_connection_t* connection = xcb_connect(candidate.constData(), nullptr);
        if (xcb_connection_has_error(connection))
            display = candidate;
        xcb_disconnect(connection);
    }
    // If every number answered, no absent display was found and the test cannot proceed.
    ASSERT_FALSE(display.isEmpty());

    AgentProcess agent(home.path());
    agent.environment().insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(agent.waitForOutput(kListening, 15s)) << agent.output().toStdString();
    expectServingAndDetecting(agent);
    ASSERT_TRUE(agent.stop(SIGTERM));
    EXPECT_EQ(agent.exitStatus(), QProcess::NormalExit) << agent.output().toStdString();
    EXPECT_EQ(agent.exitCode(), 0);

    const QString line = QStringLiteral("No display can be reached (DISPLAY=%1); running offscreen")
                             .arg(QString::fromLatin1(display));
    // The fallback to offscreen is logged exactly once.
    EXPECT_EQ(agent.output().count(line), 1) << agent.output().toStdString();
    // No sentinel, crash log or crash record may remain, so the fallback is not treated as a
    // crash.
    EXPECT_FALSE(QFile::exists(at(".veilstone/crash_sentinel")));
    EXPECT_FALSE(QFile::exists(at(kCrashLog)));
    EXPECT_TRUE(QDir(at(kOutbox)).entryList({QStringLiteral("*.crash")}).isEmpty());
}

} // namespace
