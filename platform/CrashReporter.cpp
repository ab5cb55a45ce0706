#include "platform/CrashReporter.h"

#include "platform/ErrorReporting.h"
#include "platform/Folders.h"
#include "platform/Logging.h"
#include "platform/SignalSafe.h"
#include "platform/crashreport/Dsn.h"
#include "platform/crashreport/Envelope.h"
#include "platform/crashreport/FatalSignalRecord.h"
#include "platform/crashreport/HangWatchdog.h"
#include "platform/crashreport/Outbox.h"
#include "platform/crashreport/Transport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <csignal>
#include <cstdlib>
#include <execinfo.h>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace platform {
namespace {

using namespace crashreport;

constexpr int kFatalSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
constexpr int kMaxFrames = 128;
const QString kFatalSignalSuffix = QStringLiteral(".crash");

struct Reporter {
    CrashReporterOptions options;
    Dsn dsn;
    EventContext context;
    Outbox outbox;
    std::shared_ptr<Transport> transport;
    std::unique_ptr<HangWatchdog> watchdog;
};

std::mutex mutex;
std::unique_ptr<Reporter> reporter;

// Used while no other handler has been put in front of ours.
void onFatalSignal(int signalNumber) {
    void* frames[kMaxFrames] = {};
    const int count = ::backtrace(frames, kMaxFrames);
    CrashReporter::recordFatalSignal(signalNumber, nullptr, frames, count);
    signalsafe::endWithSignal(signalNumber);
}

void removeFatalSignalHandlers() {
    for (int number : kFatalSignals) {
        struct sigaction current {};
        if (::sigaction(number, nullptr, &current) == 0 && current.sa_handler == onFatalSignal)
            ::signal(number, SIG_DFL);
    }
}

// Turns the reports fatal signals left in earlier runs into envelopes.
void adoptFatalSignalRecords(Outbox& outbox) {
    const QDir dir(outbox.folder());
    // A report cut short by a second kill never reached its name.
    for (const QString& name : dir.entryList(
             {QLatin1Char('*') + kFatalSignalSuffix + QStringLiteral(".partial")}, QDir::Files))
        QFile::remove(dir.filePath(name));
    for (const QString& name :
         dir.entryList({QLatin1Char('*') + kFatalSignalSuffix}, QDir::Files, QDir::Name)) {
        const QString path = dir.filePath(name);
        const std::optional<QByteArray> contents = outbox.read(path);
        const auto record = contents ? fatalsignal::parse(*contents) : std::nullopt;
        if (record) {
            const EventContext context{record->release, record->environment};
            const QByteArray payload =
                eventPayload(record->event, record->eventId, record->time, context);
            if (outbox.store(record->eventId, envelope(record->eventId, payload)).isEmpty())
                continue; // try again at the next start
            qCInfo(lcCrash).noquote()
                << "Found the report of a crash in an earlier run:" << record->event.message
                << record->eventId;
        } else {
            qCWarning(lcCrash) << "Dropping an unreadable crash report" << name;
        }
        QFile::remove(path);
    }
}

// The home folder's path names the user; events carry "~" in its place.
CrashEvent withoutHomeFolder(CrashEvent event) {
    const QString home = folders::home();
    if (home.size() <= 1)
        return event;
    const auto scrub = [&](QString& text) { text.replace(home, QStringLiteral("~")); };
    scrub(event.message);
    scrub(event.exceptionType);
    scrub(event.exceptionValue);
    for (QString& frame : event.stackFrames)
        scrub(frame);
    for (QVariant& value : event.extra) {
        if (value.typeId() == QMetaType::QString) {
            QString text = value.toString();
            scrub(text);
            value = text;
        }
    }
    return event;
}

void reportHang(std::chrono::milliseconds timeout) {
    qCWarning(lcCrash) << "The main loop has not answered for" << timeout.count() << "ms";
    CrashEvent event;
    event.level = CrashEvent::Level::Error;
    event.exceptionType = QStringLiteral("App Hanging");
    event.exceptionValue =
        QStringLiteral("App hanging for at least %1 ms.").arg(qint64(timeout.count()));
    event.mechanism = QStringLiteral("AppHang");
    CrashReporter::capture(event);
}

// Runs whenever the application object exists: the sender, and the hang
// watchdog once the main loop turns.
void startThreads() {
    std::lock_guard lock(mutex);
    if (!reporter || reporter->transport)
        return;
    reporter->transport = std::make_shared<Transport>(reporter->dsn, reporter->outbox);
    reporter->transport->requestSend();
    if (!reporter->options.enableAppHangTracking)
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [owner = reporter.get()] {
            std::lock_guard lock(mutex);
            if (reporter.get() != owner || reporter->watchdog)
                return;
            const auto timeout = std::chrono::milliseconds(
                qMax<qint64>(1, qRound64(reporter->options.appHangTimeoutInterval * 1000)));
            reporter->watchdog =
                std::make_unique<HangWatchdog>(QCoreApplication::instance(), timeout, reportHang);
        },
        Qt::QueuedConnection);
}

// Stops the threads; the configuration stays, so later events are still stored.
void stopThreads() {
    std::shared_ptr<Transport> transport;
    std::unique_ptr<HangWatchdog> watchdog;
    {
        std::lock_guard lock(mutex);
        if (!reporter)
            return;
        transport = std::move(reporter->transport);
        watchdog = std::move(reporter->watchdog);
    }
    // Destroyed outside the lock: both threads may be waiting for it.
    watchdog.reset();
    transport.reset();
}

void startThreadsWhenApplicationExists() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        qAddPreRoutine(startThreads);
        qAddPostRoutine(stopThreads);
    });
    if (QCoreApplication::instance())
        startThreads();
}

} // namespace

void CrashReporter::start(const std::function<void(CrashReporterOptions&)>& configure) {
    close();
    CrashReporterOptions options;
    if (configure)
        configure(options);
    if (qEnvironmentVariableIsSet("SENTRY_DSN"))
        options.dsn = qEnvironmentVariable("SENTRY_DSN");
    if (options.dsn.trimmed().isEmpty()) {
        qCInfo(lcCrash) << "Crash reporting is off: no DSN";
        return;
    }
    QString problem;
    const auto dsn = Dsn::parse(options.dsn, &problem);
    if (!dsn) {
        qCWarning(lcCrash).noquote() << "Crash reporting is off: unusable DSN:" << problem;
        return;
    }

    auto started = std::make_unique<Reporter>(
        Reporter{options, *dsn, EventContext{options.releaseName, options.environment},
                 Outbox(outboxFolder()), nullptr, nullptr});
    folders::makeOwnPrivateFolder(outboxFolder());
    adoptFatalSignalRecords(started->outbox);
    if (options.enableCrashHandler) {
        const QString path = QStringLiteral("%1/%2-%3")
                                 .arg(outboxFolder())
                                 .arg(QDateTime::currentMSecsSinceEpoch())
                                 .arg(::getpid()) +
                             kFatalSignalSuffix;
        fatalsignal::prepare(path, newEventId(), options.releaseName, options.environment);
        signalsafe::installFatalSignalHandler(kFatalSignals, onFatalSignal);
    }
    {
        std::lock_guard lock(mutex);
        reporter = std::move(started);
    }
    errors::setSink([](const QString& domain, const QString& description) {
        captureError(domain, description);
    });
    qCInfo(lcCrash).noquote() << "Crash reporting started for" << options.releaseName << "to"
                              << dsn->envelopeUrl().host();
    startThreadsWhenApplicationExists();
}

bool CrashReporter::isEnabled() {
    std::lock_guard lock(mutex);
    return reporter != nullptr;
}

QString CrashReporter::capture(const CrashEvent& event) {
    std::lock_guard lock(mutex);
    if (!reporter)
        return {};
    CrashEvent stored = withoutHomeFolder(event);
    if (!reporter->options.attachStacktrace)
        stored.stackFrames.clear();
    const QString eventId = newEventId();
    const QByteArray payload =
        eventPayload(stored, eventId, QDateTime::currentDateTimeUtc(), reporter->context);
    const QString path = reporter->outbox.store(eventId, envelope(eventId, payload));
    if (!path.isEmpty() && reporter->transport)
        reporter->transport->requestSend();
    return eventId;
}

QString CrashReporter::captureError(const QString& domain, const QString& description) {
    CrashEvent event;
    event.level = CrashEvent::Level::Error;
    event.exceptionType = domain;
    event.exceptionValue = description;
    event.mechanism = QStringLiteral("error");
    event.stackFrames = currentStack(1);
    return capture(event);
}

bool CrashReporter::flush(std::chrono::milliseconds timeout) {
    std::shared_ptr<Transport> transport;
    {
        std::lock_guard lock(mutex);
        if (reporter)
            transport = reporter->transport;
    }
    return !transport || transport->waitUntilIdle(timeout);
}

void CrashReporter::recordFatalSignal(int signalNumber, const char* description,
                                      void* const* frames, int frameCount) {
    fatalsignal::write(signalNumber, description, frames, frameCount);
}

void CrashReporter::close() {
    stopThreads();
    errors::setSink({});
    fatalsignal::reset();
    removeFatalSignalHandlers();
    std::lock_guard lock(mutex);
    reporter.reset();
}

QString CrashReporter::outboxFolder() {
    return folders::cacheHome() + QStringLiteral("/veilstone/crash-reports");
}

QStringList CrashReporter::currentStack(int skipFrames) {
    void* frames[kMaxFrames] = {};
    const int count = ::backtrace(frames, kMaxFrames);
    QStringList lines;
    char** symbols = ::backtrace_symbols(frames, count);
    if (!symbols)
        return lines;
    for (int i = 1 + qMax(0, skipFrames); i < count; ++i) {
        if (symbols[i])
            lines << QString::fromLocal8Bit(symbols[i]);
    }
    std::free(symbols);
    return lines;
}

} // namespace platform
