// Installs the editor extension's package into one editor: copies the package
// into a folder of its own under a temporary folder, runs the editor's
// command-line tool on it ("--install-extension <package> --force") with a
// time limit, and on success registers the extension's custom editors in the
// editor's settings. Each installation runs on a thread of its own and
// reports once, on the thread of the object it reports to; a failure comes
// with its reason in words for the user, and is logged with the editor's name.
#pragma once

#include "editors/EditorCatalogue.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>

namespace onboarding {

// The extension package shipped in the resource bundle.
inline constexpr char kExtensionPackageName[] = "veilstone.vsix";

// The package: the first file of the resource bundle's "veilstone.vsix", the
// program's resource folder's, and "Veilstone_Veilstone.bundle/Resources/"
// beside the program; empty when there is none.
QString findExtensionPackage();

struct InstallRequest {
    QString packagePath;
    QString toolPath; // the program run
    EditorInstallTarget target;
    QString temporaryFolder; // where the package copy is made
    // Arguments put before "--install-extension" (for a tool run in a Flatpak
    // sandbox: "run", "--command=code", the application ID).
    QStringList toolArguments = {};
    // The settings file to edit; empty for the one of the editor's own package.
    QString settingsFile = {};
    // Which build of the editor this installs into ("Flatpak build"), named
    // in a failure's reason when an editor has several.
    QString build = {};
};

enum class InstallResult {
    Installed,
    CopyFailed,         // the package could not be copied
    ToolDidNotStart,    // the tool could not be started
    ToolFailed,         // the tool exited with a status other than 0, or crashed
    ToolTimedOut,       // the tool ran past the time limit and was stopped
    SettingsEditFailed, // the tool installed the package; the settings edit failed
    Stopped,            // ended by endRunningInstallations (the agent quits)
};

struct InstallOutcome {
    InstallResult result = InstallResult::ToolFailed;
    // Empty on success; otherwise what went wrong, a sentence for the user
    // (the tool's exit status and last error line, the settings file's parse
    // error with its offset, ...).
    QString reason;
};

// The whole installation on the calling thread. The tool runs in a process
// group of its own, which is killed when it runs longer than timeout or when
// *stop turns true. The package copy is removed before this returns. The
// tool's output goes to the agent's own; its error output is also kept for
// the reason.
InstallOutcome runInstallation(const InstallRequest& request, std::chrono::milliseconds timeout,
                               const std::atomic<bool>* stop = nullptr);

// Runs the installation on a new thread. A failure is logged with the
// editor's name and reason; done runs on context's thread when it ends,
// unless context is gone by then.
void startInstallation(const InstallRequest& request, QObject* context,
                       std::function<void(const InstallOutcome&)> done);
// The same for the builds of one editor, one after the other on one thread:
// installed when every one is; otherwise the first failure, its reason led by
// the build's name when there are several ("Flatpak build: ...").
void startInstallations(const QList<InstallRequest>& requests, QObject* context,
                        std::function<void(const InstallOutcome&)> done);

// Installations started and not yet ended.
int runningInstallations();

// Stops every running installation (its tool's process group is killed, its
// package copy removed) and waits for them to end, at most a few seconds.
// For the agent's quit; main thread.
void endRunningInstallations();

// How long the tool may run (two minutes unless changed).
std::chrono::milliseconds installTimeout();
void setInstallTimeout(std::chrono::milliseconds timeout);

// The sentence a failure is logged with: "Installing the extension into
// <editor> failed: <reason>".
QString failureLogLine(const QString& editorName, const QString& reason);

} // namespace onboarding
