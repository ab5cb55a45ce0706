#include "tests/analytics/AnalyticsTestSupport.h"

#include "analytics/SignalHarbor.h"
#include "analytics/TelemetryManager.h"
#include "tests/support/LocalHttpCollector.h"

#include <QJsonObject>

using namespace analyticstest;
using analytics::SignalHarbor;
using analytics::SignalManager;
using testsupport::LocalHttpCollector;

namespace {

class AnalyticsNetwork : public AnalyticsTest {
protected:
    AnalyticsNetwork() { EXPECT_TRUE(collector.listen()); }

    SignalManager* initialize(const QUrl& baseURL) {
        auto config = quietConfiguration(&log, baseURL);
        SignalHarbor::initialize(config);
        return static_cast<SignalManager*>(
            analytics::TelemetryManager::shared()->signalManager().get());
    }

    CapturedLog log;
    LocalHttpCollector collector;
};

} // namespace

TEST_F(AnalyticsNetwork, PostsToALocalServiceAndKeepsWhatItRefuses) {
    collector.queueStatuses({500});
    SignalManager* manager = initialize(collector.baseUrl());
    SignalHarbor::signal(QStringLiteral("appLaunched"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager->cachedSignalCount() == 1; }));

    manager->attemptToSendNextBatchOfCachedSignals();
    ASSERT_TRUE(testsupport::waitUntil([&] { return collector.requestCount() == 1; }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager->cachedSignalCount() == 1; }));
    EXPECT_TRUE(log.contains(Level::error, "invalidStatusCode(statusCode: 500)"));

    manager->attemptToSendNextBatchOfCachedSignals();
    ASSERT_TRUE(testsupport::waitUntil([&] { return collector.requestCount() == 2; }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager->pendingSignalCount() == 0; }));

    const auto requests = collector.requests();
    for (const LocalHttpCollector::Request& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, "/v2/");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(typesInBody(request.body), QStringList{"appLaunched"});
    }
    // The refused record went out again unchanged.
    EXPECT_EQ(requests[0].body, requests[1].body);
}

TEST_F(AnalyticsNetwork, NamespacedServiceAndAnUnreachableOne) {
    auto namespaced = std::make_shared<analytics::TelemetryManagerConfiguration>(
        kAppID, std::nullopt, collector.baseUrl(), QStringLiteral("team one"));
    namespaced->setSessionStatsEnabled(false);
    namespaced->setSendNewSessionBeganSignal(false);
    namespaced->setLogHandler(log.handler());
    SignalHarbor::initialize(namespaced);
    auto* manager =
        static_cast<SignalManager*>(analytics::TelemetryManager::shared()->signalManager().get());
    SignalHarbor::signal(QStringLiteral("hello"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager->cachedSignalCount() == 1; }));
    manager->attemptToSendNextBatchOfCachedSignals();
    ASSERT_TRUE(testsupport::waitUntil([&] { return collector.requestCount() == 1; }));
    EXPECT_EQ(collector.requests()[0].path, "/v2/namespace/team%20one/");
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager->pendingSignalCount() == 0; }));

    // Nobody listens any more: a transport error, and the record stays.
    const QUrl gone = collector.baseUrl();
    collector.close();
    manager = initialize(gone);
    SignalHarbor::signal(QStringLiteral("unheard"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager->cachedSignalCount() == 1; }));
    log.clear();
    manager->attemptToSendNextBatchOfCachedSignals();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !log.messages(Level::error).isEmpty(); }));
    EXPECT_TRUE(testsupport::waitUntil([&] { return manager->cachedSignalCount() == 1; }));
}
