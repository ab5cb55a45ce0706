// A /proc tree written by a test: the files the workspace reads for each
// process, and the kernel's last allocated pid.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <chrono>

namespace testsupport {

// A process as the test writes it into its /proc tree.
struct FakeProcess {
    QByteArray comm;
    QByteArray executable;         // the exe link's target; no link when empty
    bool hiddenExecutable = false; // a link that cannot be read, as for another user's process
    quint64 startTime = 100;
    char state = 'S';
    unsigned flags = 0x400000;
    QList<QByteArray> arguments;
    qint64 threadGroup = 0; // the process a thread belongs to; 0 for a process
    QByteArray cgroup = "0::/user.slice/user-1000.slice/session-2.scope\n";
};

// A process running executable, started startTime clock ticks after boot.
FakeProcess running(const QByteArray& executable, quint64 startTime = 100);

class FakeProcTree {
public:
    QByteArray root() const { return QFile::encodeName(dir_.path()); }

    void add(qint64 pid, const FakeProcess& process);
    void remove(qint64 pid);
    // The kernel's last allocated pid, as /proc/loadavg shows it.
    void setLastPid(qint64 pid);
    // Replaces the process under a new /proc entry, as the kernel does for a new process.
    void replace(qint64 pid, const FakeProcess& process);
    void exec(qint64 pid, const QByteArray& executable);

    // A read of the process's stat file waits (a FIFO takes its place) until
    // releaseStat() writes it; releaseStat() waits for the read to begin,
    // up to the timeout. False when no read began.
    void holdStat(qint64 pid);
    bool releaseStat(qint64 pid, const FakeProcess& process, std::chrono::milliseconds timeout);

private:
    QString folder(qint64 pid) const { return dir_.filePath(QString::number(pid)); }

    QTemporaryDir dir_;
};

} // namespace testsupport
