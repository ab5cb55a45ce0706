// Collects the lines logged under one category while it lives, from any thread.
#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

class LogCapture {
public:
    explicit LogCapture(const char* category);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Each line as "<level>: <message>", level one of info, warning, error.
    QStringList lines() const;
    qsizetype count(const QString& line) const;
    qsizetype countStartingWith(const QString& prefix) const;
    // Runs the event loop until line has been logged at least times times.
    bool waitFor(const QString& line, qsizetype times = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // The same for any line starting with prefix.
    bool waitForStart(const QString& prefix,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // Called with each captured line, on the thread that logs it. Set it
    // before anything logs.
    std::function<void(const QString& line)> onLine;

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);

    const char* category_;
    mutable QMutex mutex_;
    QStringList lines_;
    QtMessageHandler previous_;
};
