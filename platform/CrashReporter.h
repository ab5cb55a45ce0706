// Client of the crash-reporting service. Events are stored on disk as
// envelopes first, then sent over HTTPS on a thread of their own; what cannot
// be sent stays for a later start (at most 30 envelopes, oldest dropped). A
// fatal signal leaves its report on disk from inside the signal handler, and
// the next start sends it. Caught errors reported through platform::errors
// reach the service as error events. No personal data is sent: no user, no
// host name, no paths of the user's home.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <functional>

namespace platform {

struct CrashReporterOptions {
    // Client key address of the project, e.g. https://<key>@<host>/<project>.
    // The environment variable SENTRY_DSN replaces it; set but empty turns
    // reporting off. Plain http is accepted only for a loopback host.
    QString dsn;
    QString environment;
    QString releaseName;
    bool enableCrashHandler = true;      // fatal signals leave a report on disk
    bool enableAppHangTracking = true;   // the main loop blocked too long is reported
    double appHangTimeoutInterval = 2.0; // seconds
    bool attachStacktrace = true;        // events carry the capturing thread's stack
    bool sendDefaultPii = false;         // nothing personal is ever sent
    double tracesSampleRate = 0.0;       // no performance tracing is done
};

struct CrashEvent {
    enum class Level { Info, Warning, Error, Fatal };
    Level level = Level::Error;
    QString message;        // formatted message; empty for none
    QString exceptionType;  // empty: the event has no exception entry
    QString exceptionValue; // text of the exception
    QString mechanism;      // how it was caught, e.g. "signalhandler"
    bool handled = true;
    QVariantMap extra;       // free-form values shown with the event
    QStringList stackFrames; // backtrace symbol lines, innermost first
};

class CrashReporter {
public:
    // Starts reporting with the options the configure step sets. Sends what
    // earlier runs left behind once the application object exists; never waits
    // on the network. A second start replaces the first.
    static void start(const std::function<void(CrashReporterOptions&)>& configure);
    static bool isEnabled();
    // Stores the event and sends it; returns its identifier (32 hexadecimal
    // digits), or an empty text when reporting is off. Any thread.
    static QString capture(const CrashEvent& event);
    // An error event for a caught error: the domain as its type, the
    // description as its value. Any thread.
    static QString captureError(const QString& domain, const QString& description);
    // Waits until every event captured so far has been tried once; false on
    // timeout. Unsent events stay on disk.
    static bool flush(std::chrono::milliseconds timeout);
    // Leaves a report of a fatal signal on disk for the next start. Safe to
    // call inside a signal handler; writes at most once per process. The
    // description (may be null) becomes the exception's text.
    static void recordFatalSignal(int signalNumber, const char* description, void* const* frames,
                                  int frameCount);
    // Stops the sender and the hang watchdog and forgets the configuration.
    static void close();

    // The folder where envelopes wait to be sent: $XDG_CACHE_HOME/veilstone/crash-reports.
    static QString outboxFolder();
    // Symbol lines of the calling thread's stack, innermost first, without the
    // given number of innermost frames (and without this function's own).
    static QStringList currentStack(int skipFrames = 0);
};

} // namespace platform
