// The nudge as a user meets it: an editor without the extension is running
// when a capture starts; one panel appears half a second later, and no second
// one the same day.
#include "tests/support/AgentProcess.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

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

} // namespace
