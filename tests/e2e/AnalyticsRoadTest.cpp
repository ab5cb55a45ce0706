// The agent's analytics as the service sees them: the launch batch about ten
// seconds after start, the same records again after a refusal, and records
// kept on disk across a stop while the service is unreachable.
#include "tests/support/AgentProcess.h"
#include "tests/support/LocalHttpCollector.h"
#include "tests/support/TestSupport.h"

#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace std::chrono_literals;
using testsupport::AgentProcess;
using testsupport::LocalHttpCollector;
using testsupport::waitUntil;

namespace {

const QString kAppID = QStringLiteral("3F0B7C2A-91D4-4E6B-A8C5-D27E0F19B4A6");

QJsonArray records(const LocalHttpCollector::Request& request) {
    return QJsonDocument::fromJson(request.body).array();
}

// What tells the agent's records apart (the cache file and the request write
// their times differently): the signal type and its session.
QSet<QString> identities(const QJsonArray& batch) {
    QSet<QString> result;
    for (const QJsonValue& value : batch) {
        const QJsonObject record = value.toObject();
        result << record.value(QStringLiteral("type")).toString() + QLatin1Char('|') +
                      record.value(QStringLiteral("sessionID")).toString();
    }
    return result;
}

class AnalyticsRoadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(collector.listen()); }
    void pointAt(AgentProcess& agent, const QUrl& url) {
        agent.environment().insert(QStringLiteral("VEILSTONE_ANALYTICS_URL"), url.toString());
    }
    QTemporaryDir home;
    LocalHttpCollector collector;
};

TEST_F(AnalyticsRoadTest, LaunchBatchIsPostedAndResentAfterARefusal) {
    collector.queueStatuses({500});
    AgentProcess agent(home.path());
    pointAt(agent, collector.baseUrl());
    QElapsedTimer sinceStart;
    sinceStart.start();
    ASSERT_TRUE(agent.start());

    ASSERT_TRUE(waitUntil([&] { return collector.requestCount() >= 1; }, 20s))
        << agent.output().toStdString();
    EXPECT_GE(sinceStart.elapsed(), 8000) << "records wait for the 10-second tick";

    const LocalHttpCollector::Request first = collector.requests().at(0);
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.path, "/v2/");
    EXPECT_EQ(first.header("Content-Type"), "application/json");
    const QJsonArray batch = records(first);
    QStringList types;
    const QRegularExpression userHash(QStringLiteral("^[0-9a-f]{64}$"));
    for (const QJsonValue& value : batch) {
        const QJsonObject record = value.toObject();
        types << record.value(QStringLiteral("type")).toString();
        EXPECT_EQ(record.value(QStringLiteral("appID")).toString(), kAppID);
        EXPECT_TRUE(
            userHash.match(record.value(QStringLiteral("clientUser")).toString()).hasMatch());
        EXPECT_FALSE(record.value(QStringLiteral("sessionID")).toString().isEmpty());
    }
    EXPECT_TRUE(types.contains(QStringLiteral("appLaunched"))) << types.join(',').toStdString();
    EXPECT_TRUE(types.contains(QStringLiteral("SignalHarbor.Session.started")))
        << types.join(',').toStdString();

    // The service refused the first batch: the next tick brings the same records.
    ASSERT_TRUE(waitUntil([&] { return collector.requestCount() >= 2; }, 15s));
    EXPECT_TRUE(identities(records(collector.requests().at(1))).contains(identities(batch)));

    ASSERT_TRUE(agent.stop(SIGTERM));
    EXPECT_EQ(agent.exitCode(), 0);
}

TEST_F(AnalyticsRoadTest, RecordsSurviveAStopWhileTheServiceIsUnreachable) {
    QSet<QString> pending;
    {
        AgentProcess agent(home.path()); // the service address points at a closed port
        ASSERT_TRUE(agent.start());
        testsupport::spin(12s); // one failed attempt puts the batch back
        ASSERT_TRUE(agent.stop(SIGTERM));
        EXPECT_EQ(agent.exitCode(), 0);
        QFile cache(home.filePath(QStringLiteral(".cache/telemetrysignalcache")));
        ASSERT_TRUE(cache.open(QIODevice::ReadOnly)) << agent.output().toStdString();
        pending = identities(QJsonDocument::fromJson(cache.readAll()).array());
        ASSERT_FALSE(pending.isEmpty());
    }

    AgentProcess agent(home.path());
    pointAt(agent, collector.baseUrl());
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(waitUntil(
        [&] {
            QSet<QString> posted;
            for (const LocalHttpCollector::Request& request : collector.requests())
                posted += identities(records(request));
            return posted.contains(pending);
        },
        25s))
        << agent.output().toStdString();
    ASSERT_TRUE(agent.stop(SIGTERM));
}

TEST_F(AnalyticsRoadTest, AQuitWhileABatchAwaitsItsAnswerSendsEachRecordOnce) {
    // The service answers each batch after 5 s; the agent is told to quit 2 s
    // into its first send, then started again.
    collector.setAnswerDelay(5s);
    QSet<QString> first;
    {
        AgentProcess agent(home.path());
        pointAt(agent, collector.baseUrl());
        ASSERT_TRUE(agent.start());
        ASSERT_TRUE(waitUntil([&] { return collector.requestCount() >= 1; }, 20s))
            << agent.output().toStdString();
        first = identities(records(collector.requests().at(0)));
        testsupport::spin(2s);
        QElapsedTimer quit;
        quit.start();
        ASSERT_TRUE(agent.stop(SIGTERM));
        EXPECT_EQ(agent.exitCode(), 0);
        EXPECT_LT(quit.elapsed(), 6000) << "the quit waits for the answer a short time only";
    }
    ASSERT_FALSE(first.isEmpty());

    collector.setAnswerDelay(0ms);
    AgentProcess agent(home.path());
    pointAt(agent, collector.baseUrl());
    ASSERT_TRUE(agent.start());
    // The second run's launch batch, after whatever it brought from the first.
    ASSERT_TRUE(waitUntil([&] { return collector.requestCount() >= 2; }, 20s))
        << agent.output().toStdString();
    testsupport::spin(500ms);
    QMap<QString, int> times;
    for (const LocalHttpCollector::Request& request : collector.requests())
        for (const QString& identity : identities(records(request)))
            ++times[identity];
    for (const QString& identity : first)
        EXPECT_EQ(times.value(identity), 1) << identity.toStdString();
    ASSERT_TRUE(agent.stop(SIGTERM));
}

// Every record the collector received, in order.
QList<QJsonObject> postedRecords(const LocalHttpCollector& collector) {
    QList<QJsonObject> result;
    for (const LocalHttpCollector::Request& request : collector.requests())
        for (const QJsonValue& value : records(request))
            result << value.toObject();
    return result;
}

QList<QJsonObject> ofType(const QList<QJsonObject>& all, const QString& type) {
    QList<QJsonObject> result;
    for (const QJsonObject& record : all)
        if (record.value(QStringLiteral("type")).toString() == type)
            result << record;
    return result;
}

TEST_F(AnalyticsRoadTest, FirstStartAnnouncesTheInstallAndTheNextCountsTheEarlierSession) {
    const QString install = QStringLiteral("SignalHarbor.Acquisition.newInstallDetected");
    const QString launched = QStringLiteral("appLaunched");
    const QString today = QDate::currentDate().toString(Qt::ISODate);

    for (int start = 1; start <= 2; ++start) {
        collector.clearRequests();
        AgentProcess agent(home.path());
        pointAt(agent, collector.baseUrl());
        ASSERT_TRUE(agent.start());
        ASSERT_TRUE(
            waitUntil([&] { return !ofType(postedRecords(collector), launched).isEmpty(); }, 20s))
            << agent.output().toStdString();
        testsupport::spin(500ms);
        const QList<QJsonObject> posted = postedRecords(collector);
        const QList<QJsonObject> installs = ofType(posted, install);
        if (start == 1) {
            ASSERT_EQ(installs.size(), 1);
            EXPECT_EQ(installs.first()
                          .value(QStringLiteral("payload"))
                          .toObject()
                          .value(QStringLiteral("SignalHarbor.Acquisition.firstSessionDate"))
                          .toString(),
                      today);
        } else {
            EXPECT_TRUE(installs.isEmpty()) << "only the first start is a new install";
            const QJsonObject payload =
                ofType(posted, launched).first().value(QStringLiteral("payload")).toObject();
            EXPECT_EQ(payload.value(QStringLiteral("SignalHarbor.Retention.totalSessionsCount"))
                          .toString(),
                      QStringLiteral("1"))
                << QJsonDocument(payload).toJson().toStdString();
            EXPECT_EQ(payload.value(QStringLiteral("SignalHarbor.Acquisition.firstSessionDate"))
                          .toString(),
                      today);
        }
        ASSERT_TRUE(agent.stop(SIGTERM));
        EXPECT_EQ(agent.exitCode(), 0);
    }
}

} // namespace
