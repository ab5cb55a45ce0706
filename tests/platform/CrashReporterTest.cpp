#include "platform/CrashReporter.h"
#include "platform/ErrorReporting.h"
#include "platform/crashreport/Dsn.h"
#include "platform/crashreport/FatalSignalRecord.h"
#include "platform/crashreport/HangWatchdog.h"
#include "platform/crashreport/Outbox.h"
#include "tests/support/EnvelopeReading.h"
#include "tests/support/LocalHttpCollector.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <execinfo.h>
#include <optional>
#include <sys/stat.h>

using platform::CrashEvent;
using platform::CrashReporter;
using platform::CrashReporterOptions;
using namespace std::chrono_literals;
using testsupport::firstException;
using testsupport::ParsedEnvelope;
using testsupport::parseEnvelope;

namespace {

QStringList outboxIds() {
    QStringList ids;
    for (const QString& path :
         platform::crashreport::Outbox(CrashReporter::outboxFolder()).pending())
        ids << platform::crashreport::Outbox::eventIdOf(path);
    return ids;
}

class CrashReporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listen());
        server.setResponseBody("{}");
        qputenv("SENTRY_DSN", testsupport::dsnFor(server).toUtf8());
    }
    void TearDown() override {
        CrashReporter::close();
        qunsetenv("SENTRY_DSN");
    }

    static void start(double hangTimeout = 0) {
        CrashReporter::start([hangTimeout](CrashReporterOptions& options) {
            options.dsn = QStringLiteral("https://unused@example.invalid/1");
            options.environment = QStringLiteral("release");
            options.releaseName = QStringLiteral("veilstone-macos@1.0.0+1");
            options.enableCrashHandler = false;
            options.enableAppHangTracking = hangTimeout > 0;
            options.appHangTimeoutInterval = hangTimeout;
        });
    }

    bool waitForRequests(qsizetype count) {
        return testsupport::waitUntil([&] { return server.requestCount() >= count; });
    }

    testsupport::TempHome home;
    testsupport::LocalHttpCollector server;
};

} // namespace

TEST(CrashReporterDsn, ParsesTheProjectAddressAndRefusesUnsafeOnes) {
    struct Case {
        const char* text;
        bool accepted;
        const char* envelopeUrl;
        const char* key;
    };
    const Case cases[] = {
        {"https://7c4e91d2a83f4b6e9d05c8a1f2e7b3d6@o4508219637254144.ingest.us.sentry.io/"
         "4508219641776128",
         true, "https://o4508219637254144.ingest.us.sentry.io/api/4508219641776128/envelope/",
         "7c4e91d2a83f4b6e9d05c8a1f2e7b3d6"},
        {"https://key:secret@reports.example.com/7", true,
         "https://reports.example.com/api/7/envelope/", "key"},
        {"http://key@127.0.0.1:9000/42", true, "http://127.0.0.1:9000/api/42/envelope/", "key"},
        {"http://key@localhost:9000/relay/in/42/", true,
         "http://localhost:9000/relay/in/api/42/envelope/", "key"},
        {"http://key@[::1]:9000/42", true, "http://[::1]:9000/api/42/envelope/", "key"},
        {"http://key@reports.example.com/42", false, "", ""},
        {"ftp://key@127.0.0.1/42", false, "", ""},
        {"https://reports.example.com/42", false, "", ""},
        {"https://key@reports.example.com/", false, "", ""},
        {"https://key@/42", false, "", ""},
        {"not an address", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto dsn = platform::crashreport::Dsn::parse(QString::fromLatin1(c.text));
        ASSERT_EQ(dsn.has_value(), c.accepted);
        if (!dsn)
            continue;
        EXPECT_EQ(dsn->envelopeUrl().toString(), QString::fromLatin1(c.envelopeUrl));
        EXPECT_EQ(dsn->authHeader(), QByteArray("Sentry sentry_version=7, "
                                                "sentry_client=veilstone.crash-reporter/1.0.0, "
                                                "sentry_key=") +
                                         c.key);
    }
}

TEST_F(CrashReporterTest, SendsAnEnvelopeToTheProjectWithTheAuthHeader) {
    start();
    CrashEvent event;
    event.level = CrashEvent::Level::Fatal;
    event.message = QStringLiteral("NSException: std::runtime_error");
    event.extra = {{QStringLiteral("reason"), QStringLiteral("unknown")}};
    event.stackFrames = {
        QStringLiteral("/home/someone/bin/veilstone(_ZN9crashtest5innerEv+0x1a) [0x5566aa]"),
        QStringLiteral("/lib/x86_64-linux-gnu/libc.so.6(+0x271ca) [0x7f00cafe]"),
        QStringLiteral("[0x1234]"),
    };
    const QString eventId = CrashReporter::capture(event);
    ASSERT_EQ(eventId.size(), 32);
    ASSERT_TRUE(waitForRequests(1));

    const auto request = server.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/42/envelope/");
    EXPECT_EQ(request.header("content-type"), "application/x-sentry-envelope");
    EXPECT_EQ(request.header("x-sentry-auth"),
              QByteArray("Sentry sentry_version=7, sentry_client=veilstone.crash-reporter/1.0.0, "
                         "sentry_key=") +
                  testsupport::kDsnKey);

    const ParsedEnvelope envelope = parseEnvelope(request.body);
    EXPECT_EQ(envelope.header.value("event_id").toString(), eventId);
    EXPECT_EQ(envelope.itemHeader.value("type").toString(), "event");
    EXPECT_EQ(envelope.itemHeader.value("length").toInteger(), envelope.payloadBytes.size());
    const QJsonObject& payload = envelope.payload;
    EXPECT_EQ(payload.value("event_id").toString(), eventId);
    EXPECT_EQ(payload.value("level").toString(), "fatal");
    EXPECT_EQ(payload.value("release").toString(), "veilstone-macos@1.0.0+1");
    EXPECT_EQ(payload.value("environment").toString(), "release");
    EXPECT_EQ(payload.value("message").toObject().value("formatted").toString(),
              "NSException: std::runtime_error");
    EXPECT_EQ(payload.value("extra").toObject().value("reason").toString(), "unknown");
    EXPECT_FALSE(payload.contains("user"));
    EXPECT_FALSE(payload.contains("server_name"));

    // Outermost frame first; module names only, never the folders they live in.
    const QJsonArray frames = payload.value("threads")
                                  .toObject()
                                  .value("values")
                                  .toArray()
                                  .first()
                                  .toObject()
                                  .value("stacktrace")
                                  .toObject()
                                  .value("frames")
                                  .toArray();
    ASSERT_EQ(frames.size(), 3);
    EXPECT_EQ(frames[0].toObject().value("instruction_addr").toString(), "0x1234");
    EXPECT_EQ(frames[1].toObject().value("package").toString(), "libc.so.6");
    EXPECT_FALSE(frames[1].toObject().contains("function"));
    EXPECT_EQ(frames[2].toObject().value("package").toString(), "veilstone");
    EXPECT_EQ(frames[2].toObject().value("function").toString(), "crashtest::inner()");
    EXPECT_FALSE(request.body.contains("/home/someone"));

    ASSERT_TRUE(CrashReporter::flush(5s));
    EXPECT_TRUE(testsupport::waitUntil([] { return outboxIds().isEmpty(); }));
}

TEST_F(CrashReporterTest, KeepsWhatCannotBeSentAndSendsItAtTheNextStart) {
    server.setStatus(503);
    start();
    const QString first = CrashReporter::capture({});
    ASSERT_TRUE(waitForRequests(1));
    const QString second = CrashReporter::capture({});
    ASSERT_TRUE(waitForRequests(2));
    testsupport::spin(100ms);
    EXPECT_EQ(outboxIds(), (QStringList{first, second}));

    CrashReporter::close();
    server.setStatus(200);
    server.clearRequests();
    start();
    ASSERT_TRUE(waitForRequests(2));
    const auto requests = server.requests();
    EXPECT_EQ(parseEnvelope(requests[0].body).header.value("event_id").toString(), first);
    EXPECT_EQ(parseEnvelope(requests[1].body).header.value("event_id").toString(), second);
    EXPECT_TRUE(testsupport::waitUntil([] { return outboxIds().isEmpty(); }));
}

TEST_F(CrashReporterTest, KeepsOnlyTheNewestThirtyWhileOffline) {
    qputenv("SENTRY_DSN", testsupport::unreachableDsn().toUtf8());
    start();
    QStringList ids;
    for (int i = 0; i < 35; ++i)
        ids << CrashReporter::capture({});
    EXPECT_TRUE(CrashReporter::flush(10s));
    EXPECT_EQ(outboxIds(), ids.mid(5));
}

TEST_F(CrashReporterTest, AnOversizedFileInTheOutboxIsDeletedUnread) {
    ASSERT_TRUE(QDir().mkpath(CrashReporter::outboxFolder()));
    const QByteArray huge(platform::crashreport::Outbox::kMaxFileBytes + 1, 'x');
    for (const char* name : {"/0000000000000-000000-huge.envelope", "/huge.crash"}) {
        QFile file(CrashReporter::outboxFolder() + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(huge), huge.size());
    }

    start();
    const QString id = CrashReporter::capture({});
    ASSERT_TRUE(waitForRequests(1));
    ASSERT_TRUE(CrashReporter::flush(5s));
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(parseEnvelope(server.requests().first().body).header.value("event_id").toString(),
              id);
    EXPECT_TRUE(QDir(CrashReporter::outboxFolder()).isEmpty());
}

TEST_F(CrashReporterTest, DropsOnlyWhatTheServiceRefusesForGood) {
    struct Case {
        int status;
        bool kept;
    };
    for (const Case c :
         {Case{400, false}, Case{413, false}, Case{408, true}, Case{429, true}, Case{500, true}}) {
        SCOPED_TRACE(c.status);
        server.setStatus(c.status);
        server.clearRequests();
        start();
        const QString id = CrashReporter::capture({});
        ASSERT_TRUE(waitForRequests(1));
        ASSERT_TRUE(testsupport::waitUntil([] { return CrashReporter::flush(0ms); }));
        EXPECT_EQ(outboxIds().contains(id), c.kept);
        CrashReporter::close();
        QDir(CrashReporter::outboxFolder()).removeRecursively();
    }
}

TEST_F(CrashReporterTest, IsOffWithAnEmptyDsn) {
    qputenv("SENTRY_DSN", "");
    start();
    EXPECT_FALSE(CrashReporter::isEnabled());
    EXPECT_TRUE(CrashReporter::capture({}).isEmpty());
    platform::errors::capture(QStringLiteral("FlagFileManager"), QStringLiteral("disk full"));
    testsupport::spin(100ms);
    EXPECT_TRUE(outboxIds().isEmpty());
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(CrashReporterTest, ReportsCaughtErrorsWithTheirStackButNotTheHomeFolder) {
    start();
    platform::errors::capture(QStringLiteral("FlagFileManager"),
                              QStringLiteral("The file could not be written: ") + home.path() +
                                  QStringLiteral("/.veilstone/recording"));
    ASSERT_TRUE(waitForRequests(1));
    const QByteArray body = server.requests().first().body;
    const QJsonObject payload = parseEnvelope(body).payload;
    EXPECT_EQ(payload.value("level").toString(), "error");
    const QJsonObject exception = firstException(payload);
    EXPECT_EQ(exception.value("type").toString(), "FlagFileManager");
    // The home folder names the user; it is never sent.
    EXPECT_EQ(exception.value("value").toString(),
              "The file could not be written: ~/.veilstone/recording");
    EXPECT_FALSE(body.contains(home.path().toUtf8()));
    EXPECT_FALSE(exception.value("stacktrace").toObject().value("frames").toArray().isEmpty());
}

TEST_F(CrashReporterTest, SendsTheReportAFatalSignalLeftBehind) {
    namespace fatalsignal = platform::crashreport::fatalsignal;
    ASSERT_TRUE(QDir().mkpath(CrashReporter::outboxFolder()));
    const QString path = CrashReporter::outboxFolder() + QStringLiteral("/earlier-run.crash");
    fatalsignal::prepare(path, QStringLiteral("00112233445566778899aabbccddeeff"),
                         QStringLiteral("veilstone-macos@0.9.0+3"), QStringLiteral("release"));
    void* frames[8] = {};
    const int count = backtrace(frames, 8);
    fatalsignal::write(SIGSEGV, "SIGSEGV (segmentation fault)", frames, count);
    fatalsignal::write(SIGBUS, "SIGBUS (bus error)", frames, count); // only the first counts
    fatalsignal::reset();
    for (const char* name : {"/torn.crash", "/killed-while-writing.crash.partial"}) {
        QFile garbage(CrashReporter::outboxFolder() + QLatin1String(name));
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        garbage.write("veilstone-fatal-sig");
    }

    start();
    ASSERT_TRUE(waitForRequests(1));
    testsupport::spin(100ms);
    EXPECT_EQ(server.requestCount(), 1);
    const QJsonObject payload = parseEnvelope(server.requests().first().body).payload;
    EXPECT_EQ(payload.value("event_id").toString(), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(payload.value("level").toString(), "fatal");
    EXPECT_EQ(payload.value("release").toString(), "veilstone-macos@0.9.0+3");
    EXPECT_EQ(payload.value("message").toObject().value("formatted").toString(),
              "Fatal signal: SIGSEGV (segmentation fault)");
    const QJsonObject exception = firstException(payload);
    EXPECT_EQ(exception.value("type").toString(), "SIGSEGV");
    EXPECT_EQ(exception.value("mechanism").toObject().value("handled").toBool(true), false);
    EXPECT_EQ(exception.value("stacktrace").toObject().value("frames").toArray().size(), count);
    EXPECT_TRUE(QDir(CrashReporter::outboxFolder())
                    .entryList({QStringLiteral("*.crash*")}, QDir::Files)
                    .isEmpty());
}

TEST_F(CrashReporterTest, ReportsAMainLoopThatStopsAnswering) {
    start(0.2);
    testsupport::spin(100ms); // the watchdog starts with the main loop
    QThread::msleep(700);
    ASSERT_TRUE(waitForRequests(1));
    const QJsonObject exception =
        firstException(parseEnvelope(server.requests().first().body).payload);
    EXPECT_EQ(exception.value("type").toString(), "App Hanging");
    EXPECT_EQ(exception.value("value").toString(), "App hanging for at least 200 ms.");
}

// Runs the thread's event loop, blocking while it has nothing to do, for the given time.
void runLoop(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// How often the watchdog's thread has gone to sleep, from the kernel's count.
std::optional<qint64> watchdogSleeps() {
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "crash-watchdog")
            continue;
        QFile status(QStringLiteral("/proc/self/task/%1/status").arg(task));
        if (!status.open(QIODevice::ReadOnly))
            return std::nullopt;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                return line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return std::nullopt;
}

TEST(CrashReporterHangWatchdog, AnIdleLoopIsNotPingedAndAHangFromIdleIsReportedInTime) {
    std::atomic<int> hangs{0};
    std::atomic<qint64> reportedAt{0};
    QElapsedTimer clock;
    clock.start();
    platform::crashreport::HangWatchdog watchdog(QCoreApplication::instance(), 250ms,
                                                 [&](std::chrono::milliseconds) {
                                                     reportedAt = clock.elapsed();
                                                     ++hangs;
                                                 });
    runLoop(300ms); // answers the first ping, then waits
    const std::uint64_t pings = watchdog.pingsSent();
    const std::optional<qint64> sleeps = watchdogSleeps();
    ASSERT_TRUE(sleeps) << "no thread named crash-watchdog";
    runLoop(1500ms);
    EXPECT_LE(watchdog.pingsSent(), pings + 2) << "pings to a loop that waits for events";
    // Looked at about once per timeout, not several times.
    EXPECT_LE(*watchdogSleeps() - *sleeps, 1500 / 250 + 2);

    // An event that hangs the waiting loop is reported about a timeout after
    // it began, however long the watchdog slept before.
    qint64 hangBegan = 0;
    QTimer::singleShot(100ms, [&] {
        hangBegan = clock.elapsed();
        QThread::msleep(900);
    });
    runLoop(1500ms);
    EXPECT_EQ(hangs, 1);
    EXPECT_GE(reportedAt - hangBegan, 250);
    EXPECT_LE(reportedAt - hangBegan, 250 + 50 + 150) << "the timeout, the ping's time and slack";
}

TEST(CrashReporterHangWatchdog, ReportsEachHangOnceAndNothingWhileTheLoopAnswers) {
    std::atomic<int> hangs{0};
    {
        platform::crashreport::HangWatchdog watchdog(QCoreApplication::instance(), 250ms,
                                                     [&](std::chrono::milliseconds) { ++hangs; });
        testsupport::spin(750ms);
        EXPECT_EQ(hangs, 0);
        QThread::msleep(900);
        testsupport::spin(400ms);
        EXPECT_EQ(hangs, 1);
        QThread::msleep(900);
        testsupport::spin(400ms);
        EXPECT_EQ(hangs, 2);
    }
}

TEST_F(CrashReporterTest, AnOutboxLeftOpenToOthersIsMadeTheUsersAlone) {
    ASSERT_TRUE(QDir().mkpath(CrashReporter::outboxFolder()));
    const QByteArray folder = QFile::encodeName(CrashReporter::outboxFolder());
    ASSERT_EQ(::chmod(folder.constData(), 0755), 0);

    start();
    struct stat info {};
    ASSERT_EQ(::stat(folder.constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}
