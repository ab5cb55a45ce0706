#include "onboarding/ExtensionInstallation.h"

#include "onboarding/BundleResources.h"
#include "onboarding/EditorSettingsAssociation.h"
#include "platform/MainBundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <memory>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace onboarding {
namespace {

std::atomic<int> running{0};
std::atomic<qint64> timeoutMs{120'000};

// How long a killed tool gets to be reaped.
constexpr int kReapMs = 5'000;

} // namespace

QString findExtensionPackage() {
    const platform::MainBundle& main = platform::MainBundle::current();
    const QString name = QLatin1String(kExtensionPackageName);
    QStringList candidates;
    if (const QString bundle = resourceBundlePath(); !bundle.isEmpty())
        candidates << QDir(bundle).filePath(name);
    if (main.resourcePath)
        candidates << QDir(*main.resourcePath).filePath(name);
    candidates << QDir(main.bundlePath)
                      .filePath(QStringLiteral("Veilstone_Veilstone.bundle/Resources/") + name);
    for (const QString& candidate : candidates)
        if (QFileInfo(candidate).isFile())
            return candidate;
    return {};
}

InstallResult runInstallation(const InstallRequest& request, std::chrono::milliseconds timeout) {
    // A folder of this installation's own keeps installations that run at the
    // same time off each other's copy; the copy keeps the package's name, as
    // the tools tell a package from an extension identifier by its ending.
    // The folder and the copy go when this returns, on every path.
    QTemporaryDir folder(
        QDir(request.temporaryFolder).filePath(QStringLiteral("veilstone-install-XXXXXX")));
    if (!folder.isValid())
        return InstallResult::CopyFailed;
    const QString copy = folder.filePath(QLatin1String(kExtensionPackageName));
    if (!QFile::copy(request.packagePath, copy))
        return InstallResult::CopyFailed;

    QProcess tool;
    tool.setProgram(request.toolPath);
    tool.setArguments({QStringLiteral("--install-extension"), copy, QStringLiteral("--force")});
    // The tool writes to the agent's own output; its output is not read.
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    // A group of its own, so a time-out stops the tool's helpers with it (the
    // editors' tools are scripts that start the editor's runtime).
    tool.setChildProcessModifier([] { ::setpgid(0, 0); });
    tool.start();
    if (!tool.waitForStarted())
        return InstallResult::ToolDidNotStart;
    tool.closeWriteChannel();

    if (!tool.waitForFinished(int(timeout.count())) && tool.state() != QProcess::NotRunning) {
        if (const qint64 pid = tool.processId(); pid > 0)
            ::kill(pid_t(-pid), SIGKILL);
        tool.kill();
        tool.waitForFinished(kReapMs);
        return InstallResult::ToolTimedOut;
    }
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return InstallResult::ToolFailed;

    return editorsettings::updateEditorSettings(request.target) ? InstallResult::SettingsEditFailed
                                                                : InstallResult::Installed;
}

void startInstallation(const InstallRequest& request, QObject* context,
                       std::function<void(InstallResult)> done) {
    auto result = std::make_shared<InstallResult>(InstallResult::ToolFailed);
    const std::chrono::milliseconds timeout = installTimeout();
    QThread* thread = QThread::create(
        [request, timeout, result] { *result = runInstallation(request, timeout); });
    ++running;
    // Queued to context's thread; dropped when context is gone by then.
    QObject::connect(thread, &QThread::finished, context, [result, done] {
        if (done)
            done(*result);
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    QObject::connect(thread, &QObject::destroyed, [] { --running; });
    thread->start();
}

int runningInstallations() {
    return running;
}

std::chrono::milliseconds installTimeout() {
    return std::chrono::milliseconds(timeoutMs.load());
}

void setInstallTimeout(std::chrono::milliseconds timeout) {
    timeoutMs = timeout.count();
}

} // namespace onboarding
