#include "tests/analytics/AnalyticsTestSupport.h"

#include "analytics/SignalCache.h"
#include "analytics/SignalHarbor.h"
#include "analytics/SignalManager.h"
#include "analytics/TelemetryManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUuid>

#include <cmath>
#include <limits>
#include <thread>

using namespace analyticstest;
using analytics::SignalHarbor;
using analytics::SignalManager;
using analytics::SignalParameters;
using analytics::SignalPostBody;
using analytics::TelemetryError;

namespace {

class AnalyticsSignalManager : public AnalyticsTest {
protected:
    CapturedLog log;
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    std::shared_ptr<analytics::TelemetryManagerConfiguration> config = [this] {
        auto made = quietConfiguration(&log);
        made->setUrlSession(transport);
        return made;
    }();
    QString cachePath = analytics::SignalCache::fileURL();

    // Initialises the client with config and returns its signal manager.
    SignalManager* initialize() {
        SignalHarbor::initialize(config);
        return static_cast<SignalManager*>(
            analytics::TelemetryManager::shared()->signalManager().get());
    }
    void writeCacheFile(const QList<SignalPostBody>& records) {
        analyticstest::writeCacheFile(cachePath, records);
    }
    QStringList typesInCacheFile() const { return analyticstest::typesInCacheFile(cachePath); }
    // Starts with the loaded records held in flight and one signal queued behind them.
    SignalManager* holdLoadedBatchThenQueue(const QString& loadedPrefix, const QString& queued) {
        transport->setHolding(true);
        writeCacheFile(makeRecords(2, loadedPrefix));
        SignalManager* manager = initialize();
        EXPECT_TRUE(testsupport::waitUntil([&] { return transport->heldCount() == 1; }));
        SignalHarbor::signal(queued);
        EXPECT_TRUE(testsupport::waitUntil([&] { return manager->cachedSignalCount() == 1; }));
        return manager;
    }
    QStringList typesOfRequest(int index) const {
        return typesInBody(transport->requests().value(index).body);
    }
};

} // namespace

TEST(AnalyticsServiceUrl, AppendsTheVersionAndNamespacePath) {
    const struct {
        const char* base;
        std::optional<QString> namespace_;
        const char* url;
    } cases[] = {
        {"https://api.example.com", std::nullopt, "https://api.example.com/v2/"},
        {"https://api.example.com/", std::nullopt, "https://api.example.com/v2/"},
        {"https://api.example.com", QString(), "https://api.example.com/v2/"},
        {"https://api.example.com", QStringLiteral("acme"),
         "https://api.example.com/v2/namespace/acme/"},
        {"https://api.example.com/", QStringLiteral("acme"),
         "https://api.example.com/v2/namespace/acme/"},
        {"http://127.0.0.1:8080/base", std::nullopt, "http://127.0.0.1:8080/base/v2/"},
        {"https://api.example.com", QStringLiteral("a/b c?d"),
         "https://api.example.com/v2/namespace/a%2Fb%20c%3Fd/"},
    };
    for (const auto& c : cases) {
        const auto url = SignalManager::getServiceUrl(QUrl(c.base), c.namespace_);
        ASSERT_TRUE(url) << c.base;
        EXPECT_EQ(url->toString(QUrl::FullyEncoded), c.url) << c.base;
    }
    EXPECT_EQ(SignalManager::getServiceUrl(QUrl(), std::nullopt), std::nullopt);
    EXPECT_EQ(SignalManager::getServiceUrl(QUrl("relative/path"), std::nullopt), std::nullopt);
}

TEST(AnalyticsTelemetryError, StatusCodesAndTheirTexts) {
    const struct {
        int status;
        const char* rendering;
        const char* description;
    } cases[] = {
        {200, nullptr, nullptr},
        {299, nullptr, nullptr},
        {401, "unauthorised", "Unauthorized (401)"},
        {403, "forbidden", "Forbidden (403)"},
        {413, "payloadTooLarge", "Payload is too large (413)"},
        {500, "invalidStatusCode(statusCode: 500)", "Invalid status code 500"},
        {302, "invalidStatusCode(statusCode: 302)", "Invalid status code 302"},
        {0, "invalidStatusCode(statusCode: 0)", "Invalid status code 0"},
    };
    for (const auto& c : cases) {
        const auto error = TelemetryError::statusCodeError(c.status);
        ASSERT_EQ(error.has_value(), c.rendering != nullptr) << c.status;
        if (error) {
            EXPECT_EQ(error->rendering(), c.rendering);
            EXPECT_EQ(error->localizedDescription(), c.description);
        }
    }
    EXPECT_EQ(TelemetryError{TelemetryError::Kind::invalidEndpointUrl}.localizedDescription(),
              "Invalid endpoint URL");
}

TEST_F(AnalyticsSignalManager, PostsABatchAsAJsonArrayWithTheServiceRequestSettings) {
    config->setTestMode(true);
    SignalManager* manager = initialize();
    SignalHarbor::signal(QStringLiteral("appLaunched"), {{"key", "value"}}, 0.5);
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager->pendingSignalCount() == 1; }));
    manager->attemptToSendNextBatchOfCachedSignals();
    ASSERT_TRUE(testsupport::waitUntil([&] { return transport->requestCount() == 1; }));

    const analytics::SignalRequest request = transport->requests().first();
    EXPECT_EQ(request.url, QUrl(QString::fromLatin1(analytics::kDefaultServiceBaseURL) + "/v2/"));
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.timeout, std::chrono::seconds(60));
    EXPECT_EQ(request.deadline, std::chrono::seconds(120));
    const QJsonArray records = parseArray(request.body);
    ASSERT_EQ(records.size(), 1);
    const QJsonObject record = records[0].toObject();
    EXPECT_EQ(record.value("type").toString(), "appLaunched");
    EXPECT_EQ(record.value("appID").toString(), kAppID);
    const QString sessionID = record.value("sessionID").toString();
    EXPECT_EQ(sessionID.size(), 36);
    EXPECT_EQ(sessionID, sessionID.toUpper());
    EXPECT_FALSE(QUuid::fromString(sessionID).isNull());
    EXPECT_EQ(record.value("floatValue").toDouble(), 0.5);
    EXPECT_EQ(record.value("isTestMode").toString(), "true");
    EXPECT_EQ(record.value("clientUser").toString().size(), 64);
    const QJsonObject payload = record.value("payload").toObject();
    EXPECT_EQ(payload.value("key").toString(), "value");
    EXPECT_EQ(payload.value("SignalHarbor.SDK.name").toString(), "HarborSDK");
    EXPECT_TRUE(payload.contains("SignalHarbor.Calendar.hourOfDay"));
    EXPECT_TRUE(QDateTime::fromString(record.value("receivedAt").toString().chopped(5), Qt::ISODate)
                    .isValid());
    EXPECT_TRUE(log.contains(Level::info, "Sending 1 signals leaving a cache of 0 signals"));
    EXPECT_TRUE(log.contains(Level::debug, QString::fromUtf8(request.body)));
}

TEST_F(AnalyticsSignalManager, StatusDecidesWhetherTheBatchIsDoneOrKept) {
    const struct {
        std::optional<int> status; // none: transport error
        bool delivered;
        const char* errorLog;
    } cases[] = {
        {200, true, nullptr},
        {204, true, nullptr},
        {401, false, "unauthorised"},
        {403, false, "forbidden"},
        {413, false, "payloadTooLarge"},
        {500, false, "invalidStatusCode(statusCode: 500)"},
        {std::nullopt, false, "Connection refused"},
    };
    for (const auto& c : cases) {
        const std::string name = c.status ? std::to_string(*c.status) : "transport error";
        log.clear();
        analytics::SignalResponse response;
        if (c.status)
            response.statusCode = *c.status;
        else
            response.error = QStringLiteral("Connection refused");
        transport->script(response);
        writeCacheFile(makeRecords(2));

        // The first attempt runs during construction and sends the loaded records.
        SignalManager manager(config);
        if (c.delivered) {
            EXPECT_TRUE(testsupport::waitUntil([&] { return manager.pendingSignalCount() == 0; }))
                << name;
            EXPECT_TRUE(log.messages(Level::error).isEmpty()) << name;
        } else {
            EXPECT_TRUE(testsupport::waitUntil([&] {
                return log.contains(Level::error, QString::fromLatin1(c.errorLog));
            })) << name;
            EXPECT_EQ(manager.cachedSignalCount(), 2) << name;
        }
    }
}

TEST_F(AnalyticsSignalManager, CachedRecordsGoOutInBatchesOfAHundredOldestFirst) {
    writeCacheFile(makeRecords(250));
    SignalManager manager(config);
    ASSERT_TRUE(testsupport::waitUntil([&] { return transport->requestCount() == 1; }));
    manager.attemptToSendNextBatchOfCachedSignals();
    manager.attemptToSendNextBatchOfCachedSignals();
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager.pendingSignalCount() == 0; }));
    log.clear();
    manager.attemptToSendNextBatchOfCachedSignals();
    testsupport::spin(std::chrono::milliseconds(50));

    EXPECT_EQ(transport->requestCount(), 3);
    QStringList sent;
    for (int i = 0; i < 3; ++i)
        sent += typesOfRequest(i);
    EXPECT_EQ(typesOfRequest(0).size(), 100);
    EXPECT_EQ(typesOfRequest(1).size(), 100);
    EXPECT_EQ(typesOfRequest(2).size(), 50);
    EXPECT_EQ(sent, typesInBody(analytics::encodeRequestBody(makeRecords(250))));
    EXPECT_EQ(log.messages(Level::debug), QStringList{"Current signal cache count: 0"});
    EXPECT_TRUE(log.messages(Level::info).isEmpty());
}

TEST_F(AnalyticsSignalManager, RefusedBatchReturnsBehindSignalsCachedMeanwhile) {
    SignalManager* manager = holdLoadedBatchThenQueue(QStringLiteral("old"), QStringLiteral("new"));

    analytics::SignalResponse refused;
    refused.statusCode = 401;
    transport->answerHeld(refused);
    EXPECT_TRUE(log.contains(Level::error, "unauthorised"));
    transport->setHolding(false);
    manager->attemptToSendNextBatchOfCachedSignals();
    ASSERT_TRUE(testsupport::waitUntil([&] { return transport->requestCount() == 2; }));
    EXPECT_EQ(typesOfRequest(1), (QStringList{"new", "old0", "old1"}));
}

TEST_F(AnalyticsSignalManager, EmptyCacheMakesNoRequest) {
    SignalManager manager(config);
    manager.attemptToSendNextBatchOfCachedSignals();
    testsupport::spin(std::chrono::milliseconds(50));
    EXPECT_EQ(transport->requestCount(), 0);
}

TEST_F(AnalyticsSignalManager, UnusableServiceAddressKeepsTheBatch) {
    auto broken = std::make_shared<analytics::TelemetryManagerConfiguration>(
        kAppID, std::nullopt, QUrl(), QStringLiteral("team"));
    broken->setLogHandler(log.handler());
    broken->setUrlSession(transport);
    writeCacheFile(makeRecords(1));
    SignalManager manager(broken);
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager.cachedSignalCount() == 1; }));
    EXPECT_EQ(log.messages(Level::error),
              (QStringList{"Unable to construct signal API URL for namespace team",
                           "invalidEndpointUrl"}));
    EXPECT_EQ(transport->requestCount(), 0);
}

TEST_F(AnalyticsSignalManager, PayloadLayersDefaultsUnderEnrichersUnderTheCallsParameters) {
    class Enricher final : public analytics::SignalEnricher {
    public:
        explicit Enricher(SignalParameters values)
            : values_(std::move(values)) {}
        SignalParameters enrichedParameters(const QString& name, const std::optional<QString>& user,
                                            std::optional<double>) override {
            SignalParameters values = values_;
            values.insert(QStringLiteral("seen"), name + QLatin1Char('/') + user.value_or("none"));
            return values;
        }

    private:
        SignalParameters values_;
    };
    config->setMetadataEnrichers(
        {std::make_shared<Enricher>(SignalParameters{{"locale", "enriched"}, {"a", "first"}}),
         std::make_shared<Enricher>(SignalParameters{{"a", "second"}, {"b", "second"}})});
    SignalManager* manager = initialize();
    SignalHarbor::signal(QStringLiteral("layered"), {{"b", "call"}});
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager->pendingSignalCount() == 1; }));
    manager->attemptToSendNextBatchOfCachedSignals();
    ASSERT_TRUE(testsupport::waitUntil([&] { return transport->requestCount() == 1; }));

    const QJsonObject payload =
        parseArray(transport->requests()[0].body)[0].toObject().value("payload").toObject();
    EXPECT_EQ(payload.value("locale").toString(), "enriched");
    EXPECT_EQ(payload.value("a").toString(), "second");
    EXPECT_EQ(payload.value("b").toString(), "call");
    EXPECT_EQ(payload.value("seen").toString(), "layered/none");
}

TEST_F(AnalyticsSignalManager, NonFiniteFloatValueIsLeftOutOfItsRecordOnly) {
    SignalManager* manager = initialize();
    SignalHarbor::signal(QStringLiteral("bad"), {}, std::numeric_limits<double>::quiet_NaN());
    SignalHarbor::signal(QStringLiteral("huge"), {}, std::numeric_limits<double>::infinity());
    SignalHarbor::signal(QStringLiteral("good"), {}, 3.25);
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager->pendingSignalCount() == 3; }));
    manager->attemptToSendNextBatchOfCachedSignals();
    ASSERT_TRUE(testsupport::waitUntil([&] { return transport->requestCount() == 1; }));

    const QJsonArray records = parseArray(transport->requests()[0].body);
    ASSERT_EQ(records.size(), 3);
    EXPECT_FALSE(records[0].toObject().contains("floatValue"));
    EXPECT_FALSE(records[1].toObject().contains("floatValue"));
    EXPECT_EQ(records[2].toObject().value("floatValue").toDouble(), 3.25);
    EXPECT_EQ(log.messages(Level::error).size(), 2);
}

TEST_F(AnalyticsSignalManager, QuittingWaitsBrieflyForAnswersAndKeepsOnlyWhatWasNotTaken) {
    const struct {
        const char* what;
        std::optional<int> status; // answered 300 ms into the quit; none: never
        QStringList kept;
    } cases[] = {
        {"taken", 200, {"queued", "last"}},
        {"refused", 500, {"queued", "last", "flight0", "flight1"}},
        {"no answer", std::nullopt, {"flight0", "flight1", "queued", "last"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(cachePath);
        log.clear();
        SignalManager* manager =
            holdLoadedBatchThenQueue(QStringLiteral("flight"), QStringLiteral("queued"));
        // Sent right before quitting: its record is not built yet.
        SignalHarbor::signal(QStringLiteral("last"));
        std::thread service([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (c.status) {
                analytics::SignalResponse response;
                response.statusCode = *c.status;
                transport->answerHeld(response);
            }
        });
        QElapsedTimer quit;
        quit.start();
        manager->appWillTerminate();
        const qint64 took = quit.elapsed();
        service.join();

        EXPECT_EQ(typesInCacheFile(), c.kept);
        EXPECT_EQ(manager->pendingSignalCount(), 0);
        EXPECT_EQ(log.messages(Level::info).filter("Saved Telemetry cache").size(), 1);
        EXPECT_TRUE(log.contains(Level::debug, "appWillTerminate()"));
        if (c.status) {
            EXPECT_LT(took, 1500) << "the quit waits for the answer only";
        } else {
            EXPECT_GE(took, 3900);
            EXPECT_LT(took, 6000);
            EXPECT_TRUE(log.contains(Level::info, "No answer for 2 signals in flight within 4 s: "
                                                  "they are kept to be sent again"));
            EXPECT_GE(transport->cancelCount(), 1);
        }
        // No new batch leaves after the quit, and a given-up request does not
        // bring its batch back for a second sending.
        manager->attemptToSendNextBatchOfCachedSignals();
        testsupport::spin(std::chrono::milliseconds(50));
        EXPECT_EQ(manager->pendingSignalCount(), 0);
        EXPECT_EQ(transport->requestCount(), 1);
        SignalHarbor::terminate();
        transport = std::make_shared<FakeTransport>();
        config->setUrlSession(transport);
    }
}

TEST_F(AnalyticsSignalManager, ApplicationQuitIsHookedAndSafeAfterTheManagerIsGone) {
    SignalManager* manager = initialize();
    SignalHarbor::signal(QStringLiteral("beforeQuit"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager->pendingSignalCount() == 1; }));
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit"));
    EXPECT_EQ(typesInCacheFile(), QStringList{"beforeQuit"});

    SignalHarbor::terminate();
    QFile::remove(cachePath);
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit"));
    EXPECT_FALSE(QFile::exists(cachePath));
}

TEST_F(AnalyticsSignalManager, ADroppedManagerLeavesItsRecordsForTheNextOne) {
    transport->setHolding(true);
    SignalManager* manager = initialize();
    SignalHarbor::signal(QStringLiteral("first"));
    SignalHarbor::signal(QStringLiteral("second"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager->pendingSignalCount() == 2; }));
    manager->attemptToSendNextBatchOfCachedSignals();
    ASSERT_TRUE(testsupport::waitUntil([&] { return transport->heldCount() == 1; }));
    SignalHarbor::signal(QStringLiteral("third"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager->cachedSignalCount() == 1; }));

    // A second initialisation replaces the manager; the new one has already
    // read the (absent) file, so the records wait for the next start.
    SignalHarbor::initialize(config);
    EXPECT_EQ(typesInCacheFile(), (QStringList{"first", "second", "third"}));
    SignalHarbor::terminate();

    transport->setHolding(false);
    initialize();
    ASSERT_TRUE(testsupport::waitUntil([&] { return transport->requestCount() == 2; }));
    EXPECT_EQ(typesOfRequest(1), (QStringList{"first", "second", "third"}));
    EXPECT_FALSE(QFile::exists(cachePath));
}

TEST_F(AnalyticsSignalManager, InPreviewModeTheCacheIsSilentButTheManagerIsNot) {
    config->setSwiftUIPreviewMode(true);
    writeCacheFile(makeRecords(1));
    SignalManager manager(config);
    ASSERT_TRUE(testsupport::waitUntil([&] { return transport->requestCount() == 1; }));
    EXPECT_FALSE(log.contains(Level::info, "Loaded 1 signals"));
    EXPECT_TRUE(log.contains(Level::debug, "Current signal cache count: 1"));
    EXPECT_TRUE(log.contains(Level::info, "Sending 1 signals leaving a cache of 0 signals"));
}

TEST_F(AnalyticsSignalManager, WithoutAManagerASignalIsDroppedWithAnErrorAndTheCacheFileKept) {
    writeCacheFile(makeRecords(3));
    const QByteArray before = readFile(cachePath);
    QtLogCapture capture;
    SignalHarbor::signal(QStringLiteral("orphan"));
    SignalHarbor::internalSignal(QStringLiteral("SignalHarbor.Session.started"));
    SignalHarbor::requestImmediateSync();
    testsupport::spin(std::chrono::milliseconds(100));

    EXPECT_EQ(readFile(cachePath), before);
    EXPECT_FALSE(analytics::TelemetryManager::isInitialized());
    const auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].type, QtCriticalMsg);
    EXPECT_EQ(messages[0].text, "SignalHarbor is not initialized: the signal 'orphan' is dropped");
}

TEST_F(AnalyticsSignalManager, InPreviewModeWithoutAManagerOneIsStoredAndSignalsDropped) {
    qputenv("XCODE_RUNNING_FOR_PREVIEWS", "1");
    QtLogCapture capture;
    SignalHarbor::signal(QStringLiteral("preview"));
    EXPECT_TRUE(analytics::TelemetryManager::isInitialized());
    EXPECT_EQ(analytics::TelemetryManager::shared()->configuration()->telemetryAppID(), "");
    EXPECT_EQ(analytics::TelemetryManager::shared(), analytics::TelemetryManager::shared());
    EXPECT_TRUE(capture.messages().isEmpty());
}

TEST_F(AnalyticsSignalManager, AsALibraryWithoutAnApplicationObjectTheProcessEnds) {
    // No Qt application object: the sender thread gets no events, so its
    // stop must not wait on them. The signal is kept for a later run.
    QProcess library;
    library.start(QStringLiteral(ANALYTICS_PROBE),
                  {QStringLiteral("library"), QStringLiteral("http://127.0.0.1:9/")});
    ASSERT_TRUE(library.waitForStarted());
    const bool ended = library.waitForFinished(15'000);
    if (!ended)
        library.kill();
    ASSERT_TRUE(ended) << library.readAll().toStdString();
    EXPECT_EQ(library.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(library.exitCode(), 0) << library.readAllStandardError().toStdString();
    EXPECT_EQ(typesInCacheFile(), QStringList{"fromALibrary"});
}
