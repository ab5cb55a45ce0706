// Runs the built agent as a user would, in a private home folder, for
// end-to-end tests. Agents share the fixed bridge port, so one agent at a time
// runs on this machine: the constructor waits for a machine-wide lock.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace testsupport {

// The machine-wide lock every test that runs the agent or holds its bridge
// port takes: the port is one for the whole machine.
class BridgePortLock {
public:
    BridgePortLock();
    ~BridgePortLock();
    BridgePortLock(const BridgePortLock&) = delete;
    BridgePortLock& operator=(const BridgePortLock&) = delete;

private:
    int fd_ = -1;
};

class AgentProcess {
public:
    // home: the folder used as HOME (kept between runs by the caller).
    explicit AgentProcess(QString home);
    ~AgentProcess();
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    // Extra environment for the next start (e.g. SENTRY_DSN).
    QProcessEnvironment& environment() { return environment_; }
    // The open-files limits the next start begins with (else this process's).
    void setOpenFileLimit(quint64 soft, quint64 hard);
    // Starts the agent through this command (in namespaces of its own, say),
    // the agent's path appended; the command execs it, so pid() is the agent's.
    void setLauncher(QStringList command) { launcher_ = std::move(command); }

    bool start();
    // Waits until the agent's combined output contains text.
    bool waitForOutput(const QString& text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Sends a signal and waits for the process to end; returns false on timeout.
    bool stop(int signal, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool waitForExit(std::chrono::milliseconds timeout);

    QString output();
    int exitCode() const { return process_.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return process_.exitStatus(); }
    qint64 pid() const { return process_.processId(); }
    bool isRunning() const { return process_.state() != QProcess::NotRunning; }

private:
    QString home_;
    QProcessEnvironment environment_;
    QProcess process_;
    std::optional<std::pair<quint64, quint64>> openFileLimit_;
    QStringList launcher_;
    QString output_;
    BridgePortLock lock_;
};

// A stand-in for a capture or editor application: a copy of /bin/sleep run
// under the given executable name, so /proc shows that name.
class FakeApplication {
public:
    explicit FakeApplication(const QString& executableName);
    ~FakeApplication();
    bool start();
    void stop();
    qint64 pid() const { return process_.processId(); }

private:
    QTemporaryDir dir_;
    QString executable_;
    QProcess process_;
};

} // namespace testsupport
