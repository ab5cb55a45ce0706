#include "tests/analytics/AnalyticsTestSupport.h"

#include "analytics/Clock.h"
#include "analytics/SignalHarbor.h"
#include "analytics/TelemetryManager.h"

#include <QTimeZone>

using namespace analyticstest;
using analytics::SignalHarbor;
using analytics::TelemetryManager;
using analytics::TelemetryManagerConfiguration;

namespace {

class AnalyticsConfiguration : public AnalyticsTest {};

} // namespace

TEST_F(AnalyticsConfiguration, AppIdentifierAloneGivesEveryDefault) {
    const TelemetryManagerConfiguration config(kAppID);
    EXPECT_EQ(config.telemetryAppID(), kAppID);
    EXPECT_EQ(config.apiBaseURL(), QUrl(QString::fromLatin1(analytics::kDefaultServiceBaseURL)));
    EXPECT_EQ(config.apiBaseURL().scheme(), "https");
    EXPECT_TRUE(config.apiBaseURL().path().isEmpty());
    EXPECT_EQ(config.namespace_(), std::nullopt);
    EXPECT_EQ(config.salt(), "");
    EXPECT_EQ(config.defaultUser(), std::nullopt);
    EXPECT_EQ(config.defaultSignalPrefix(), std::nullopt);
    EXPECT_EQ(config.defaultParameterPrefix(), std::nullopt);
    EXPECT_TRUE(config.defaultParameters()().isEmpty());
    EXPECT_TRUE(config.sendNewSessionBeganSignal());
    EXPECT_FALSE(config.sessionID().isNull());
    EXPECT_EQ(config.sessionIDText(), config.sessionIDText().toUpper());
    EXPECT_EQ(config.sessionIDText().size(), 36);
    EXPECT_EQ(config.urlSession(), nullptr);
    EXPECT_FALSE(config.sendSignalsInDebugConfiguration());
    EXPECT_FALSE(config.testMode());
    EXPECT_FALSE(config.swiftUIPreviewMode());
    EXPECT_FALSE(config.analyticsDisabled());
    EXPECT_TRUE(config.reservedParameterWarningsEnabled());
    EXPECT_TRUE(config.sessionStatsEnabled());
    EXPECT_FALSE(config.showDebugLogs());
    ASSERT_TRUE(config.logHandler());
    EXPECT_EQ(config.logHandler()->logLevel, Level::info);
    EXPECT_TRUE(config.metadataEnrichers().empty());
}

TEST_F(AnalyticsConfiguration, ServiceAddressComesFromTheEnvironmentOnlyWhenNoneIsGiven) {
    qputenv(analytics::kServiceURLEnvironmentVariable, "http://127.0.0.1:8081");
    EXPECT_EQ(TelemetryManagerConfiguration(kAppID).apiBaseURL(), QUrl("http://127.0.0.1:8081"));
    EXPECT_EQ(TelemetryManagerConfiguration(kAppID, std::nullopt, QUrl("https://given.example"))
                  .apiBaseURL(),
              QUrl("https://given.example"));
    for (const char* unusable : {"", "not a url", "/relative/path"}) {
        qputenv(analytics::kServiceURLEnvironmentVariable, unusable);
        EXPECT_EQ(TelemetryManagerConfiguration(kAppID).apiBaseURL(),
                  QUrl(QString::fromLatin1(analytics::kDefaultServiceBaseURL)))
            << unusable;
    }
}

TEST_F(AnalyticsConfiguration, PreviewModeFollowsTheEnvironmentUntilSet) {
    TelemetryManagerConfiguration config(kAppID);
    const struct {
        const char* value;
        bool preview;
    } cases[] = {{nullptr, false}, {"1", true}, {"0", false}, {"true", false}, {"", false}};
    for (const auto& c : cases) {
        if (c.value)
            qputenv("XCODE_RUNNING_FOR_PREVIEWS", c.value);
        else
            qunsetenv("XCODE_RUNNING_FOR_PREVIEWS");
        EXPECT_EQ(config.swiftUIPreviewMode(), c.preview) << (c.value ? c.value : "unset");
    }
    qputenv("XCODE_RUNNING_FOR_PREVIEWS", "1");
    config.setSwiftUIPreviewMode(false);
    EXPECT_FALSE(config.swiftUIPreviewMode());
    config.setTestMode(true);
    EXPECT_TRUE(config.testMode());
    config.setTelemetryAllowDebugBuilds(true);
    EXPECT_TRUE(config.sendSignalsInDebugConfiguration());
}

TEST_F(AnalyticsConfiguration, NewSessionIdentifierStartsASessionAndSendsTheSessionSignal) {
    const struct {
        bool statsEnabled;
        bool sendSignal;
    } cases[] = {{true, true}, {false, true}, {true, false}, {false, false}};
    for (const auto& c : cases) {
        auto statistics = std::make_shared<FakeSessionStatistics>();
        analytics::SessionStatistics::setShared(statistics);
        auto config = quietConfiguration();
        const auto fake = storeFakeManager(config);
        config->setSessionStatsEnabled(c.statsEnabled);
        config->setSendNewSessionBeganSignal(c.sendSignal);

        const QUuid next = QUuid::createUuid();
        config->setSessionID(next);

        EXPECT_EQ(config->sessionID(), next);
        EXPECT_EQ(statistics->sessionsStarted, c.statsEnabled ? 1 : 0);
        const auto calls = fake->calls();
        ASSERT_EQ(calls.size(), c.sendSignal ? 1 : 0);
        if (c.sendSignal) {
            EXPECT_EQ(calls[0].name, "SignalHarbor.Session.started");
            EXPECT_TRUE(calls[0].parameters.isEmpty());
            EXPECT_EQ(calls[0].floatValue, std::nullopt);
            EXPECT_EQ(calls[0].customUserID, std::nullopt);
        }
    }
}

TEST_F(AnalyticsConfiguration, StoredManagerGetsANewSessionHalfASecondAfterConstruction) {
    // Managers of earlier tests have their session starts pending too (they
    // go to whichever manager is stored when they run).
    testsupport::spin(std::chrono::milliseconds(600));
    auto statistics = std::make_shared<FakeSessionStatistics>();
    analytics::SessionStatistics::setShared(statistics);
    auto config = std::make_shared<TelemetryManagerConfiguration>(kAppID);
    const QUuid first = config->sessionID();
    const auto fake = storeFakeManager(config);
    EXPECT_TRUE(fake->calls().isEmpty());

    ASSERT_TRUE(testsupport::waitUntil([&] { return !fake->calls().isEmpty(); }));
    EXPECT_NE(config->sessionID(), first);
    EXPECT_GE(statistics->sessionsStarted, 1);
    EXPECT_EQ(fake->calls().first().name, "SignalHarbor.Session.started");
}

TEST_F(AnalyticsConfiguration, InitializeReplacesTheManagerAndTerminateClearsIt) {
    EXPECT_FALSE(TelemetryManager::isInitialized());
    SignalHarbor::initialize(quietConfiguration());
    const auto first = TelemetryManager::shared();
    SignalHarbor::initialize(quietConfiguration());
    EXPECT_TRUE(TelemetryManager::isInitialized());
    EXPECT_NE(TelemetryManager::shared(), first);
    SignalHarbor::terminate();
    EXPECT_FALSE(TelemetryManager::isInitialized());
}

TEST_F(AnalyticsConfiguration, ImmediateSyncRunsAtMostOncePerTenSeconds) {
    const QDateTime start(QDate(2026, 3, 2), QTime(9, 0), QTimeZone::utc());
    const auto now = std::make_shared<QDateTime>(start);
    analytics::clock::setSourceForTesting([now] { return *now; });
    const auto fake = storeFakeManager(quietConfiguration());

    SignalHarbor::requestImmediateSync();
    ASSERT_TRUE(testsupport::waitUntil([&] { return fake->attempts == 1; }));
    *now = start.addSecs(5);
    SignalHarbor::requestImmediateSync();
    *now = start.addSecs(10);
    SignalHarbor::requestImmediateSync();
    testsupport::spin(std::chrono::milliseconds(200));
    EXPECT_EQ(fake->attempts, 1);

    *now = start.addSecs(11);
    SignalHarbor::requestImmediateSync();
    ASSERT_TRUE(testsupport::waitUntil([&] { return fake->attempts == 2; }));
    EXPECT_EQ(TelemetryManager::shared()->lastTimeImmediateSyncRequested(), *now);
}

TEST_F(AnalyticsConfiguration, DefaultUserCanBeSetAndCleared) {
    auto config = quietConfiguration();
    storeFakeManager(config);
    SignalHarbor::updateDefaultUserID(QStringLiteral("someone"));
    EXPECT_EQ(config->defaultUser(), "someone");
    SignalHarbor::updateDefaultUserID(std::nullopt);
    EXPECT_EQ(config->defaultUser(), std::nullopt);
}

TEST_F(AnalyticsConfiguration, LongBackgroundStartsANewSession) {
    const QDateTime start(QDate(2026, 3, 2), QTime(9, 0), QTimeZone::utc());
    const auto now = std::make_shared<QDateTime>(start);
    analytics::clock::setSourceForTesting([now] { return *now; });
    auto config = quietConfiguration();
    storeFakeManager(config);
    const auto manager = TelemetryManager::shared();
    const QUuid first = config->sessionID();

    manager->didEnterBackground();
    *now = start.addSecs(300);
    manager->willEnterForeground();
    EXPECT_EQ(config->sessionID(), first);
    *now = start.addSecs(301);
    manager->willEnterForeground();
    EXPECT_NE(config->sessionID(), first);
}
