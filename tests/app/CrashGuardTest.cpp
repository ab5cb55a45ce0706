#include "app/CrashGuard.h"
#include "platform/Alerts.h"
#include "platform/CrashReporter.h"
#include "platform/MainBundle.h"
#include "platform/crashreport/Dsn.h"
#include "platform/crashreport/Outbox.h"
#include "platform/fakes/FakeAlerts.h"
#include "tests/app/ChildProcess.h"
#include "tests/support/EnvelopeReading.h"
#include "tests/support/LocalHttpCollector.h"
#include "tests/support/QtPrinting.h"
#include "tests/support/TestSupport.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <sched.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

QString readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList outboxFiles(const QString& pattern) {
    return QDir(platform::CrashReporter::outboxFolder()).entryList({pattern}, QDir::Files);
}

QString signalDescription(int status) {
    if (WIFSIGNALED(status))
        return QStringLiteral("killed by signal %1").arg(WTERMSIG(status));
    if (WIFEXITED(status))
        return QStringLiteral("exited with %1").arg(WEXITSTATUS(status));
    return QStringLiteral("status %1").arg(status);
}

// A real memory fault: a store to an address no program owns.
void storeToBadAddress() {
    volatile std::uintptr_t address = 16;
    *reinterpret_cast<volatile int*>(address) = 1;
}

[[noreturn]] void throwBoom() {
    throw std::runtime_error("boom");
}
void throwThroughNoexcept() noexcept {
    throwBoom();
}

const QRegularExpression kRecordStart(QStringLiteral(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] )"),
                                      QRegularExpression::MultilineOption);

// The log's records, each without its time stamp.
QStringList records(const QString& log) {
    QStringList result;
    QRegularExpressionMatchIterator it = kRecordStart.globalMatch(log);
    QList<qsizetype> starts;
    QList<qsizetype> bodies;
    while (it.hasNext()) {
        const auto match = it.next();
        starts << match.capturedStart();
        bodies << match.capturedEnd();
    }
    for (qsizetype i = 0; i < starts.size(); ++i) {
        const qsizetype end = i + 1 < starts.size() ? starts[i + 1] : log.size();
        result << log.mid(bodies[i], end - bodies[i]);
    }
    return result;
}

class CrashGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listen());
        server.setResponseBody("{}");
        platform::Alerts::setShared(&alerts);
        qputenv("SENTRY_DSN", testsupport::dsnFor(server).toUtf8());
    }
    void TearDown() override {
        platform::CrashReporter::close();
        platform::Alerts::setShared(nullptr);
        qunsetenv("SENTRY_DSN");
    }

    testsupport::TempHome home;
    testsupport::LocalHttpCollector server;
    platform::FakeAlerts alerts;
};

} // namespace

TEST(CrashGuardNames, NamesTheSixSignalsAndNumbersAnyOther) {
    const struct {
        int number;
        const char* name;
    } cases[] = {
        {SIGILL, "SIGILL (illegal instruction)"},
        {SIGTRAP, "SIGTRAP (trap/breakpoint)"},
        {SIGABRT, "SIGABRT (abort/fatalError)"},
        {SIGFPE, "SIGFPE (arithmetic error)"},
        {SIGBUS, "SIGBUS (bus error)"},
        {SIGSEGV, "SIGSEGV (segmentation fault)"},
        {SIGUSR1, "Signal 10"},
        {SIGTERM, "Signal 15"},
        {0, "Signal 0"},
        {64, "Signal 64"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(crashguard::signalName(c.number), QString::fromLatin1(c.name)) << c.number;
}

TEST(CrashGuardText, FormatsRecordsReleaseNameAndTheProjectAddress) {
    const QDateTime time(QDate(2026, 1, 31), QTime(12, 15, 2, 345), Qt::OffsetFromUTC, 3 * 3600);
    EXPECT_EQ(crashguard::crashRecord(time, QStringLiteral("Fatal signal: X\nStack trace:\na")),
              QStringLiteral("[2026-01-31T09:15:02Z] Fatal signal: X\nStack trace:\na\n"));

    EXPECT_EQ(crashguard::exceptionMessage(QStringLiteral("std::out_of_range"), std::nullopt,
                                           {QStringLiteral("one"), QStringLiteral("two")}),
              QStringLiteral("NSException: std::out_of_range\nReason: unknown\nStack: one\ntwo"));
    EXPECT_EQ(crashguard::exceptionMessage(QStringLiteral("E"), QStringLiteral("why"), {}),
              QStringLiteral("NSException: E\nReason: why\nStack: "));

    platform::MainBundle bundle = platform::MainBundle::current();
    bundle.version = QStringLiteral("2.3.1");
    bundle.build = QStringLiteral("57");
    platform::MainBundle::overrideForTesting(bundle);
    EXPECT_EQ(crashguard::SentryConfig::releaseName(), QStringLiteral("veilstone-macos@2.3.1+57"));
    bundle.version.clear();
    bundle.build.clear();
    platform::MainBundle::overrideForTesting(bundle);
    EXPECT_EQ(crashguard::SentryConfig::releaseName(), QStringLiteral("veilstone-macos@unknown+0"));
    platform::MainBundle::overrideForTesting(std::nullopt);

    const QString dsn = QString::fromLatin1(crashguard::kDsn);
    EXPECT_EQ(dsn.size(), 95);
    const auto parsed = platform::crashreport::Dsn::parse(dsn);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->scheme, QStringLiteral("https"));
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(parsed->publicKey).hasMatch());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]+$")).match(parsed->projectId).hasMatch());
}

TEST_F(CrashGuardTest, TheSentinelDecidesTheNoticeAcrossRuns) {
    // First run on this machine: nothing left behind, nothing shown.
    EXPECT_FALSE(crashguard::checkAndCreateSentinel());
    EXPECT_EQ(readFile(home.file(".veilstone/crash_sentinel")),
              QStringLiteral("pid=%1").arg(::getpid()));
    crashguard::showCrashNoticeIfNeeded();
    EXPECT_TRUE(alerts.shown.isEmpty());

    // That run ended without termination: the next one shows the notice once.
    EXPECT_TRUE(crashguard::checkAndCreateSentinel());
    crashguard::showCrashNoticeIfNeeded();
    ASSERT_EQ(alerts.shown.size(), 1);
    const platform::Alert& notice = alerts.shown.first();
    EXPECT_EQ(notice.style, platform::Alert::Style::Warning);
    EXPECT_EQ(notice.messageText, QStringLiteral("Veilstone завершился неожиданно"));
    EXPECT_EQ(notice.informativeText, QStringLiteral("В прошлый раз приложение вылетело. Отчёт "
                                                     "об ошибке отправлен автоматически."));
    EXPECT_EQ(notice.buttons, QStringList{QStringLiteral("OK")});
    EXPECT_TRUE(QFile::exists(crashguard::sentinelPath())); // the notice removes nothing

    // That run quit cleanly: the next one shows nothing.
    crashguard::removeCrashSentinel();
    EXPECT_FALSE(QFile::exists(crashguard::sentinelPath()));
    crashguard::removeCrashSentinel(); // already gone: fine
    EXPECT_FALSE(crashguard::checkAndCreateSentinel());
    alerts.shown.clear();
    crashguard::showCrashNoticeIfNeeded();
    EXPECT_TRUE(alerts.shown.isEmpty());
    crashguard::removeCrashSentinel();
}

TEST_F(CrashGuardTest, TheFirstRecordCreatesTheLogAndLaterOnesAppend) {
    crashguard::openCrashLog();
    const QString log = home.file(".local/state/Veilstone-crash.log");
    EXPECT_EQ(crashguard::crashLogPath(), log);
    EXPECT_FALSE(QFile::exists(log));
    crashguard::writeCrashReport(QStringLiteral("first\nwith a second line"));
    crashguard::writeCrashReport(QStringLiteral("second"));
    EXPECT_EQ(records(readFile(log)), (QStringList{QStringLiteral("first\nwith a second line\n"),
                                                   QStringLiteral("second\n")}));
}

TEST_F(CrashGuardTest, LinksPlantedAtTheSentinelAndTheLogAreReplacedNotWrittenThrough) {
    const QString notes = home.file("notes.txt");
    const auto plantLinks = [&] {
        for (const QString& path : {crashguard::sentinelPath(), crashguard::crashLogPath()}) {
            QFile::remove(path);
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            ASSERT_TRUE(QFile::link(notes, path));
        }
    };
    QFile file(notes);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("my notes");
    file.close();

    plantLinks();
    crashguard::checkAndCreateSentinel();
    crashguard::openCrashLog();
    crashguard::writeCrashReport(QStringLiteral("by hand"));
    EXPECT_EQ(readFile(notes), QStringLiteral("my notes"));
    EXPECT_EQ(readFile(crashguard::sentinelPath()), QStringLiteral("pid=%1").arg(::getpid()));
    EXPECT_EQ(records(readFile(crashguard::crashLogPath())), QStringList{"by hand\n"});

    // The same from inside the fatal-signal handler.
    plantLinks();
    const int status = testsupport::runInChild([] {
        crashguard::installEntrySteps();
        ::raise(SIGSEGV);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << signalDescription(status).toStdString();
    EXPECT_EQ(readFile(notes), QStringLiteral("my notes"));
    for (const QString& path : {crashguard::sentinelPath(), crashguard::crashLogPath()})
        EXPECT_FALSE(QFileInfo(path).isSymLink()) << path.toStdString();
    EXPECT_EQ(records(readFile(crashguard::crashLogPath())).size(), 1);
}

TEST_F(CrashGuardTest, TheCrashLogStaysWithinItsCapDroppingItsOldestRecords) {
    const QString log = crashguard::crashLogPath();
    const QByteArray stack = QByteArray("/usr/bin/veilstone(main+0x1) [0x1]\n").repeated(40);
    const auto recordNumbered = [&](int n) {
        return "[2026-01-31T09:15:02Z] Fatal signal: SIGSEGV (segmentation fault)\nStack trace:\n" +
               QByteArray::number(n) + '\n' + stack;
    };
    // Left by a crash loop, readable by others as an earlier version made it.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(log).path()));
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    int written = 0;
    while (file.size() < 3 * crashguard::kMaxCrashLogBytes / 2)
        file.write(recordNumbered(written++));
    file.close();
    ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                    QFile::ReadOther));

    // A start drops the oldest records, whole, and leaves room for its own.
    crashguard::openCrashLog();
    const QFileInfo trimmed(log);
    EXPECT_LE(trimmed.size(), crashguard::kMaxCrashLogBytes - 2 * crashguard::kMaxCrashRecordBytes);
    EXPECT_GT(trimmed.size(), crashguard::kMaxCrashLogBytes / 2);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(log).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const QStringList kept = records(readFile(log));
    ASSERT_FALSE(kept.isEmpty());
    for (qsizetype i = 0; i < kept.size(); ++i)
        EXPECT_EQ(kept[i].toUtf8(), recordNumbered(written - int(kept.size()) + int(i)).mid(23));

    // Each crash appends while a whole record fits, and one as large as a
    // record may be is cut to that.
    crashguard::writeCrashReport(QString(200 * 1024, u'x'));
    EXPECT_EQ(QFileInfo(log).size() - trimmed.size(), crashguard::kMaxCrashRecordBytes);
    for (int crash = 0; crash < 40; ++crash) {
        const int status = testsupport::runInChild([] {
            crashguard::installEntrySteps();
            ::raise(SIGSEGV);
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << signalDescription(status).toStdString();
        ASSERT_LE(QFileInfo(log).size(), crashguard::kMaxCrashLogBytes);
    }
    // Without a start in between, the handler itself keeps to the cap.
    file.setFileName(log);
    ASSERT_TRUE(file.open(QIODevice::Append));
    while (file.size() < crashguard::kMaxCrashLogBytes - crashguard::kMaxCrashRecordBytes + 1)
        file.write(recordNumbered(written++));
    file.close();
    const qint64 full = QFileInfo(log).size();
    const int status = testsupport::runInChild([] {
        crashguard::installSignalHandlers();
        ::raise(SIGSEGV);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << signalDescription(status).toStdString();
    EXPECT_EQ(QFileInfo(log).size(), full);
}

TEST_F(CrashGuardTest, AnUncaughtExceptionOnTheMainThreadIsRecordedReportedAndShown) {
    platform::CrashReporter::start([](platform::CrashReporterOptions& options) {
        options.dsn = QStringLiteral("https://unused@example.invalid/1");
        options.enableCrashHandler = false;
        options.enableAppHangTracking = false;
    });
    crashguard::openCrashLog();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    const QStringList stack{QStringLiteral("frame a"), QStringLiteral("frame b")};
    const QString message =
        QStringLiteral("NSException: std::logic_error\nReason: unknown\nStack: frame a\nframe b");

    alerts.answer = 0; // "Copy & Close"
    crashguard::handleUncaughtException(QStringLiteral("std::logic_error"), std::nullopt, stack);
    ASSERT_EQ(alerts.shown.size(), 1);
    const platform::Alert& alert = alerts.shown.first();
    EXPECT_EQ(alert.style, platform::Alert::Style::Critical);
    EXPECT_EQ(alert.messageText, QStringLiteral("Veilstone Crashed"));
    EXPECT_EQ(alert.informativeText,
              message +
                  QStringLiteral("\n\nCrash log saved to:\n~/.local/state/Veilstone-crash.log"));
    EXPECT_EQ(alert.buttons,
              (QStringList{QStringLiteral("Copy & Close"), QStringLiteral("Close")}));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), message);
    EXPECT_EQ(records(readFile(crashguard::crashLogPath())), QStringList{message + '\n'});

    ASSERT_TRUE(testsupport::waitUntil([&] { return server.requestCount() > 0; }));
    const QJsonObject payload = testsupport::parseEnvelope(server.requests().first().body).payload;
    EXPECT_EQ(payload.value("level").toString(), "fatal");
    EXPECT_EQ(payload.value("message").toObject().value("formatted").toString(),
              "NSException: std::logic_error");
    EXPECT_EQ(payload.value("extra").toObject().value("reason").toString(), "unknown");
    EXPECT_EQ(payload.value("extra").toObject().value("stack").toString(), "frame a\nframe b");

    // "Close" leaves the clipboard alone.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    alerts.answer = 1;
    crashguard::handleUncaughtException(QStringLiteral("std::logic_error"), QStringLiteral("x"),
                                        stack);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

    // Off the main thread there is no alert; the record is still written.
    alerts.shown.clear();
    std::thread([&] {
        crashguard::handleUncaughtException(QStringLiteral("std::bad_alloc"), std::nullopt, {});
    }).join();
    EXPECT_TRUE(alerts.shown.isEmpty());
    EXPECT_EQ(records(readFile(crashguard::crashLogPath())).size(), 3);
}

TEST_F(CrashGuardTest, FatalSignalsLeaveARecordWithTheStackAndEndTheProcessWithTheSignal) {
    const struct {
        int signal;
        void (*trigger)();
    } cases[] = {
        {SIGSEGV, storeToBadAddress},      {SIGABRT, [] { std::abort(); }},
        {SIGFPE, [] { ::raise(SIGFPE); }}, {SIGBUS, [] { ::raise(SIGBUS); }},
        {SIGILL, [] { ::raise(SIGILL); }}, {SIGTRAP, [] { ::raise(SIGTRAP); }},
    };
    for (const auto& c : cases) {
        const QString name = crashguard::signalName(c.signal);
        SCOPED_TRACE(name.toStdString());
        QFile::remove(crashguard::crashLogPath());
        const int status = testsupport::runInChild([&] {
            crashguard::installEntrySteps();
            c.trigger();
        });
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal)
            << signalDescription(status).toStdString();
        const QStringList logged = records(readFile(crashguard::crashLogPath()));
        ASSERT_EQ(logged.size(), 1);
        const QString prefix = QStringLiteral("Fatal signal: ") + name + "\nStack trace:\n";
        ASSERT_TRUE(logged.first().startsWith(prefix)) << logged.first().toStdString();
        const QStringList frames =
            logged.first().mid(prefix.size()).split('\n', Qt::SkipEmptyParts);
        EXPECT_GE(frames.size(), 3);
        EXPECT_TRUE(logged.first().endsWith('\n'));
    }
}

// As the first process of a pid namespace (a container, a sandbox) a signal
// the process sends itself is ignored, so the handler's re-raise did not end
// it: abort() went on into a fault of its own, recorded as a second crash.
TEST_F(CrashGuardTest, AsTheFirstProcessOfAPidNamespaceACrashStillEndsWithItsOneRecord) {
    constexpr int kNoNamespace = 77;
    const int status = testsupport::runInChild([] {
        if (::unshare(CLONE_NEWPID) != 0)
            ::_exit(kNoNamespace);
        const pid_t first = ::fork();
        if (first == 0) {
            crashguard::startCrashReporting();
            crashguard::installEntrySteps();
            std::abort();
        }
        int firstStatus = 0;
        ::waitpid(first, &firstStatus, 0);
        ::_exit(WIFEXITED(firstStatus) ? WEXITSTATUS(firstStatus) : 200 + WTERMSIG(firstStatus));
    });
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespace)
        GTEST_SKIP() << "no pid namespace can be made here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGABRT)
        << signalDescription(status).toStdString();
    const QStringList logged = records(readFile(crashguard::crashLogPath()));
    ASSERT_EQ(logged.size(), 1) << logged.join(u'|').toStdString();
    EXPECT_TRUE(logged[0].startsWith(QStringLiteral("Fatal signal: SIGABRT (abort/fatalError)")));
    EXPECT_EQ(outboxFiles(QStringLiteral("*.crash")).size(), 1);
}

TEST_F(CrashGuardTest, ACrashIsReportedAndNoticedAtTheNextStart) {
    const int status = testsupport::runInChild([] {
        crashguard::startCrashReporting();
        crashguard::installEntrySteps();
        storeToBadAddress();
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV)
        << signalDescription(status).toStdString();
    EXPECT_TRUE(QFile::exists(crashguard::sentinelPath()));
    EXPECT_EQ(outboxFiles(QStringLiteral("*.crash")).size(), 1);

    // The next start sends the report and shows the notice.
    crashguard::startCrashReporting();
    EXPECT_TRUE(crashguard::checkAndCreateSentinel());
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.requestCount() > 0; }));
    const QJsonObject payload = testsupport::parseEnvelope(server.requests().first().body).payload;
    EXPECT_EQ(payload.value("level").toString(), "fatal");
    EXPECT_EQ(payload.value("release").toString(), crashguard::SentryConfig::releaseName());
    EXPECT_EQ(payload.value("environment").toString(), "release");
    EXPECT_EQ(payload.value("message").toObject().value("formatted").toString(),
              "Fatal signal: SIGSEGV (segmentation fault)");
    const QJsonObject exception = testsupport::firstException(payload);
    EXPECT_EQ(exception.value("type").toString(), "SIGSEGV");
    EXPECT_FALSE(exception.value("stacktrace").toObject().value("frames").toArray().isEmpty());
    EXPECT_TRUE(outboxFiles(QStringLiteral("*.crash")).isEmpty());
    crashguard::showCrashNoticeIfNeeded();
    EXPECT_EQ(alerts.shown.size(), 1);
    crashguard::removeCrashSentinel();
}

TEST_F(CrashGuardTest, AnUncaughtExceptionEndsTheProcessAfterItsRecordAndOneReport) {
    for (const bool onMainThread : {true, false}) {
        SCOPED_TRACE(onMainThread ? "main thread" : "other thread");
        QFile::remove(crashguard::crashLogPath());
        QDir(platform::CrashReporter::outboxFolder()).removeRecursively();
        const int status = testsupport::runInChild([&] {
            qputenv("SENTRY_DSN", testsupport::unreachableDsn().toUtf8());
            crashguard::startCrashReporting();
            crashguard::installEntrySteps();
            if (onMainThread)
                throwThroughNoexcept();
            else
                std::thread(throwBoom).join();
        });
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT)
            << signalDescription(status).toStdString();

        const QStringList logged = records(readFile(crashguard::crashLogPath()));
        ASSERT_EQ(logged.size(), 2);
        EXPECT_TRUE(logged[0].startsWith(
            QStringLiteral("NSException: std::runtime_error\nReason: boom\nStack: ")))
            << logged[0].toStdString();
        EXPECT_GE(logged[0].count('\n'), 5); // message lines and the stack of the throw
        EXPECT_TRUE(
            logged[1].startsWith(QStringLiteral("Fatal signal: SIGABRT (abort/fatalError)")));

        // One fatal event, for the exception; the abort after it is not reported again.
        const QStringList envelopes = outboxFiles(QStringLiteral("*.envelope"));
        ASSERT_EQ(envelopes.size(), 1);
        QFile file(platform::CrashReporter::outboxFolder() + '/' + envelopes.first());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(testsupport::parseEnvelope(file.readAll())
                      .payload.value("message")
                      .toObject()
                      .value("formatted")
                      .toString(),
                  "NSException: std::runtime_error");
        EXPECT_TRUE(outboxFiles(QStringLiteral("*.crash")).isEmpty());
    }
}
