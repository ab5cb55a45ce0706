// The nudge as a user meets it: an editor without the extension is running
// when a capture starts; one panel appears half a second later, and no second
// one the same day.
#include "tests/support/AgentProcess.h"
#include "tests/support/PrivateNamespaces.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

using namespace std::chrono_literals;
using testsupport::AgentProcess;
using testsupport::FakeApplication;
using testsupport::waitUntil;

namespace {

const QString kNudge = QStringLiteral("Nudge shown for VS Code");

TEST(NudgeRoadTest, EditorWithoutExtensionIsNudgedOncePerDay) {
    QTemporaryDir home;
    const QString flag = home.filePath(QStringLiteral(".veilstone/recording"));
    AgentProcess agent(home.path());
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(agent.waitForOutput(QStringLiteral("WebSocket server listening"), 15s));

    FakeApplication editor(QStringLiteral("code"));
    ASSERT_TRUE(editor.start());
    testsupport::spin(1500ms); // the editor is seen running before the capture starts

    FakeApplication obs(QStringLiteral("obs"));
    ASSERT_TRUE(obs.start());
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(flag); }, 2s));
    QElapsedTimer sinceRecording;
    sinceRecording.start();
    ASSERT_TRUE(agent.waitForOutput(kNudge, 3s)) << agent.output().toStdString();
    const qint64 delay = sinceRecording.elapsed();
    EXPECT_GE(delay, 400) << "the panel waits half a second";
    EXPECT_LE(delay, 1500);
    EXPECT_EQ(agent.output().count(kNudge), 1);

    QSettings defaults(home.filePath(QStringLiteral(".config/Veilstone/Veilstone.conf")),
                       QSettings::IniFormat);
    const QDateTime stamped =
        defaults.value(QStringLiteral("nudge_shown_com.microsoft.VSCode")).toDateTime();
    EXPECT_TRUE(stamped.isValid());
    EXPECT_LE(qAbs(stamped.secsTo(QDateTime::currentDateTimeUtc())), 60);

    obs.stop();
    ASSERT_TRUE(waitUntil([&] { return !QFile::exists(flag); }, 2s));
    ASSERT_TRUE(obs.start());
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(flag); }, 2s));
    testsupport::spin(1500ms);
    EXPECT_EQ(agent.output().count(kNudge), 1) << "a second recording the same day shows none";

    ASSERT_TRUE(agent.stop(SIGTERM));
    EXPECT_EQ(agent.exitCode(), 0);
}

// An editor started while a capture runs is checked two seconds after its
// launch, as any application's launch is: installed (in a folder on PATH,
// where its start shows at once) or run from elsewhere (seen at the next
// reading of the pid counter, within half a second). In pid and network
// namespaces of its own: only the test's stand-ins run, and the bridge port
// is its own.
TEST(NudgeRoadTest, AnEditorStartedDuringACaptureIsCheckedTwoSecondsAfterItsStart) {
    if (!testsupport::runInside(testsupport::privatePids(true)))
        return;
    QTemporaryDir home;
    QTemporaryDir bin;
    for (const QString& name : {QStringLiteral("code"), QStringLiteral("cursor")}) {
        ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), bin.filePath(name)));
        QFile::setPermissions(bin.filePath(name), QFile::ReadOwner | QFile::ExeOwner);
    }
    AgentProcess agent(home.path());
    agent.environment().insert(QStringLiteral("PATH"),
                               bin.path() + u':' + qEnvironmentVariable("PATH"));
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(agent.waitForOutput(QStringLiteral("WebSocket server listening"), 15s));
    FakeApplication obs(QStringLiteral("obs"));
    ASSERT_TRUE(obs.start());
    ASSERT_TRUE(waitUntil(
        [&] { return QFile::exists(home.filePath(QStringLiteral(".veilstone/recording"))); }, 2s));
    // The readings are quiet again after the capture's start, which a reading
    // saw: the first editor starts half-way between two readings (every half
    // second), a quarter of a second before the next.
    testsupport::spin(3750ms);

    // How long after its start the editor was reported, or -1.
    const auto reported = [&](const std::function<bool()>& start, const QString& name) -> qint64 {
        QElapsedTimer sinceStart;
        sinceStart.start();
        if (!start())
            return -1;
        const QString line = name + QStringLiteral(" is running without the extension");
        return agent.waitForOutput(line, 5s) ? sinceStart.elapsed() : -1;
    };
    QProcess code;
    QProcess cursor;
    FakeApplication windsurf(QStringLiteral("windsurf"));
    const auto startInstalled = [&](QProcess& process, const QString& name) {
        return [&process, &bin, name] {
            process.start(bin.filePath(name), {QStringLiteral("600")});
            return process.waitForStarted();
        };
    };
    const qint64 delays[] = {
        reported([&] { return windsurf.start(); }, QStringLiteral("Windsurf")),
        reported(startInstalled(code, QStringLiteral("code")), QStringLiteral("VS Code")),
        reported(startInstalled(cursor, QStringLiteral("cursor")), QStringLiteral("Cursor")),
    };
    for (const qint64 delay : delays) {
        EXPECT_GE(delay, 1900) << agent.output().toStdString();
        EXPECT_LE(delay, 2600) << agent.output().toStdString();
    }
    code.kill();
    cursor.kill();
    code.waitForFinished();
    cursor.waitForFinished();
    ASSERT_TRUE(agent.stop(SIGTERM));
}

} // namespace
