#include "tests/support/AgentProcess.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

namespace testsupport {

BridgePortLock::BridgePortLock() {
    fd_ = ::open("/tmp/veilstone-e2e.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0)
        ::flock(fd_, LOCK_EX);
}

BridgePortLock::~BridgePortLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

AgentProcess::AgentProcess(QString home)
    : home_(std::move(home))
    , environment_(QProcessEnvironment::systemEnvironment()) {

    const QString runtime = home_ + QStringLiteral("/.run");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment_.insert(QStringLiteral("HOME"), home_);
    environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "DISPLAY",
                             "WAYLAND_DISPLAY", "SENTRY_DSN"})
        environment_.remove(QString::fromLatin1(name));
    // No display: the agent picks Qt's offscreen platform itself, as on a server.
    environment_.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // Never reach real services from a test: every remote address points at a closed port.
    environment_.insert(QStringLiteral("SENTRY_DSN"),
                        QStringLiteral("http://0123456789abcdef0123456789abcdef@127.0.0.1:9/1"));
    environment_.insert(QStringLiteral("VEILSTONE_ANALYTICS_URL"),
                        QStringLiteral("http://127.0.0.1:9/"));
    environment_.insert(QStringLiteral("VEILSTONE_UPDATE_FEED_URL"),
                        QStringLiteral("http://127.0.0.1:9/appcast.xml"));
    process_.setProcessChannelMode(QProcess::MergedChannels);
}

AgentProcess::~AgentProcess() {
    if (isRunning()) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

void AgentProcess::setOpenFileLimit(quint64 soft, quint64 hard) {
    openFileLimit_ = {soft, hard};
}

bool AgentProcess::start() {
    output_.clear();
    process_.setProcessEnvironment(environment_);
    if (openFileLimit_) {
        const rlimit limit{openFileLimit_->first, openFileLimit_->second};
        process_.setChildProcessModifier([limit] { ::setrlimit(RLIMIT_NOFILE, &limit); });
    }
    if (launcher_.isEmpty()) {
        process_.setProgram(agentExecutable());
    } else {
        process_.setProgram(launcher_.first());
        process_.setArguments(launcher_.mid(1) << agentExecutable());
    }
    process_.start();
    return process_.waitForStarted(10000);
}

QString AgentProcess::output() {
    output_ += QString::fromUtf8(process_.readAll());
    return output_;
}

bool AgentProcess::waitForOutput(const QString& text, std::chrono::milliseconds timeout) {
    return waitUntil([&] { return output().contains(text); }, timeout);
}

bool AgentProcess::stop(int signal, std::chrono::milliseconds timeout) {
    if (!isRunning())
        return true;
    ::kill(pid_t(process_.processId()), signal);
    return waitForExit(timeout);
}

bool AgentProcess::waitForExit(std::chrono::milliseconds timeout) {
    const bool ended = waitUntil([&] { return !isRunning(); }, timeout);
    output();
    return ended;
}

FakeApplication::FakeApplication(const QString& executableName)
    : executable_(dir_.filePath(executableName)) {
    QFile::copy(QStringLiteral("/bin/sleep"), executable_);
    QFile::setPermissions(executable_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

FakeApplication::~FakeApplication() {
    stop();
}

bool FakeApplication::start() {
    process_.start(executable_, {QStringLiteral("600")});
    return process_.waitForStarted(5000);
}

void FakeApplication::stop() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

} // namespace testsupport
