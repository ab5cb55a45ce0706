#include "app/CrashGuard.h"

#include "platform/Alerts.h"
#include "platform/CrashReporter.h"
#include "platform/Display.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Logging.h"
#include "platform/MainBundle.h"
#include "platform/SignalSafe.h"

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace crashguard {
namespace {

using platform::signalsafe::TextBuffer;

constexpr int kMaxFrames = 128;
// In the order they are installed.
constexpr int kHandledSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};

struct SignalRow {
    int number;
    const char* name;
};
constexpr SignalRow kSignalNames[] = {
    {SIGILL, "SIGILL (illegal instruction)"}, {SIGTRAP, "SIGTRAP (trap/breakpoint)"},
    {SIGABRT, "SIGABRT (abort/fatalError)"},  {SIGFPE, "SIGFPE (arithmetic error)"},
    {SIGBUS, "SIGBUS (bus error)"},           {SIGSEGV, "SIGSEGV (segmentation fault)"},
};

// Set by the entry steps.
QString entrySentinelPath;
bool previousRunLeftSentinel = false;

// Prepared for the signal handler, which may not allocate.
char logPath[PATH_MAX] = {};
int logDescriptor = -1;
// An uncaught exception already produced its fatal event; the abort that
// follows it is recorded in the log but not reported twice.
volatile sig_atomic_t exceptionReported = 0;

const char* tableName(int signalNumber) {
    for (const SignalRow& row : kSignalNames) {
        if (row.number == signalNumber)
            return row.name;
    }
    return nullptr;
}

// A fatal signal's record: its head, then one line per frame.
struct RecordWithFrames {
    const char* head;
    std::size_t headSize;
    void* const* frames;
    int count;
};

// Appends "<head><one line per frame>", with a final line end even without
// frames, while the log has room for a whole record; at most a record's
// bound of it is kept.
bool writeWithFrames(int fd, void* context) {
    const auto* record = static_cast<const RecordWithFrames*>(context);
    struct stat before {};
    if (::fstat(fd, &before) != 0)
        return false;
    if (before.st_size > kMaxCrashLogBytes - kMaxCrashRecordBytes) {
        errno = EFBIG;
        return false;
    }
    if (!platform::files::raw::writeAll(fd, record->head, record->headSize))
        return false;
    if (record->count <= 0)
        return platform::files::raw::writeAll(fd, "\n", 1);
    ::backtrace_symbols_fd(record->frames, record->count, fd);
    struct stat after {};
    if (::fstat(fd, &after) == 0 && after.st_size - before.st_size > kMaxCrashRecordBytes) {
        if (::ftruncate(fd, before.st_size + kMaxCrashRecordBytes - 1) != 0)
            return false;
        return platform::files::raw::writeAll(fd, "\n", 1);
    }
    return true;
}

// Whether a record starts at this index (past the first): "[" and its time
// at the start of a line.
bool startsRecordAt(const QByteArray& bytes, qsizetype at) {
    static constexpr char kShape[] = "[dddd-dd-ddTdd:dd:ddZ] ";
    constexpr qsizetype kLength = sizeof(kShape) - 1;
    if (at + kLength > bytes.size() || bytes.at(at - 1) != '\n')
        return false;
    for (qsizetype i = 0; i < kLength; ++i) {
        const char c = bytes.at(at + i);
        if (kShape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != kShape[i])
            return false;
    }
    return true;
}

QString demangledTypeName(const std::type_info* type) {
    if (!type)
        return QStringLiteral("unknown");
    int status = -1;
    char* readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    const QString name = QString::fromLatin1(status == 0 && readable ? readable : type->name());
    std::free(readable);
    return name;
}

[[noreturn]] void onTerminate() {
    static std::atomic_flag entered = ATOMIC_FLAG_INIT;
    if (!entered.test_and_set()) {
        if (const std::exception_ptr current = std::current_exception()) {
            const QString name = demangledTypeName(abi::__cxa_current_exception_type());
            std::optional<QString> reason;
            try {
                std::rethrow_exception(current);
            } catch (const std::exception& exception) {
                reason = QString::fromUtf8(exception.what());
            } catch (...) {
            }
            handleUncaughtException(name, reason, platform::CrashReporter::currentStack(1));
            exceptionReported = 1;
            platform::CrashReporter::flush(std::chrono::seconds(2));
        }
    }
    std::abort();
}

bool onMainThreadWithWidgets() {
    const QCoreApplication* app = QCoreApplication::instance();
    return qobject_cast<const QApplication*>(app) && QThread::currentThread() == app->thread();
}

QString displayPath(const QString& path) {
    const QString home = platform::folders::home() + QLatin1Char('/');
    return path.startsWith(home) ? QStringLiteral("~/") + path.mid(home.size()) : path;
}

// On X11 and Wayland the clipboard is served by its owner; give a clipboard
// manager a moment to take the text before the process ends.
void letClipboardManagerTakeOver() {
    if (!platform::hasDisplay())
        return;
    const QDeadlineTimer deadline(500);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
        QThread::msleep(10);
    }
}

} // namespace

QString SentryConfig::releaseName() {
    const platform::MainBundle& bundle = platform::MainBundle::current();
    const QString version = bundle.version.isEmpty() ? QStringLiteral("unknown") : bundle.version;
    const QString build = bundle.build.isEmpty() ? QStringLiteral("0") : bundle.build;
    return QStringLiteral("veilstone-macos@") + version + QLatin1Char('+') + build;
}

void startCrashReporting() {
    platform::CrashReporter::start([](platform::CrashReporterOptions& options) {
        options.dsn = QString::fromLatin1(kDsn);
        options.environment = QStringLiteral("release");
        options.releaseName = SentryConfig::releaseName();
        options.enableCrashHandler = true;
        options.enableAppHangTracking = true;
        options.appHangTimeoutInterval = 5.0;
        options.attachStacktrace = true;
        options.sendDefaultPii = false;
        options.tracesSampleRate = 0.0;
    });
}

bool installEntrySteps() {
    const bool leftSentinel = checkAndCreateSentinel();
    openCrashLog();
    installExceptionHandler();
    installSignalHandlers();
    return leftSentinel;
}

bool checkAndCreateSentinel() {
    entrySentinelPath = sentinelPath();
    previousRunLeftSentinel = QFileInfo::exists(entrySentinelPath);
    createCrashSentinel();
    return previousRunLeftSentinel;
}

void openCrashLog() {
    // The state folder is where logs belong; unlike a Library/Logs folder it
    // may not exist yet on a fresh account.
    platform::folders::makePrivatePath(platform::folders::stateHome());
    const QByteArray path = QFile::encodeName(crashLogPath());
    if (path.size() >= PATH_MAX)
        return;
    std::memcpy(logPath, path.constData(), size_t(path.size()));
    logPath[path.size()] = '\0';
    if (logDescriptor >= 0)
        ::close(logDescriptor);
    trimCrashLog();
    // Kept as a fallback for a crash that finds no descriptor left to open the
    // log with. Not created here: the first crash creates the log. Never
    // through a link: a record must not land in a file the link points at.
    logDescriptor = ::open(logPath, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat info {};
    if (logDescriptor >= 0 && (::fstat(logDescriptor, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(logDescriptor);
        logDescriptor = -1;
    }
    // The user's alone, also when an earlier version made it readable to others.
    if (logDescriptor >= 0)
        ::fchmod(logDescriptor, 0600);
}

void trimCrashLog() {
    // Room for this run's records: an uncaught exception and the abort after it.
    constexpr qint64 kKept = kMaxCrashLogBytes - 2 * kMaxCrashRecordBytes;
    const QString path = crashLogPath();
    // A link is left alone: the next record replaces it.
    // One byte more, which tells whether the tail starts with a whole line.
    const std::optional<platform::files::Tail> tail =
        platform::files::readTail(path, kKept + 1, nullptr, {.followLinks = false});
    if (!tail || tail->fileSize <= kKept)
        return;
    // The newest records that fit, from the first that starts whole in the tail.
    const QByteArray& bytes = tail->bytes;
    qsizetype start = 1;
    while (start < bytes.size() && !startsRecordAt(bytes, start)) {
        const qsizetype lineEnd = bytes.indexOf('\n', start);
        start = lineEnd < 0 ? bytes.size() : lineEnd + 1;
    }
    const QByteArray kept = bytes.mid(start);
    if (const auto error = platform::files::writeWhole(path, kept, {.isPrivate = true})) {
        qCWarning(lcCrash).noquote() << "Cannot trim the crash log" << path << *error;
        return;
    }
    qCInfo(lcCrash).noquote() << "Dropped the oldest" << tail->fileSize - kept.size()
                              << "bytes of records from the crash log";
}

void installExceptionHandler() {
    std::set_terminate(onTerminate);
}

void installSignalHandlers() {
    platform::signalsafe::installFatalSignalHandler(kHandledSignals, signalHandler);
}

void showCrashNoticeIfNeeded() {
    if (!previousRunLeftSentinel)
        return;
    platform::Alert notice;
    notice.style = platform::Alert::Style::Warning;
    notice.messageText = QStringLiteral("Veilstone завершился неожиданно");
    notice.informativeText = QStringLiteral(
        "В прошлый раз приложение вылетело. Отчёт об ошибке отправлен автоматически.");
    notice.buttons = {QStringLiteral("OK")};
    platform::Alerts::shared().runModal(notice);
}

QString sentinelPath() {
    return platform::folders::markerFolder() + QStringLiteral("/crash_sentinel");
}

void createCrashSentinel() {
    const QString path = entrySentinelPath.isEmpty() ? sentinelPath() : entrySentinelPath;
    platform::folders::makePath(QFileInfo(path).absolutePath());
    const QByteArray contents = "pid=" + QByteArray::number(qint64(::getpid()));
    if (const auto error = platform::files::writeWhole(path, contents))
        qCWarning(lcCrash).noquote() << "Cannot write the crash sentinel" << path << *error;
}

void removeCrashSentinel() {
    QFile::remove(entrySentinelPath.isEmpty() ? sentinelPath() : entrySentinelPath);
}

QString crashLogPath() {
    return platform::folders::stateHome() + QStringLiteral("/Veilstone-crash.log");
}

QString crashRecord(const QDateTime& time, const QString& message) {
    return QLatin1Char('[') + time.toUTC().toString(Qt::ISODate) + QStringLiteral("] ") + message +
           QLatin1Char('\n');
}

void writeCrashReport(const QString& message) {
    QByteArray record = crashRecord(QDateTime::currentDateTimeUtc(), message).toUtf8();
    if (record.size() > kMaxCrashRecordBytes) {
        record.truncate(kMaxCrashRecordBytes - 1);
        record.append('\n');
    }
    const QString path = crashLogPath();
    // Appended only while the log has room for a whole record.
    if (QFileInfo(path).size() > kMaxCrashLogBytes - kMaxCrashRecordBytes)
        qCWarning(lcCrash).noquote() << "The crash log" << path << "is full; not written";
    else if (const auto error = platform::files::appendWhole(path, record, logDescriptor))
        qCWarning(lcCrash).noquote() << "Cannot write the crash log" << path << *error;
    qCCritical(lcCrash).noquote() << message;
}

QString signalName(int signalNumber) {
    if (const char* name = tableName(signalNumber))
        return QString::fromLatin1(name);
    return QStringLiteral("Signal ") + QString::number(signalNumber);
}

QString exceptionMessage(const QString& name, const std::optional<QString>& reason,
                         const QStringList& stack) {
    return QStringLiteral("NSException: ") + name + QStringLiteral("\nReason: ") +
           reason.value_or(QStringLiteral("unknown")) + QStringLiteral("\nStack: ") +
           stack.join(QLatin1Char('\n'));
}

void handleUncaughtException(const QString& name, const std::optional<QString>& reason,
                             const QStringList& stack) {
    const QString message = exceptionMessage(name, reason, stack);
    writeCrashReport(message);

    platform::CrashEvent event;
    event.level = platform::CrashEvent::Level::Fatal;
    event.message = QStringLiteral("NSException: ") + name;
    event.extra = {{QStringLiteral("reason"), reason.value_or(QStringLiteral("unknown"))},
                   {QStringLiteral("stack"), stack.join(QLatin1Char('\n'))}};
    event.stackFrames = stack;
    platform::CrashReporter::capture(event);

    // Widgets belong to the main thread; elsewhere the record and the report are all.
    if (onMainThreadWithWidgets())
        showCrashAlert(message);
}

void showCrashAlert(const QString& message) {
    platform::Alert alert;
    alert.style = platform::Alert::Style::Critical;
    alert.messageText = QStringLiteral("Veilstone Crashed");
    alert.informativeText =
        message + QStringLiteral("\n\nCrash log saved to:\n") + displayPath(crashLogPath());
    alert.buttons = {QStringLiteral("Copy & Close"), QStringLiteral("Close")};
    if (platform::Alerts::shared().runModal(alert) != 0)
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(message);
    letClipboardManagerTakeOver();
}

void signalHandler(int signalNumber) {
    using platform::signalsafe::now;
    TextBuffer unlisted;
    const char* name = tableName(signalNumber);
    if (!name) {
        unlisted.append("Signal ");
        unlisted.appendDecimal(signalNumber);
        name = unlisted.c_str();
    }
    void* frames[kMaxFrames] = {};
    const int count = ::backtrace(frames, kMaxFrames);

    TextBuffer head;
    head.append("[");
    head.appendIsoTime(now());
    head.append("] Fatal signal: ");
    head.append(name);
    head.append("\nStack trace:\n");
    // Opened afresh so a log moved or deleted meanwhile is recreated; the
    // descriptor opened at start serves when no new one can be had.
    const int opened = platform::files::raw::openForAppend(logPath);
    RecordWithFrames record{head.data(), head.size(), frames, count};
    if (const int fd = opened >= 0 ? opened : logDescriptor; fd >= 0)
        platform::files::raw::append(fd, writeWithFrames, &record);
    if (opened >= 0)
        ::close(opened);

    if (!(signalNumber == SIGABRT && exceptionReported))
        platform::CrashReporter::recordFatalSignal(signalNumber, name, frames, count);

    // The log line, last and short: one write that fits the pipe buffer, made
    // only when it cannot block (the stack is in the crash log).
    TextBuffer logLine;
    logLine.append("com.tallowbrooker.veilstone.crash: Fatal signal: ");
    logLine.append(name);
    logLine.append("\n");
    pollfd output{STDERR_FILENO, POLLOUT, 0};
    if (::poll(&output, 1, 0) == 1 && (output.revents & POLLOUT))
        logLine.writeTo(STDERR_FILENO);

    platform::signalsafe::endWithSignal(signalNumber);
}

} // namespace crashguard
