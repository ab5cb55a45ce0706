#include "tests/support/TestSupport.h"

#include "platform/Descriptors.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

#include <sys/resource.h>

namespace testsupport {
namespace {

void restore(const char* name, const QByteArray& value) {
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value);
}

} // namespace

TempHome::TempHome()
    : savedHome_(qgetenv("HOME"))
    , savedConfig_(qgetenv("XDG_CONFIG_HOME"))
    , savedState_(qgetenv("XDG_STATE_HOME"))
    , savedCache_(qgetenv("XDG_CACHE_HOME")) {
    qputenv("HOME", dir_.path().toUtf8());
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_STATE_HOME");
    qunsetenv("XDG_CACHE_HOME");
}

TempHome::~TempHome() {
    restore("HOME", savedHome_);
    restore("XDG_CONFIG_HOME", savedConfig_);
    restore("XDG_STATE_HOME", savedState_);
    restore("XDG_CACHE_HOME", savedCache_);
}

bool waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    while (!predicate()) {
        if (deadline.hasExpired())
            return predicate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void spin(std::chrono::milliseconds duration) {
    QDeadlineTimer deadline(duration);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

bool raiseOpenFilesLimitFrom(quint64 soft) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max <= soft)
        return false;
    limit.rlim_cur = soft;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0 &&
           platform::descriptors::raiseSoftLimit() > qint64(soft);
}

QString agentExecutable() {
    return qEnvironmentVariable("VEILSTONE_EXECUTABLE", QStringLiteral(VEILSTONE_AGENT_PATH));
}

void endProcess(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace testsupport
