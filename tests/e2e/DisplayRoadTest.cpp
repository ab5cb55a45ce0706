// The agent started on displays that do not simply serve: one that takes the
// connection and never answers, a Wayland session (with a real compositor,
// headless weston), and a Wayland session whose Qt plugin is missing. Each
// time the bridge serves within seconds, SIGTERM ends the agent cleanly and
// no crash is left behind.
#include "tests/e2e/BridgeClient.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/HeadlessWeston.h"
#include "tests/support/PrivateXServer.h"
#include "tests/support/SilentDisplay.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLibraryInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace std::chrono_literals;
using testsupport::AgentProcess;
using testsupport::BridgeClient;
using testsupport::expectedFrame;
using testsupport::SilentDisplay;

namespace {

const QString kListening = QStringLiteral("WebSocket server listening");

// One run of the agent in a home of its own.
class AgentRun {
public:
    AgentRun()
        : agent(home.path()) {
        // Which display the session is of is the test's to say.
        agent.environment().remove(QStringLiteral("XDG_SESSION_TYPE"));
    }

    void set(const char* variable, const QByteArray& value) {
        agent.environment().insert(QString::fromLatin1(variable), QString::fromLocal8Bit(value));
    }

    // On a compositor: what Mesa's driver keeps for the process lifetime is
    // known by a full unwind only (tests/lsan.supp).
    void onCompositor(const QByteArray& display) {
        set("WAYLAND_DISPLAY", display);
        const QString sanitizer = QStringLiteral("ASAN_OPTIONS");
        agent.environment().insert(sanitizer, agent.environment().value(sanitizer) +
                                                  QStringLiteral(":fast_unwind_on_malloc=0"));
    }

    // Starts the agent; its bridge listens within 5 s and serves an editor.
    void startServing() {
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(agent.start());
        ASSERT_TRUE(agent.waitForOutput(kListening, 15s)) << log();
        EXPECT_LT(clock.elapsed(), 5000) << "the bridge listens within 5 s\n" << log();
        BridgeClient editor;
        ASSERT_TRUE(editor.connectToAgent());
        EXPECT_TRUE(editor.waitForFrame(expectedFrame("recording:stop"), 5s)) << log();
    }

    // The platform plugin the agent runs on, by the library it loaded.
    bool hasLoaded(const char* library) {
        QFile maps(QStringLiteral("/proc/%1/maps").arg(agent.pid()));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
    }

    // SIGTERM ends it within 3 s through its termination sequence, and no
    // crash is left behind.
    void expectCleanStop() {
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(agent.stop(SIGTERM)) << log();
        EXPECT_LT(clock.elapsed(), 3000) << "ends within 3 s of SIGTERM";
        EXPECT_EQ(agent.exitStatus(), QProcess::NormalExit) << log();
        EXPECT_EQ(agent.exitCode(), 0) << log();
        EXPECT_FALSE(QFile::exists(home.filePath(".veilstone/crash_sentinel")));
        EXPECT_FALSE(QFile::exists(home.filePath(".local/state/Veilstone-crash.log")));
        EXPECT_TRUE(QDir(home.filePath(".cache/veilstone/crash-reports"))
                        .entryList({QStringLiteral("*.crash")})
                        .isEmpty());
    }

    qsizetype count(const QString& line) { return agent.output().count(line); }
    std::string log() { return agent.output().toStdString(); }

    QTemporaryDir home;
    AgentProcess agent;
};

TEST(DisplayRoad, ADisplayThatNeverAnswersLeavesTheAgentServingOffscreen) {
    struct Row {
        const char* what;
        SilentDisplay::Kind kind;
        const char* variable;
    };
    const Row rows[] = {
        {"an X socket", SilentDisplay::Kind::X11Socket, "DISPLAY"},
        {"an abstract X socket", SilentDisplay::Kind::X11Abstract, "DISPLAY"},
        {"an X display over TCP", SilentDisplay::Kind::X11Tcp, "DISPLAY"},
        {"a Wayland socket", SilentDisplay::Kind::Wayland, "WAYLAND_DISPLAY"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SilentDisplay display(row.kind);
        ASSERT_TRUE(display.isListening());
        AgentRun run;
        run.set(row.variable, display.display());
        run.startServing();
        if (::testing::Test::HasFatalFailure())
            return;
        EXPECT_TRUE(run.hasLoaded("libqoffscreen"));
        run.expectCleanStop();
        const QString line =
            QStringLiteral("No display can be reached (%1=%2 does not answer); running offscreen")
                .arg(QLatin1String(row.variable), QString::fromLocal8Bit(display.display()));
        EXPECT_EQ(run.count(line), 1) << run.log();
    }
}

TEST(DisplayRoad, OnAWaylandSessionTheAgentRunsOnTheCompositor) {
    testsupport::HeadlessWeston weston;
    ASSERT_TRUE(weston.start()) << "weston is installed by scripts/deps";
    SilentDisplay frozenX(SilentDisplay::Kind::X11Socket);
    ASSERT_TRUE(frozenX.isListening());
    struct Row {
        const char* what;
        QByteArray x11;
    };
    const Row rows[] = {
        {"alone", {}},
        {"beside a stale DISPLAY", testsupport::unusedX11Display()},
        {"beside a frozen X server", frozenX.display()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        AgentRun run;
        run.onCompositor(weston.display());
        if (!row.x11.isEmpty())
            run.set("DISPLAY", row.x11);
        run.startServing();
        if (::testing::Test::HasFatalFailure())
            return;
        EXPECT_TRUE(run.hasLoaded("libqwayland")) << run.log();
        // Detection runs: nothing of the agent waits on a display.
        testsupport::FakeApplication obs(QStringLiteral("obs"));
        ASSERT_TRUE(obs.start());
        EXPECT_TRUE(testsupport::waitUntil(
            [&] { return QFile::exists(run.home.filePath(".veilstone/recording")); }, 5s))
            << run.log();
        run.expectCleanStop();
        EXPECT_FALSE(run.log().find("No display can be reached") != std::string::npos);
        if (row.x11 == frozenX.display()) {
            EXPECT_EQ(run.count(QStringLiteral("DISPLAY=%1 does not answer; running on "
                                               "WAYLAND_DISPLAY=%2")
                                    .arg(QString::fromLocal8Bit(row.x11),
                                         QString::fromLocal8Bit(weston.display()))),
                      1)
                << run.log();
        }
    }
}

// A launcher that runs the agent in a mount namespace of its own, in which
// Qt's platform plugins folder is a tmpfs holding every plugin but Wayland's:
// as if that were not installed. Empty when no such namespace can be made
// here. The originals are reached through stash while it is made.
QStringList withoutWaylandPlugins(const QTemporaryDir& stash) {
    const QString platforms =
        QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms");
    const QString script =
        QStringLiteral("mount --bind '%1' '%2' && mount -t tmpfs tmpfs '%1' && "
                       "for plugin in '%2'/*; do case \"$plugin\" in *wayland*) ;; "
                       "*) cp \"$plugin\" '%1'/ || exit 1 ;; esac; done && ")
            .arg(platforms, stash.path());
    QProcess probe;
    probe.start(
        QStringLiteral("unshare"),
        {QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"),
         script + QStringLiteral("ls '%1' | grep -q offscreen && ! ls '%1' | grep -q wayland")
                      .arg(platforms)});
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0)
        return {};
    return {QStringLiteral("unshare"), QStringLiteral("--mount"), QStringLiteral("sh"),
            QStringLiteral("-c"), script + QStringLiteral("exec \"$0\"")};
}

TEST(DisplayRoad, WithoutQtsWaylandPluginTheAgentRunsOnWhatElseAnswers) {
    const QTemporaryDir stash;
    const QStringList launcher = withoutWaylandPlugins(stash);
    if (launcher.isEmpty())
        GTEST_SKIP() << "no mount namespace to hide Qt's Wayland plugins in (needs root)";
    testsupport::HeadlessWeston weston;
    ASSERT_TRUE(weston.start()) << "weston is installed by scripts/deps";
    testsupport::PrivateXServer x;
    ASSERT_TRUE(x.start()) << "Xvfb is installed by scripts/deps";
    const QString wayland = QString::fromLocal8Bit(weston.display());
    struct Row {
        const char* what;
        QByteArray x11;
        QByteArray platform; // QT_QPA_PLATFORM, as a user may set it
        const char* library;
        QString line;
    };
    const Row rows[] = {
        {"Wayland alone",
         {},
         {},
         "libqoffscreen",
         QStringLiteral("Qt's platform plugin \"wayland\" for WAYLAND_DISPLAY=%1 is not "
                        "installed; running offscreen")
             .arg(wayland)},
        {"a Wayland session with X11",
         x.display(),
         {},
         "libqxcb",
         QStringLiteral("Qt's platform plugin \"wayland\" for WAYLAND_DISPLAY=%1 is not "
                        "installed; running on DISPLAY=%2")
             .arg(wayland, QString::fromLatin1(x.display()))},
        {"Wayland asked for by name",
         {},
         "wayland",
         "libqoffscreen",
         QStringLiteral("Qt's platform plugin \"wayland\" could not be started; running "
                        "offscreen")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        AgentRun run;
        run.agent.setLauncher(launcher);
        run.set("WAYLAND_DISPLAY", weston.display());
        run.set("XDG_SESSION_TYPE", "wayland");
        if (!row.x11.isEmpty())
            run.set("DISPLAY", row.x11);
        if (!row.platform.isEmpty())
            run.set("QT_QPA_PLATFORM", row.platform);
        run.startServing();
        if (::testing::Test::HasFatalFailure())
            return;
        EXPECT_TRUE(run.hasLoaded(row.library)) << run.log();
        run.expectCleanStop();
        EXPECT_EQ(run.count(row.line), 1) << run.log();
        if (row.platform.isEmpty()) {
            EXPECT_FALSE(run.log().find("Qt platform plugin") != std::string::npos)
                << "Qt is never asked for a plugin that is not there";
        }
    }
}

} // namespace
