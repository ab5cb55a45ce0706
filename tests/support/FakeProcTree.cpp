#include "tests/support/FakeProcTree.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {
namespace {

QByteArray statText(qint64 pid, const FakeProcess& process) {
    return QByteArray::number(pid) + " (" + process.comm + ") " + process.state + " 1 1 1 0 -1 " +
           QByteArray::number(process.flags) + " 0 0 0 0 0 0 0 0 20 0 1 0 " +
           QByteArray::number(process.startTime) + " 0 0\n";
}

void write(const QString& folder, qint64 pid, const FakeProcess& process) {
    QDir().mkpath(folder);
    const auto put = [&](const char* name, const QByteArray& content) {
        QFile file(folder + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    };
    put("stat", statText(pid, process));
    QByteArray cmdline;
    for (const QByteArray& argument : process.arguments)
        cmdline += argument + '\0';
    put("cmdline", cmdline);
    put("cgroup", process.cgroup);
    put("status", "Name:\t" + process.comm + "\nUmask:\t0022\nState:\t" + process.state +
                      " (sleeping)\nTgid:\t" +
                      QByteArray::number(process.threadGroup ? process.threadGroup : pid) +
                      "\nNgid:\t0\nPid:\t" + QByteArray::number(pid) + "\n");
    if (process.hiddenExecutable)
        put("exe", {}); // not a link: reading it fails, but not because it is missing
    else if (!process.executable.isEmpty())
        QFile::link(QFile::decodeName(process.executable), folder + QStringLiteral("/exe"));
}

} // namespace

FakeProcess running(const QByteArray& executable, quint64 startTime) {
    FakeProcess process;
    process.executable = executable;
    process.comm = executable.mid(executable.lastIndexOf('/') + 1).left(15);
    process.startTime = startTime;
    process.arguments = {executable};
    return process;
}

void FakeProcTree::add(qint64 pid, const FakeProcess& process) {
    write(folder(pid), pid, process);
}

void FakeProcTree::remove(qint64 pid) {
    QDir(folder(pid)).removeRecursively();
}

void FakeProcTree::setLastPid(qint64 pid) {
    QFile file(dir_.filePath(QStringLiteral("loadavg")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("0.41 0.37 0.30 2/231 " + QByteArray::number(pid) + "\n");
}

void FakeProcTree::replace(qint64 pid, const FakeProcess& process) {
    const QString fresh = folder(pid) + QStringLiteral(".new");
    write(fresh, pid, process);
    remove(pid);
    QDir().rename(fresh, folder(pid));
}

void FakeProcTree::exec(qint64 pid, const QByteArray& executable) {
    const QString link = folder(pid) + QStringLiteral("/exe");
    QFile::remove(link);
    QFile::link(QFile::decodeName(executable), link);
}

void FakeProcTree::holdStat(qint64 pid) {
    const QByteArray stat = QFile::encodeName(folder(pid) + QStringLiteral("/stat"));
    ::unlink(stat.constData());
    ASSERT_EQ(::mkfifo(stat.constData(), 0600), 0);
}

bool FakeProcTree::releaseStat(qint64 pid, const FakeProcess& process,
                               std::chrono::milliseconds timeout) {
    const QByteArray stat = QFile::encodeName(folder(pid) + QStringLiteral("/stat"));
    QElapsedTimer clock;
    clock.start();
    // Without a reader a FIFO refuses a writer that will not wait (ENXIO).
    int fd = -1;
    while ((fd = ::open(stat.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
           errno == ENXIO && clock.elapsed() < timeout.count())
        QThread::msleep(5);
    if (fd < 0)
        return false;
    const QByteArray text = statText(pid, process);
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return written;
}

} // namespace testsupport
