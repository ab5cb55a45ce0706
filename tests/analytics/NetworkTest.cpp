#include "tests/analytics/AnalyticsTestSupport.h"

#include "analytics/SignalHarbor.h"
#include "analytics/TelemetryManager.h"
#include "tests/support/LocalHttpCollector.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QScopeGuard>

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

namespace {

using analytics::NetworkSignalTransport;
using analytics::SignalRequest;
using analytics::SignalResponse;
using namespace std::chrono_literals;

// The kibibytes of a field of /proc/self/status ("VmRSS", "VmHWM").
qint64 statusKiB(const QByteArray& field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Starts the process's peak resident size over from its present size.
bool resetPeakResident() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

class AnalyticsTransport : public AnalyticsNetwork {
protected:
    // One exchange through the client's HTTP transport, on this thread.
    std::optional<SignalResponse> exchange(std::chrono::milliseconds timeout,
                                           std::chrono::milliseconds deadline,
                                           std::chrono::milliseconds wait = 10s) {
        SignalRequest request;
        request.url = collector.baseUrl().resolved(QUrl(QStringLiteral("/v2/")));
        request.method = "POST";
        request.timeout = timeout;
        request.deadline = deadline;
        request.body = "[]";
        std::optional<SignalResponse> answer;
        transport.send(request, [&](const SignalResponse& response) { answer = response; });
        testsupport::waitUntil([&] { return answer.has_value(); }, wait);
        return answer;
    }

    NetworkSignalTransport transport;
};

} // namespace

TEST_F(AnalyticsTransport, AHugeAnswerIsReadOnlyAsFarAsTheLogKeeps) {
    constexpr qint64 kBody = 256ll * 1024 * 1024;
    collector.setGeneratedBodySize(kBody);
    ASSERT_TRUE(resetPeakResident());
    const qint64 before = statusKiB("VmRSS");

    const std::optional<SignalResponse> answer = exchange(60s, 120s, 60s);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->error) << answer->error->toStdString();
    EXPECT_EQ(answer->statusCode, 200);
    EXPECT_EQ(answer->data, QByteArray(analytics::kKeptAnswerBytes, 'x'));
    // Neither the answer nor its transfer was held: the service was left
    // with nearly all of it unsent, and memory barely grew.
    EXPECT_LT(collector.bytesSent(), 16 * 1024 * 1024);
    EXPECT_LT(statusKiB("VmHWM") - before, 32 * 1024);
}

TEST_F(AnalyticsTransport, TimeLimitsEndTheExchangeAndSayWhichRanOut) {
    // Silent: the request times out after the silence limit, said in words.
    collector.setSilent(true);
    std::optional<SignalResponse> answer = exchange(500ms, 5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error, QStringLiteral("The request timed out after 0.5 s without an answer"));
    collector.setSilent(false);

    // A status line that never completes: the deadline ends the exchange.
    collector.setTrickle(200ms);
    QElapsedTimer elapsed;
    elapsed.start();
    answer = exchange(10s, 2s);
    ASSERT_TRUE(answer);
    EXPECT_GE(elapsed.elapsed(), 1900);
    EXPECT_EQ(answer->error,
              QStringLiteral("The request timed out after 2 s before its answer was complete"));
    EXPECT_EQ(answer->statusCode, 0);
}

TEST_F(AnalyticsTransport, ABodyThatTricklesIsEndedByTheDeadlineAndItsStatusStands) {
    // The status at once, then a byte every 200 ms: the silence limit never
    // runs out, the deadline does. The service has decided by its status.
    collector.setTrickle(200ms, LocalHttpCollector::Trickle::bodyOnly);
    collector.setGeneratedBodySize(1'000'000);
    QElapsedTimer elapsed;
    elapsed.start();
    const std::optional<SignalResponse> answer = exchange(1s, 2s, 8s);
    ASSERT_TRUE(answer) << "still open after " << elapsed.elapsed() << " ms";
    EXPECT_GE(elapsed.elapsed(), 1900);
    EXPECT_FALSE(answer->error);
    EXPECT_EQ(answer->statusCode, 200);
    EXPECT_FALSE(answer->data.isEmpty());
    EXPECT_TRUE(answer->data.count('x') == answer->data.size());
}

namespace {

// Threads of this process whose name starts with prefix.
int threadsNamed(const QByteArray& prefix) {
    int count = 0;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs);
    for (const QString& task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith(prefix))
            ++count;
    }
    return count;
}

} // namespace

TEST_F(AnalyticsTransport, ANameThatDoesNotResolveCostsOneLookupOnly) {
    ASSERT_EQ(threadsNamed("QNetworkAccessM"), 0) << "another test left its network thread";
    const auto check = [&](NetworkSignalTransport& carrier, const QString& url) {
        std::optional<std::optional<QString>> told;
        carrier.checkReachable(QUrl(url),
                               [&](const std::optional<QString>& error) { told = error; });
        EXPECT_TRUE(testsupport::waitUntil([&] { return told.has_value(); }, 30s))
            << url.toStdString();
        return told.value_or(QStringLiteral("no answer"));
    };
    // ".invalid" never resolves (RFC 2606), as no name does on a machine without network.
    const QString unresolvable = QStringLiteral("http://signals.invalid/v2/");
    EXPECT_EQ(check(transport, unresolvable), QStringLiteral("Host signals.invalid not found"));
    // Qt's HTTP machinery was never started for it.
    EXPECT_EQ(threadsNamed("QNetworkAccessM"), 0);
    // Until the network changes the name is not looked up again: the answer
    // comes at once.
    std::optional<QString> told;
    transport.checkReachable(QUrl(unresolvable),
                             [&](const std::optional<QString>& error) { told = error; });
    EXPECT_EQ(told, QStringLiteral("Host signals.invalid not found"));
    transport.forgetUnresolvedNames();
    told.reset();
    transport.checkReachable(QUrl(unresolvable),
                             [&](const std::optional<QString>& error) { told = error; });
    EXPECT_FALSE(told) << "looked up again";
    EXPECT_TRUE(testsupport::waitUntil([&] { return told.has_value(); }, 30s));
    // A name that resolves, and an address, can be reached.
    EXPECT_EQ(check(transport, QStringLiteral("http://localhost:%1/v2/").arg(collector.port())),
              std::nullopt);
    EXPECT_EQ(check(transport, collector.baseUrl().toString()), std::nullopt);

    // A name that does not resolve here is left to a proxy, which resolves
    // names itself.
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), collector.port()));
    const auto noProxy =
        qScopeGuard([] { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); });
    NetworkSignalTransport proxied;
    EXPECT_EQ(check(proxied, QStringLiteral("http://signals.invalid/v2/")), std::nullopt);

    // A check still open when the transport gives up is told so. (A name Qt
    // has just found, whose answer comes from its cache: one sent to a lookup
    // thread would outlive the test.)
    NetworkSignalTransport quitting;
    told.reset();
    quitting.checkReachable(QUrl(QStringLiteral("http://localhost/v2/")),
                            [&](const std::optional<QString>& error) { told = error; });
    quitting.cancelAll();
    EXPECT_EQ(told, QStringLiteral("Operation canceled"));
    testsupport::spin(std::chrono::milliseconds(20)); // the answer, which no one waits for
}
