// Installs the editor extension's package into one editor: copies the package
// into a folder of its own under the temporary folder, runs the editor's
// command-line tool on it ("--install-extension <package> --force") with a
// time limit, and on success registers the extension's custom editors in the
// editor's settings. Each installation runs on a thread of its own and
// reports once, on the thread of the object it reports to.
#pragma once

#include "editors/EditorCatalogue.h"

#include <QObject>
#include <QString>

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
    QString toolPath;
    EditorInstallTarget target;
    QString temporaryFolder; // where the package copy is made
};

enum class InstallResult {
    Installed,
    CopyFailed,         // the package could not be copied
    ToolDidNotStart,    // the tool could not be started
    ToolFailed,         // the tool exited with a status other than 0, or crashed
    ToolTimedOut,       // the tool ran past the time limit and was stopped
    SettingsEditFailed, // the tool installed the package; the settings edit failed
};

// The whole installation on the calling thread. The tool runs in a process
// group of its own, which is killed when it runs longer than timeout. The
// package copy is removed before this returns.
InstallResult runInstallation(const InstallRequest& request, std::chrono::milliseconds timeout);

// Runs the installation on a new thread. done runs on context's thread when
// it ends, unless context is gone by then.
void startInstallation(const InstallRequest& request, QObject* context,
                       std::function<void(InstallResult)> done);

// Installations started and not yet ended.
int runningInstallations();

// How long the tool may run (two minutes unless changed).
std::chrono::milliseconds installTimeout();
void setInstallTimeout(std::chrono::milliseconds timeout);

} // namespace onboarding
