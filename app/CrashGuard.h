// The crash guard makes a crash visible three ways: a record in the local crash
// log, a fatal event for the crash-reporting service, and a notice to the user
// (at once for an uncaught exception, at the next launch for any run that did
// not end cleanly). A sentinel file lives from start to clean termination.
//
// Entry, first thing after the single-instance check:
//   crashguard::startCrashReporting();
//   crashguard::installEntrySteps();
// Launch, first step:        crashguard::showCrashNoticeIfNeeded();
// Termination, first step:   crashguard::removeCrashSentinel();
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace crashguard {

// The crash-reporting project's client key address.
inline constexpr char kDsn[] = "https://7c4e91d2a83f4b6e9d05c8a1f2e7b3d6@o4508219637254144.ingest."
                               "us.sentry.io/4508219641776128";

struct SentryConfig {
    // "veilstone-macos@" + version + "+" + build, read from the main bundle
    // on each call ("unknown" and "0" stand in for missing values).
    static QString releaseName();
};

// Starts crash reporting with the agent's options (DSN, environment "release",
// release name, crash handler, 5-second hang tracking, stack traces, no
// personal data, no tracing).
void startCrashReporting();

// The entry steps after crash reporting has started, in order: tests for the
// sentinel the previous run left, writes the new one, opens the crash log,
// installs the uncaught-exception handler and the handler of the six fatal
// signals. Returns whether the previous run left a sentinel.
bool installEntrySteps();

// The parts of installEntrySteps(), in its order.
bool checkAndCreateSentinel(); // true: the previous run left one
void openCrashLog();
void installExceptionHandler();
void installSignalHandlers();

// The crash notice, shown (modal) when the previous run did not end cleanly.
void showCrashNoticeIfNeeded();

// ~/.veilstone/crash_sentinel
QString sentinelPath();
// Writes "pid=<pid>" to the sentinel atomically; errors are ignored.
void createCrashSentinel();
// Deletes the sentinel; a missing file is fine.
void removeCrashSentinel();

// $XDG_STATE_HOME/Veilstone-crash.log, the user's alone (0600). Its size is
// capped: a record is appended only while it fits, at most
// kMaxCrashRecordBytes of it kept, and each start drops the oldest records to
// leave room for the run's own.
QString crashLogPath();
inline constexpr qint64 kMaxCrashLogBytes = 1024 * 1024;
inline constexpr qint64 kMaxCrashRecordBytes = 64 * 1024;
// The start's part of the cap; openCrashLog() runs it.
void trimCrashLog();
// "[" + ISO 8601 UTC time + "] " + message + "\n"
QString crashRecord(const QDateTime& time, const QString& message);
// Appends one record to the crash log and logs the message.
void writeCrashReport(const QString& message);

// The name of a signal in crash messages, e.g. "SIGSEGV (segmentation fault)",
// or "Signal " + number for signals outside the table.
QString signalName(int signalNumber);
// The crash message of an uncaught exception; a missing reason reads "unknown".
QString exceptionMessage(const QString& name, const std::optional<QString>& reason,
                         const QStringList& stack);

// What happens to an uncaught exception before the process ends: the record,
// the fatal event, and (on the main thread only) the crash alert.
void handleUncaughtException(const QString& name, const std::optional<QString>& reason,
                             const QStringList& stack);
// The modal "Veilstone Crashed" alert; "Copy & Close" puts the message on the clipboard.
void showCrashAlert(const QString& message);

// The handler of the six fatal signals. Async-signal-safe: writes the record
// and the crash report, then ends the process with the signal's default action.
void signalHandler(int signalNumber);

} // namespace crashguard
