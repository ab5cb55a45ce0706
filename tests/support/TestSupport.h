// Shared helpers for the tests: a private home folder and waiting on the event loop.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <functional>

namespace testsupport {

// Points HOME and the XDG folders at a fresh temporary folder for its lifetime.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    QString path() const { return dir_.path(); }
    QString file(const QString& relative) const { return dir_.filePath(relative); }

private:
    QTemporaryDir dir_;
    QByteArray savedHome_, savedConfig_, savedState_, savedCache_;
};

// Runs the event loop until predicate is true or timeout passes; returns the predicate.
bool waitUntil(const std::function<bool()>& predicate,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Runs the event loop for the given time.
void spin(std::chrono::milliseconds duration);

// Lowers this process's soft open-files limit to soft, then raises it to the
// hard limit as the agent does at its start. False when the hard limit is not
// above soft, so a child's limit could not tell the two apart.
bool raiseOpenFilesLimitFrom(quint64 soft);

// Absolute path of the built agent (VEILSTONE_EXECUTABLE overrides it).
QString agentExecutable();

// Asks a program to end (SIGTERM) and kills it if it has not within 5 s.
void endProcess(QProcess& process);

} // namespace testsupport
