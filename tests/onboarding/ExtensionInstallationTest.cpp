#include "onboarding/ExtensionInstallation.h"
#include "tests/onboarding/InstallTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtPrinting.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <memory>

using namespace std::chrono_literals;
using installtest::readAll;
using installtest::writeFile;
using onboarding::InstallResult;

namespace {

const QString kKey = QString::fromUtf8(editorsettings::kAssociationsKey);

class ExtensionInstall : public installtest::InstallSandbox {
protected:
    onboarding::InstallRequest request(const EditorInstallTarget& target, const QString& tool) {
        return {packagePath(), tool, target, temp.path()};
    }

    const EditorInstallTarget vsCode = *EditorInstallTarget::at(0);
    const EditorInstallTarget cursor = *EditorInstallTarget::at(1);
};

// True when no process has that id any more, or it is only waiting to be reaped.
bool isGone(qint64 pid) {
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.isEmpty())
        return true;
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && stat.mid(close + 2, 1) == "Z";
}

TEST_F(ExtensionInstall, SuccessHandsTheToolACopyOfThePackageThenEditsTheSettings) {
    const QString tool = installEditor(vsCode, checksPackage());
    writeFile(settingsOf(vsCode), R"({"editor.fontSize": 14})");

    const onboarding::InstallOutcome outcome =
        onboarding::runInstallation(request(vsCode, tool), 10s);
    EXPECT_EQ(outcome.result, InstallResult::Installed);
    EXPECT_EQ(outcome.reason, QString());

    const QStringList arguments = argumentsOf(tool);
    ASSERT_EQ(arguments.size(), 3);
    EXPECT_EQ(arguments[0], QStringLiteral("--install-extension"));
    EXPECT_EQ(arguments[2], QStringLiteral("--force"));
    // A copy in the temporary folder, not the package itself; gone afterwards.
    EXPECT_TRUE(arguments[1].startsWith(temp.path() + u'/')) << arguments[1].toStdString();
    EXPECT_TRUE(arguments[1].endsWith(QStringLiteral("/veilstone.vsix")));
    EXPECT_FALSE(QFileInfo::exists(arguments[1]));
    EXPECT_TRUE(tempEntries().isEmpty()) << tempEntries().join(u' ').toStdString();
    EXPECT_EQ(readAll(packagePath()), kPackageBytes);

    const QJsonObject settings = QJsonDocument::fromJson(readAll(settingsOf(vsCode))).object();
    EXPECT_EQ(settings.value(QStringLiteral("editor.fontSize")).toInt(), 14);
    EXPECT_EQ(settings.value(kKey).toObject().size(), editorsettings::associations().size());
}

// The agent raises its own open-files limit; the editors' tools (and flatpak)
// get the one it started with, as many of them still use select().
TEST_F(ExtensionInstall, TheToolGetsTheOpenFilesLimitTheAgentStartedWith) {
    if (!testsupport::raiseOpenFilesLimitFrom(256))
        GTEST_SKIP() << "the hard open-files limit is not above 256";
    const QString limitRecord = toolDir.filePath(QStringLiteral("limit"));
    const QString tool =
        installEditor(vsCode, "ulimit -Sn > '" + limitRecord.toUtf8() + "'\nexit 1");

    onboarding::runInstallation(request(vsCode, tool), 10s);
    EXPECT_EQ(readAll(limitRecord).trimmed(), QByteArray("256"));
}

TEST_F(ExtensionInstall, EveryFailureIsReportedWithItsReasonAndLeavesNoCopyBehind) {
    struct Case {
        const char* what;
        QByteArray toolBody; // empty: the tool file is not executable
        bool removePackage;
        QByteArray settingsBefore; // empty: no settings file
        InstallResult expected;
        bool toolRuns;
        QString reason; // a pattern; %S stands for the settings file
    };
    const Case cases[] = {
        {"tool exits 1",
         "echo 'Installing...' >&2\necho 'Failed: no space left' >&2\nexit 1",
         false,
         {},
         InstallResult::ToolFailed,
         true,
         R"(^"code" ended with status 1: Failed: no space left\.$)"},
        {"tool exits 3 silently",
         "exit 3",
         false,
         {},
         InstallResult::ToolFailed,
         true,
         R"(^"code" ended with status 3\.$)"},
        {"tool killed by a signal",
         "kill -9 $$",
         false,
         {},
         InstallResult::ToolFailed,
         true,
         R"(^"code" crashed or was killed\.$)"},
        {"tool cannot start",
         {},
         false,
         {},
         InstallResult::ToolDidNotStart,
         false,
         R"(^"code" could not be started: .+\.$)"},
        {"package gone before the copy",
         "exit 0",
         true,
         {},
         InstallResult::CopyFailed,
         false,
         R"(^The extension package could not be copied: .+\.$)"},
        {"settings with a comment", "exit 0", false, "// mine\n{}\n",
         InstallResult::SettingsEditFailed, true,
         R"(^The extension is installed, but %S could not be updated: .+ at offset \d+ \(the file )"
         R"(must be plain JSON, without comments or trailing commas\)\.$)"},
        {"settings with a trailing comma", "exit 0", false, "{\"a\": 1,}",
         InstallResult::SettingsEditFailed, true,
         R"(^The extension is installed, .+ at offset 9 )"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(settingsOf(vsCode));
        if (!c.settingsBefore.isEmpty())
            writeFile(settingsOf(vsCode), c.settingsBefore);
        if (c.removePackage)
            QFile::remove(packagePath());
        QString tool = writeTool(QStringLiteral("code"), c.toolBody);
        QFile::remove(tool + QStringLiteral(".args"));
        if (c.toolBody.isEmpty())
            QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        const onboarding::InstallOutcome outcome =
            onboarding::runInstallation(request(vsCode, tool), 10s);
        EXPECT_EQ(outcome.result, c.expected);
        const QString pattern = QString(c.reason).replace(
            QStringLiteral("%S"), QRegularExpression::escape(settingsOf(vsCode)));
        EXPECT_TRUE(QRegularExpression(pattern).match(outcome.reason).hasMatch())
            << outcome.reason.toStdString();
        EXPECT_EQ(!argumentsOf(tool).isEmpty(), c.toolRuns);
        EXPECT_TRUE(tempEntries().isEmpty()) << tempEntries().join(u' ').toStdString();
        // The settings file is never created, and one it cannot read stays as it was.
        if (c.settingsBefore.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(settingsOf(vsCode)));
        } else {
            EXPECT_EQ(readAll(settingsOf(vsCode)), c.settingsBefore);
        }
        writeFile(packagePath(), kPackageBytes);
    }
}

TEST_F(ExtensionInstall, ToolThatHangsIsStoppedWithItsHelpers) {
    // The tool starts a helper, as the editors' tools start the editor's runtime.
    const QString childRecord = toolDir.filePath(QStringLiteral("child.pid"));
    const QString tool =
        installEditor(vsCode, "sleep 60 &\necho $! > '" + childRecord.toUtf8() + "'\nwait");

    QElapsedTimer elapsed;
    elapsed.start();
    const onboarding::InstallOutcome outcome =
        onboarding::runInstallation(request(vsCode, tool), 300ms);
    EXPECT_EQ(outcome.result, InstallResult::ToolTimedOut);
    EXPECT_EQ(outcome.reason, R"("code" did not finish within 0.3 seconds and was stopped.)");
    EXPECT_LT(elapsed.elapsed(), 10'000);

    const qint64 helper = readAll(childRecord).trimmed().toLongLong();
    ASSERT_GT(helper, 0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return isGone(helper); }, 5s));
    EXPECT_TRUE(tempEntries().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(settingsOf(vsCode)));
}

TEST_F(ExtensionInstall, QuitEndsARunningInstallationWithItsHelpersAndCopy) {
    const QString childRecord = toolDir.filePath(QStringLiteral("child.pid"));
    const QString tool =
        installEditor(vsCode, "sleep 60 &\necho $! > '" + childRecord.toUtf8() + "'\nwait");
    LogCapture log("com.tallowbrooker.veilstone.editors");
    QObject context;
    std::optional<onboarding::InstallOutcome> outcome;
    onboarding::startInstallation(
        request(vsCode, tool), &context,
        [&](const onboarding::InstallOutcome& ended) { outcome = ended; });
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return readAll(childRecord).trimmed().toLongLong() > 0; }, 10s));
    const qint64 helper = readAll(childRecord).trimmed().toLongLong();
    EXPECT_FALSE(tempEntries().isEmpty()); // the package copy, while the tool runs

    QElapsedTimer elapsed;
    elapsed.start();
    onboarding::endRunningInstallations();
    EXPECT_LT(elapsed.elapsed(), 10'000);
    // Over by the time it returns: the copy is gone, the tool's group killed.
    EXPECT_TRUE(tempEntries().isEmpty()) << tempEntries().join(u' ').toStdString();
    EXPECT_TRUE(testsupport::waitUntil([&] { return isGone(helper); }, 5s));
    EXPECT_FALSE(QFileInfo::exists(settingsOf(vsCode)));
    ASSERT_TRUE(testsupport::waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->result, InstallResult::Stopped);
    EXPECT_EQ(log.lines(), QStringList{"warning: Installing the extension into VS Code failed: "
                                       "Veilstone quit before the installation ended."});
}

TEST_F(ExtensionInstall, InstallationsAtTheSameTimeKeepTheirPackagesApart) {
    // Each tool still finds its package intact after the other has finished.
    const QByteArray body = "sleep 0.4\n" + checksPackage();
    const QString codeTool = installEditor(vsCode, body);
    const QString cursorTool = installEditor(cursor, "sleep 0.1\n" + checksPackage());

    QObject context;
    QList<InstallResult> results;
    onboarding::startInstallation(
        request(vsCode, codeTool), &context,
        [&](const onboarding::InstallOutcome& outcome) { results << outcome.result; });
    onboarding::startInstallation(
        request(cursor, cursorTool), &context,
        [&](const onboarding::InstallOutcome& outcome) { results << outcome.result; });
    EXPECT_EQ(onboarding::runningInstallations(), 2);
    ASSERT_TRUE(testsupport::waitUntil([&] { return results.size() == 2; }, 10s));
    EXPECT_EQ(results, (QList<InstallResult>{InstallResult::Installed, InstallResult::Installed}));
    EXPECT_NE(argumentsOf(codeTool).value(1), argumentsOf(cursorTool).value(1));
    EXPECT_TRUE(tempEntries().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(settingsOf(vsCode)));
    EXPECT_TRUE(QFileInfo::exists(settingsOf(cursor)));
}

TEST_F(ExtensionInstall, ReportIsDroppedWhenItsReceiverIsGone) {
    const QString tool = installEditor(vsCode, "sleep 0.2");
    auto context = std::make_unique<QObject>();
    bool reported = false;
    onboarding::startInstallation(request(vsCode, tool), context.get(),
                                  [&](const onboarding::InstallOutcome&) { reported = true; });
    context.reset();
    ASSERT_TRUE(
        testsupport::waitUntil([] { return onboarding::runningInstallations() == 0; }, 10s));
    testsupport::spin(20ms);
    EXPECT_FALSE(reported);
    // The job itself ran to its end.
    EXPECT_TRUE(QFileInfo::exists(settingsOf(vsCode)));
}

TEST_F(ExtensionInstall, PackageIsLookedForInTheBundleThenBesideTheProgram) {
    const QString besideProgram =
        program.filePath(QStringLiteral("Veilstone_Veilstone.bundle/Resources/veilstone.vsix"));
    writeFile(besideProgram, kPackageBytes);
    EXPECT_EQ(onboarding::findExtensionPackage(), packagePath());
    QFile::remove(packagePath());
    EXPECT_EQ(onboarding::findExtensionPackage(), besideProgram);
    QFile::remove(besideProgram);
    EXPECT_EQ(onboarding::findExtensionPackage(), QString());
}

TEST_F(ExtensionInstall, ToolIsFoundOnPathThenInTheUsualFolders) {
    onboarding::setCommandLineToolLocator({});
    // A command no system has, so only the test's folders can hold it.
    const EditorInstallTarget target{
        QStringLiteral("org.example.editor"),
        QStringLiteral("Contents/Resources/app/bin/veilstone-test-cli"), QStringLiteral("Example")};
    QTemporaryDir plain, executable;
    writeFile(plain.filePath(QStringLiteral("veilstone-test-cli")), "#!/bin/sh\n");
    const QString onPath = executable.filePath(QStringLiteral("veilstone-test-cli"));
    writeFile(onPath, "#!/bin/sh\n");
    QFile::setPermissions(onPath, QFile::permissions(onPath) | QFileDevice::ExeOwner);
    const QString inHome = home.file(QStringLiteral(".local/bin/veilstone-test-cli"));
    writeFile(inHome, "#!/bin/sh\n");
    QFile::setPermissions(inHome, QFile::permissions(inHome) | QFileDevice::ExeOwner);

    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", (plain.path() + u':' + executable.path()).toUtf8());
    EXPECT_EQ(onboarding::findCommandLineTool(target), onPath); // not the plain file
    qputenv("PATH", plain.path().toUtf8());
    EXPECT_EQ(onboarding::findCommandLineTool(target), inHome);
    QFile::remove(inHome);
    EXPECT_EQ(onboarding::findCommandLineTool(target), QString());
    qputenv("PATH", savedPath);

    // The catalogue's tools are the editors' own commands.
    QStringList commands;
    for (qsizetype index = 0; index < 4; ++index)
        commands << onboarding::commandName(*EditorInstallTarget::at(index));
    EXPECT_EQ(commands, (QStringList{"code", "cursor", "windsurf", "antigravity"}));
}

} // namespace
