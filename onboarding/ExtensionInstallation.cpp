#include "onboarding/ExtensionInstallation.h"

#include "editors/EditorBuilds.h"
#include "onboarding/BundleResources.h"
#include "onboarding/EditorCommandLineTools.h"
#include "onboarding/EditorSettingsAssociation.h"
#include "platform/Descriptors.h"
#include "platform/Folders.h"
#include "platform/Logging.h"
#include "platform/MainBundle.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>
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
// How often a running tool is looked at (its error output, a stop request).
constexpr int kPollMs = 50;
// How much of the tool's error output is kept for the reason.
constexpr qsizetype kErrorTailBytes = 4'096;
// How long the agent's quit waits for its installations to end.
constexpr std::chrono::seconds kEndWait{5};

// An installation in progress, for endRunningInstallations.
struct Job {
    QThread* thread = nullptr;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

QMutex jobsMutex;
QList<std::shared_ptr<Job>> jobs;

QString editorNameOf(const EditorInstallTarget& target) {
    const std::optional<editors::CatalogueRow> row = editors::catalogueRow(target.bundleId);
    return row ? row->name : target.bundleId;
}

QString quoted(const QString& text) {
    return u'"' + text + u'"';
}

// The last line of the tool's error output that says something.
QString lastLine(const QByteArray& output) {
    const QList<QByteArray> lines = output.split('\n');
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        QString text = QString::fromUtf8(*line).trimmed();
        while (text.endsWith(u'.'))
            text.chop(1); // the reason ends with its own full stop
        if (!text.isEmpty())
            return text.left(300);
    }
    return {};
}

// Kills the tool with its group (the editors' tools are scripts that start
// the editor's runtime) and reaps it.
void killToolGroup(QProcess& tool) {
    if (const qint64 pid = tool.processId(); pid > 0)
        ::kill(pid_t(-pid), SIGKILL);
    tool.kill();
    tool.waitForFinished(kReapMs);
}

QString settingsReason(const QString& settingsFile, const editorsettings::Error& error) {
    QString reason = QStringLiteral("The extension is installed, but %1 could not be updated: %2")
                         .arg(settingsFile, error.description);
    if (error.domain == QLatin1String("json"))
        reason += QStringLiteral(" (the file must be plain JSON, without comments or trailing "
                                 "commas)");
    return reason + u'.';
}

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

InstallOutcome runInstallation(const InstallRequest& request, std::chrono::milliseconds timeout,
                               const std::atomic<bool>* stop) {
    const QString command = quoted(commandName(request.target));
    // A folder of this installation's own keeps installations that run at the
    // same time off each other's copy; the copy keeps the package's name, as
    // the tools tell a package from an extension identifier by its ending.
    // The folder and the copy go when this returns, on every path.
    platform::folders::makePath(request.temporaryFolder);
    QTemporaryDir folder(
        QDir(request.temporaryFolder).filePath(QStringLiteral("veilstone-install-XXXXXX")));
    if (!folder.isValid())
        return {InstallResult::CopyFailed,
                QStringLiteral("The extension package could not be copied to %1: %2.")
                    .arg(request.temporaryFolder, folder.errorString())};
    const QString copy = folder.filePath(QLatin1String(kExtensionPackageName));
    QFile package(request.packagePath);
    if (!package.copy(copy))
        return {InstallResult::CopyFailed,
                QStringLiteral("The extension package could not be copied: %1.")
                    .arg(package.errorString())};

    QProcess tool;
    tool.setProgram(request.toolPath);
    tool.setArguments(request.toolArguments + QStringList{QStringLiteral("--install-extension"),
                                                          copy, QStringLiteral("--force")});
    // The tool's output goes to the agent's own; its error output is passed on
    // too, and its end kept for the reason of a failure.
    tool.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    // A group of its own, to be stopped with its helpers; and the open-files
    // limit the agent started with, not the one it raised for itself.
    tool.setChildProcessModifier([] {
        ::setpgid(0, 0);
        platform::descriptors::restoreSoftLimitInChild();
    });
    tool.start();
    if (!tool.waitForStarted())
        return {InstallResult::ToolDidNotStart,
                QStringLiteral("%1 could not be started: %2.").arg(command, tool.errorString())};
    tool.closeWriteChannel();

    QByteArray errorOutput;
    const auto keepErrorOutput = [&] {
        const QByteArray chunk = tool.readAllStandardError();
        if (chunk.isEmpty())
            return;
        std::fwrite(chunk.constData(), 1, size_t(chunk.size()), stderr);
        errorOutput = (errorOutput + chunk).right(kErrorTailBytes);
    };
    QElapsedTimer elapsed;
    elapsed.start();
    while (!tool.waitForFinished(kPollMs) && tool.state() != QProcess::NotRunning) {
        keepErrorOutput();
        if (stop && stop->load()) {
            killToolGroup(tool);
            return {InstallResult::Stopped,
                    QStringLiteral("Veilstone quit before the installation ended.")};
        }
        if (elapsed.elapsed() >= timeout.count()) {
            killToolGroup(tool);
            return {InstallResult::ToolTimedOut,
                    QStringLiteral("%1 did not finish within %2 seconds and was stopped.")
                        .arg(command, QString::number(double(timeout.count()) / 1000))};
        }
    }
    keepErrorOutput();
    if (tool.exitStatus() != QProcess::NormalExit)
        return {InstallResult::ToolFailed,
                QStringLiteral("%1 crashed or was killed.").arg(command)};
    if (tool.exitCode() != 0) {
        const QString last = lastLine(errorOutput);
        return {InstallResult::ToolFailed,
                QStringLiteral("%1 ended with status %2").arg(command).arg(tool.exitCode()) +
                    (last.isEmpty() ? QString() : QStringLiteral(": ") + last) + u'.'};
    }

    const QString settingsFile =
        request.settingsFile.isEmpty()
            ? editorsettings::settingsFilePath(request.target.settingsFolder)
            : request.settingsFile;
    if (const std::optional<editorsettings::Error> error =
            editorsettings::updateSettingsFile(settingsFile))
        return {InstallResult::SettingsEditFailed, settingsReason(settingsFile, *error)};
    return {InstallResult::Installed, QString()};
}

void startInstallation(const InstallRequest& request, QObject* context,
                       std::function<void(const InstallOutcome&)> done) {
    startInstallations({request}, context, std::move(done));
}

void startInstallations(const QList<InstallRequest>& requests, QObject* context,
                        std::function<void(const InstallOutcome&)> done) {
    auto outcome = std::make_shared<InstallOutcome>();
    auto job = std::make_shared<Job>();
    const std::chrono::milliseconds timeout = installTimeout();
    QThread* thread =
        QThread::create([requests, timeout, outcome, stop = job->stop, key = job.get()] {
            *outcome = InstallOutcome{InstallResult::Installed, QString()};
            // Each build gets its installation, whatever became of the others.
            for (const InstallRequest& request : requests) {
                InstallOutcome one = runInstallation(request, timeout, stop.get());
                if (one.result == InstallResult::Installed)
                    continue;
                if (requests.size() > 1 && !request.build.isEmpty())
                    one.reason = request.build + QStringLiteral(": ") + one.reason;
                if (outcome->result == InstallResult::Installed)
                    *outcome = one;
                if (one.result == InstallResult::Stopped)
                    break;
            }
            // Logged here, so that a failure is told whoever waits for the report.
            if (outcome->result != InstallResult::Installed && !requests.isEmpty())
                qCWarning(lcEditors).noquote()
                    << failureLogLine(editorNameOf(requests.first().target), outcome->reason);
            QMutexLocker lock(&jobsMutex);
            jobs.removeIf([key](const std::shared_ptr<Job>& entry) { return entry.get() == key; });
        });
    job->thread = thread;
    {
        QMutexLocker lock(&jobsMutex);
        jobs.append(job);
    }
    ++running;
    // Queued to context's thread; dropped when context is gone by then.
    QObject::connect(thread, &QThread::finished, context, [outcome, done] {
        if (done)
            done(*outcome);
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    QObject::connect(thread, &QObject::destroyed, [] { --running; });
    thread->start();
}

int runningInstallations() {
    return running;
}

void endRunningInstallations() {
    QList<std::shared_ptr<Job>> current;
    {
        QMutexLocker lock(&jobsMutex);
        current = jobs;
    }
    for (const std::shared_ptr<Job>& job : current)
        job->stop->store(true);
    // A finished thread is deleted on this thread's event loop, which does not
    // run meanwhile, so every one is still there to wait for.
    const QDeadlineTimer deadline(kEndWait);
    for (const std::shared_ptr<Job>& job : current)
        job->thread->wait(deadline);
}

std::chrono::milliseconds installTimeout() {
    return std::chrono::milliseconds(timeoutMs.load());
}

void setInstallTimeout(std::chrono::milliseconds timeout) {
    timeoutMs = timeout.count();
}

QString failureLogLine(const QString& editorName, const QString& reason) {
    return QStringLiteral("Installing the extension into %1 failed: %2").arg(editorName, reason);
}

} // namespace onboarding
