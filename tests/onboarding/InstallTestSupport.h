// A sandbox for installation tests: a private home and temporary folder, a
// resource bundle holding a stand-in package, a program folder with nothing
// in it, fake installed applications, and editor tools written as small shell
// scripts that record how they were run.
#pragma once

#include "onboarding/BundleResources.h"
#include "onboarding/EditorCommandLineTools.h"
#include "onboarding/EditorSettingsAssociation.h"
#include "onboarding/ExtensionInstallation.h"
#include "platform/InstalledApplications.h"
#include "platform/MainBundle.h"
#include "platform/fakes/FakeInstalledApplications.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

namespace installtest {

inline QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

class InstallSandbox : public ::testing::Test {
protected:
    void SetUp() override {
        savedTmp_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", temp.path().toUtf8());
        // Flatpak installations of the test's own, empty unless a test fills them.
        qputenv("FLATPAK_USER_DIR", flatpaks.filePath(QStringLiteral("user")).toUtf8());
        qputenv("FLATPAK_SYSTEM_DIR", flatpaks.filePath(QStringLiteral("system")).toUtf8());
        const QString bundlePath = bundle.path();
        onboarding::setResourceBundleLocator([bundlePath] { return bundlePath; });
        platform::MainBundle::overrideForTesting(
            platform::MainBundle{program.path(), std::nullopt, QStringLiteral("1.0.0"), "1"});
        platform::InstalledApplications::setShared(&applications);
        onboarding::setCommandLineToolLocator(
            [this](const EditorInstallTarget& target) { return tools.value(target.bundleId); });
        writeFile(packagePath(), kPackageBytes);
    }

    void TearDown() override {
        // Every job ends (and lets go of its thread) before the sandbox goes.
        EXPECT_TRUE(testsupport::waitUntil([] { return onboarding::runningInstallations() == 0; },
                                           std::chrono::seconds(20)));
        onboarding::setInstallTimeout(std::chrono::minutes(2));
        onboarding::setCommandLineToolLocator({});
        platform::InstalledApplications::setShared(nullptr);
        platform::MainBundle::overrideForTesting(std::nullopt);
        onboarding::setResourceBundleLocator({});
        if (savedTmp_.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTmp_);
        qunsetenv("FLATPAK_USER_DIR");
        qunsetenv("FLATPAK_SYSTEM_DIR");
    }

    QString packagePath() const { return bundle.filePath(QStringLiteral("veilstone.vsix")); }

    // An executable shell script in the tools folder. Its body sees $RECORD, a
    // file of its own into which it writes its arguments, one a line.
    QString writeTool(const QString& name, const QByteArray& body) {
        const QString path = toolDir.filePath(name);
        const QString record = toolDir.filePath(name + QStringLiteral(".args"));
        writeFile(path, "#!/bin/sh\nRECORD='" + record.toUtf8() +
                            "'\nprintf '%s\\n' \"$@\" > \"$RECORD\"\n" + body + "\n");
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
        return path;
    }

    // The arguments a tool was last run with; empty when it never ran.
    QStringList argumentsOf(const QString& toolPath) const {
        const QByteArray text = readAll(toolPath + QStringLiteral(".args"));
        if (text.isEmpty())
            return {};
        return QString::fromUtf8(text).split(u'\n', Qt::SkipEmptyParts);
    }

    // The editor present with a tool that runs body.
    QString installEditor(const EditorInstallTarget& target, const QByteArray& body) {
        applications.installed.insert(target.bundleId, QIcon());
        const QString tool = writeTool(onboarding::commandName(target), body);
        tools.insert(target.bundleId, tool);
        return tool;
    }

    QStringList tempEntries() const {
        return QDir(temp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    static QString settingsOf(const EditorInstallTarget& target) {
        return editorsettings::settingsFilePath(target.settingsFolder);
    }

    // A tool body that fails unless it was handed a faithful copy of the package.
    QByteArray checksPackage() const {
        return "[ \"$1\" = --install-extension ] && cmp -s \"$2\" '" + packagePath().toUtf8() +
               "' || exit 9";
    }

    inline static const QByteArray kPackageBytes = "PK\x03\x04 stand-in extension package";

    testsupport::TempHome home;
    QTemporaryDir temp;    // the system temporary folder during the test
    QTemporaryDir bundle;  // the resource bundle
    QTemporaryDir program; // the program's folder: no resources
    QTemporaryDir toolDir;
    QTemporaryDir flatpaks; // FLATPAK_USER_DIR and FLATPAK_SYSTEM_DIR below it
    platform::FakeInstalledApplications applications;
    QMap<QString, QString> tools; // bundle identifier -> tool path

private:
    QByteArray savedTmp_;
};

} // namespace installtest
