// The open-files limit the agent raises for itself at start, and the one the
// programs it starts get back.
#include "platform/Descriptors.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr quint64 kStartingLimit = 256;

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qint64 ownSoftLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    return qint64(limit.rlim_cur);
}

// Children started after the raise, each the way some part of the process
// starts programs, run a shell that writes its soft limit to a file.
TEST(Descriptors, ChildrenGetTheSoftLimitTheProcessStartedWith) {
    if (!testsupport::raiseOpenFilesLimitFrom(kStartingLimit))
        GTEST_SKIP() << "the hard open-files limit is not above " << kStartingLimit;
    const qint64 raised = ownSoftLimit();

    QTemporaryDir dir;
    const auto script = [](const QString& out) {
        return QStringLiteral("ulimit -Sn > '%1.tmp' && mv '%1.tmp' '%1'").arg(out);
    };
    struct Start {
        const char* how;
        const char* record; // the file the child writes
        std::function<bool(const QString& command)> start;
    };
    const Start starts[] = {
        // Qt's detached start, which the desktop services use for the URL opener.
        {"QProcess::startDetached", "detached",
         [](const QString& command) {
             return QProcess::startDetached(QStringLiteral("/bin/sh"),
                                            {QStringLiteral("-c"), command});
         }},
        // Libraries that fork and exec on their own (D-Bus helpers).
        {"fork and exec", "forked",
         [](const QString& command) {
             const QByteArray line = command.toUtf8();
             const pid_t pid = ::fork();
             if (pid == 0) {
                 ::execl("/bin/sh", "sh", "-c", line.constData(), static_cast<char*>(nullptr));
                 ::_exit(127);
             }
             int status = 0;
             return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                    WEXITSTATUS(status) == 0;
         }},
    };
    for (const Start& start : starts) {
        const QString out = dir.filePath(QLatin1String(start.record));
        ASSERT_TRUE(start.start(script(out))) << start.how;
        ASSERT_TRUE(testsupport::waitUntil([&] { return QFile::exists(out); })) << start.how;
        EXPECT_EQ(readAll(out).trimmed(), QByteArray::number(kStartingLimit)) << start.how;
    }
    EXPECT_EQ(ownSoftLimit(), raised) << "the process itself keeps the raised limit";
}

} // namespace
