#include "tests/analytics/AnalyticsTestSupport.h"

#include "analytics/ApplicationActivity.h"
#include "analytics/Clock.h"
#include "analytics/DefaultSignalPayload.h"
#include "analytics/SessionManager.h"
#include "analytics/SignalHarbor.h"
#include "analytics/TelemetryManager.h"
#include "platform/UserDefaults.h"
#include "platform/fakes/FakeUserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <thread>

using namespace analyticstest;
using analytics::ApplicationActivity;
using analytics::SessionManager;
using analytics::StoredSession;

namespace {

constexpr double kDay = 86'400;
constexpr double kNinetyDays = 7'776'000;

// Monday 2 March 2026, noon UTC: the same calendar day in nearly every time zone.
const QDateTime kStart(QDate(2026, 3, 2), QTime(12, 0), QTimeZone::utc());

class SessionManagerStatistics : public AnalyticsTest {
protected:
    SessionManagerStatistics() {
        analytics::SignalHarbor::setCustomDefaultsFactoryForTesting(
            [suite = suite](const QString&) { return suite; });
        fake = storeFakeManager(quietConfiguration());
        setApplicationActive(false);
    }
    ~SessionManagerStatistics() override { setApplicationActive(false); }

    void advance(double seconds) { clock.advance(seconds); }
    double nowSeconds() const { return clock.seconds(); }
    QString today() const { return clock.now().toLocalTime().date().toString(Qt::ISODate); }

    // Sessions that started the given number of seconds ago, with their durations.
    void storeSessions(const QList<std::pair<double, qint64>>& agesAndDurations) {
        QList<StoredSession> sessions;
        for (const auto& [age, duration] : agesAndDurations)
            sessions.append({nowSeconds() - age, duration});
        suite->values["recentSessions"] = SessionManager::encodeSessions(sessions);
    }
    QList<qint64> storedDurations() const {
        QList<qint64> durations;
        const auto sessions =
            SessionManager::decodeSessions(suite->values.value("recentSessions").toByteArray());
        for (const StoredSession& session : sessions.value_or(QList<StoredSession>()))
            durations.append(session.durationInSeconds);
        return durations;
    }
    QStringList signalNames() const {
        QStringList names;
        for (const auto& call : fake->calls())
            names.append(call.name);
        return names;
    }

    ManualClock clock{kStart};
    std::shared_ptr<platform::FakeUserDefaults> suite =
        std::make_shared<platform::FakeUserDefaults>();
    std::shared_ptr<FakeSignalManager> fake;
};

} // namespace

TEST_F(SessionManagerStatistics, RetentionValuesInThePayload) {
    const struct {
        QList<qint64> durations; // oldest first
        qint64 deleted;
        const char* average;
        std::optional<QString> previous;
        const char* total;
    } cases[] = {
        {{}, 0, "-1", std::nullopt, "0"},   {{}, 3, "-1", std::nullopt, "3"},
        {{42}, 0, "42", std::nullopt, "1"}, {{10, 20, 99}, 4, "15", "20", "7"},
        {{7, 9, 3, 100}, 0, "6", "3", "4"},
    };
    analytics::SystemFacts facts;
    facts.timeZone = QTimeZone::systemTimeZone();
    for (const auto& c : cases) {
        suite->values.clear();
        QList<std::pair<double, qint64>> sessions;
        for (qsizetype i = 0; i < c.durations.size(); ++i)
            sessions.append({(c.durations.size() - i) * kDay, c.durations[i]});
        storeSessions(sessions);
        if (c.deleted)
            suite->values["deletedSessionsCount"] = c.deleted;
        // Thirty days before noon on 2 March is 31 January (in UTC).
        suite->values["distinctDaysUsed"] =
            QStringList{"2026-01-10", "2026-01-30", "2026-01-31", "2026-02-15", today()};
        suite->values["firstSessionDate"] = QStringLiteral("2026-01-10");

        const SessionManager manager;
        const auto payload =
            analytics::DefaultSignalPayload::parameters(facts, clock.now(), suite.get(), manager);

        SCOPED_TRACE(c.average);
        EXPECT_EQ(payload.value("SignalHarbor.Retention.averageSessionSeconds"), c.average);
        EXPECT_EQ(payload.contains("SignalHarbor.Retention.previousSessionSeconds"),
                  c.previous.has_value());
        if (c.previous) {
            EXPECT_EQ(payload.value("SignalHarbor.Retention.previousSessionSeconds"), *c.previous);
        }
        EXPECT_EQ(payload.value("SignalHarbor.Retention.totalSessionsCount"), c.total);
        EXPECT_EQ(payload.value("SignalHarbor.Retention.distinctDaysUsed"), "5");
        EXPECT_EQ(payload.value("SignalHarbor.Retention.distinctDaysUsedLastMonth"), "3");
        EXPECT_EQ(payload.value("SignalHarbor.Acquisition.firstSessionDate"), "2026-01-10");
    }
}

TEST_F(SessionManagerStatistics, AgedOutSessionsAreCountedOnceAcrossStarts) {
    // The second is exactly ninety days old: only later starts are kept.
    storeSessions({{kNinetyDays + 1, 5}, {kNinetyDays, 6}, {kNinetyDays - 1, 7}, {kDay, 8}});
    suite->values["deletedSessionsCount"] = 1;

    {
        SessionManager first;
        EXPECT_EQ(first.recentSessionsCount(), 2);
        EXPECT_EQ(suite->values.value("deletedSessionsCount").toLongLong(), 3);
        // A session that ends before a duration is stored writes nothing more.
        first.startNewSession();
        advance(0.5);
        first.updateSessionDuration();
    }
    EXPECT_EQ(storedDurations(), (QList<qint64>{7, 8}));

    const SessionManager second;
    EXPECT_EQ(second.recentSessionsCount(), 2);
    EXPECT_EQ(suite->values.value("deletedSessionsCount").toLongLong(), 3);
    EXPECT_TRUE(signalNames().isEmpty());
}

TEST_F(SessionManagerStatistics, FirstInstallSignalOnlyWhileNoSessionIsStored) {
    const QString firstDay = today();
    advance(0.75);
    const double startedAt = nowSeconds();
    {
        SessionManager firstLaunch;
        firstLaunch.startNewSession();
        ASSERT_EQ(fake->calls().size(), 1);
        EXPECT_EQ(fake->calls()[0].name, "SignalHarbor.Acquisition.newInstallDetected");
        EXPECT_EQ(
            fake->calls()[0].parameters,
            (analytics::SignalParameters{{"SignalHarbor.Acquisition.firstSessionDate", firstDay}}));
        EXPECT_EQ(fake->calls()[0].floatValue, std::nullopt);
        EXPECT_EQ(fake->calls()[0].customUserID, std::nullopt);
        EXPECT_EQ(suite->values.value("firstSessionDate").toString(), firstDay);

        // Under a second nothing is stored, so a new session still counts as the first.
        advance(0.9);
        firstLaunch.updateSessionDuration();
        EXPECT_FALSE(suite->values.contains("recentSessions"));
        firstLaunch.startNewSession();
        EXPECT_EQ(signalNames().count("SignalHarbor.Acquisition.newInstallDetected"), 2);

        advance(1.5);
        firstLaunch.updateSessionDuration();
        const QJsonArray stored =
            QJsonDocument::fromJson(suite->values.value("recentSessions").toByteArray()).array();
        // The second session started 0.9 s after the first, at a fraction of a second.
        const QJsonObject expected{{"st", qint64(startedAt + 0.9)}, {"dn", 1}};
        EXPECT_EQ(stored, QJsonArray{expected});
    }

    advance(kDay);
    SessionManager nextDay;
    nextDay.startNewSession();
    EXPECT_EQ(signalNames().count("SignalHarbor.Acquisition.newInstallDetected"), 2);
    EXPECT_EQ(suite->values.value("firstSessionDate").toString(), firstDay);
    EXPECT_EQ(suite->values.value("distinctDaysUsed").toStringList(),
              (QStringList{firstDay, today()}));
    advance(3);
    nextDay.updateSessionDuration();
    EXPECT_EQ(storedDurations(), (QList<qint64>{1, 3}));
    EXPECT_EQ(nextDay.previousSessionSeconds(), 1);
}

TEST_F(SessionManagerStatistics, SessionsStartedFromAnotherThreadRunOnTheMainThread) {
    SessionManager manager;
    std::thread caller([&] { manager.startNewSession(); });
    caller.join();
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager.isMeasuring(); }));
    EXPECT_EQ(signalNames(), QStringList{"SignalHarbor.Acquisition.newInstallDetected"});
}

TEST_F(SessionManagerStatistics, InactiveTimeIsLeftOut) {
    SessionManager manager;
    // Before the first session, activity measures nothing.
    setApplicationActive(true);
    advance(5);
    manager.updateSessionDuration();
    EXPECT_FALSE(manager.isMeasuring());
    EXPECT_FALSE(suite->values.contains("recentSessions"));

    manager.startNewSession();
    EXPECT_TRUE(manager.isMeasuring());
    advance(10);
    setApplicationActive(false);
    EXPECT_FALSE(manager.isMeasuring());
    EXPECT_EQ(storedDurations(), QList<qint64>{10});

    advance(30 * 60);
    setApplicationActive(true);
    EXPECT_TRUE(manager.isMeasuring());
    advance(5);
    manager.updateSessionDuration();
    EXPECT_EQ(storedDurations(), QList<qint64>{15});

    // Becoming active again while measuring keeps one measurement going.
    advance(2);
    emit ApplicationActivity::shared()->willBecomeActive();
    EXPECT_TRUE(manager.isMeasuring());
    advance(3);
    manager.updateSessionDuration();
    EXPECT_EQ(storedDurations(), QList<qint64>{20});
}

TEST_F(SessionManagerStatistics, OnlyTheRunningSessionsGrowingDurationIsWrittenLazily) {
    SessionManager manager;
    setApplicationActive(true);
    manager.startNewSession();
    advance(1);
    manager.updateSessionDuration(); // a new entry: stored at once
    EXPECT_TRUE(suite->deferredWrites.isEmpty());
    for (int tick = 0; tick < 3; ++tick) {
        advance(1);
        manager.updateSessionDuration();
    }
    EXPECT_EQ(suite->deferredWrites, QStringList(3, QStringLiteral("recentSessions")));
    EXPECT_EQ(storedDurations(), QList<qint64>{4});

    manager.startNewSession();
    advance(1);
    manager.updateSessionDuration(); // the next session's entry: at once again
    EXPECT_EQ(suite->deferredWrites.size(), 3);
    EXPECT_EQ(storedDurations(), (QList<qint64>{4, 1}));
}

TEST_F(SessionManagerStatistics, TheGrowingEntryGoesToItsSuiteUntilTheSuiteChanges) {
    // Each tick rewrites the entry without looking for the suite anew.
    QStringList asked;
    const auto countingFactory = [&](std::shared_ptr<platform::FakeUserDefaults> to) {
        analytics::SignalHarbor::setCustomDefaultsFactoryForTesting(
            [&asked, to](const QString& name) {
                asked << name;
                return to;
            });
    };
    countingFactory(suite);
    SessionManager manager;
    setApplicationActive(true);
    manager.startNewSession();
    advance(1);
    manager.updateSessionDuration(); // a new entry
    asked.clear();
    for (int tick = 0; tick < 3; ++tick) {
        advance(1);
        manager.updateSessionDuration();
    }
    EXPECT_TRUE(asked.isEmpty()) << asked.join(' ').toStdString();
    EXPECT_EQ(storedDurations(), QList<qint64>{4});

    // Another suite (another app identifier, or another factory) is looked for and kept.
    const auto other = std::make_shared<platform::FakeUserDefaults>();
    countingFactory(other);
    advance(1);
    manager.updateSessionDuration();
    advance(1);
    manager.updateSessionDuration();
    EXPECT_EQ(asked.size(), 1);
    EXPECT_EQ(other->deferredWrites.size(), 2);
    auto renamed = std::make_shared<analytics::TelemetryManagerConfiguration>(
        QStringLiteral("ANOTHER-APP-ID"));
    fake = storeFakeManager(renamed);
    advance(1);
    manager.updateSessionDuration();
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked.last(), analytics::SignalHarbor::suiteNameFor("ANOTHER-APP-ID"));
    setApplicationActive(false);
    analytics::SignalHarbor::setCustomDefaultsFactoryForTesting(
        [suite = suite](const QString&) { return suite; });
}

TEST_F(SessionManagerStatistics, TimerMeasuresWhileTheApplicationIsInactive) {
    // The agent lives in the tray and is seldom the active application: a
    // session's timer runs from its start until the application resigns active.
    analytics::clock::setSourceForTesting({});
    SessionManager manager;
    manager.startNewSession();
    ASSERT_TRUE(testsupport::waitUntil([&] { return storedDurations() == QList<qint64>{1}; }));
}

TEST_F(SessionManagerStatistics, DaysOfUseAreAppendedWhenTodayIsNotTheLastEntry) {
    const QString today = this->today();
    const struct {
        QStringList stored;
        QStringList expected;
    } cases[] = {
        {{}, {today}},
        {{"2026-02-27"}, {"2026-02-27", today}},
        {{"2026-02-27", today}, {"2026-02-27", today}},
        // The clock went back: an earlier day comes again.
        {{today, "2026-03-05"}, {today, "2026-03-05", today}},
    };
    for (const auto& c : cases) {
        suite->values["distinctDaysUsed"] = c.stored;
        const SessionManager manager;
        EXPECT_EQ(suite->values.value("distinctDaysUsed").toStringList(), c.expected)
            << c.stored.join(',').toStdString();
    }
}

// The stored list is the toolkit's compact JSON of the records, byte for byte.
TEST(SessionManagerEncoding, SessionListsAreTheToolkitsCompactJson) {
    const QList<QList<StoredSession>> cases = {
        {},
        {{1772452800.0, 0}},
        {{1772452800.9, 12}, {1772539200.25, 86400}, {0.0, 1}},
        {{-5.5, 3}, {9007199254740991.0, 9007199254740991}},
    };
    for (const QList<StoredSession>& sessions : cases) {
        QJsonArray array;
        for (const StoredSession& session : sessions)
            array.append(QJsonObject{{"st", qint64(std::trunc(session.startedAt))},
                                     {"dn", session.durationInSeconds}});
        const QByteArray expected = QJsonDocument(array).toJson(QJsonDocument::Compact);
        EXPECT_EQ(SessionManager::encodeSessions(sessions), expected);
    }
}

TEST_F(SessionManagerStatistics, UnreadableSessionListsCountAsEmpty) {
    const struct {
        const char* json;
        std::optional<QList<StoredSession>> decoded;
    } cases[] = {
        {R"([{"st": 1772452800.5, "dn": 12, "extra": true}])",
         QList<StoredSession>{{1772452800.5, 12}}},
        {"[]", QList<StoredSession>{}},
        {R"([{"st": 1772452800, "dn": "12"}])", std::nullopt},
        {R"([{"st": 1772452800}])", std::nullopt},
        {R"([{"st": 1772452800, "dn": 1.5}])", std::nullopt},
        {R"([{"st": 1772452800, "dn": 3}, 7])", std::nullopt},
        {R"({"st": 1772452800, "dn": 3})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SessionManager::decodeSessions(c.json), c.decoded) << c.json;

    suite->values["recentSessions"] = QByteArray(R"([{"st": 1772452800, "dn": "12"}])");
    suite->values["deletedSessionsCount"] = 2;
    SessionManager manager;
    EXPECT_EQ(manager.averageSessionSeconds(), -1);
    EXPECT_EQ(suite->values.value("deletedSessionsCount").toLongLong(), 2);
    manager.startNewSession();
    EXPECT_EQ(signalNames(), QStringList{"SignalHarbor.Acquisition.newInstallDetected"});
}

namespace {

// The records of one request body by type (one of each type expected).
QMap<QString, QJsonObject> recordsByType(const QByteArray& body) {
    QMap<QString, QJsonObject> records;
    for (const QJsonValue& value : parseArray(body))
        records.insert(value.toObject().value("type").toString(),
                       value.toObject().value("payload").toObject());
    return records;
}

// Starts the client as the agent does (initialize, then "appLaunched"), lets
// its session start and, when asked, one second of it pass, and returns the
// records of the first batch it posts.
QMap<QString, QJsonObject> launch(const std::shared_ptr<FakeTransport>& transport,
                                  int expectedRecords, bool waitForStoredSession) {
    auto config = std::make_shared<analytics::TelemetryManagerConfiguration>(kAppID);
    config->setUrlSession(transport);
    config->setLogHandler(std::nullopt);
    analytics::SignalHarbor::initialize(config);
    analytics::SignalHarbor::signal(QStringLiteral("appLaunched"));
    auto* manager = static_cast<analytics::SignalManager*>(
        analytics::TelemetryManager::shared()->signalManager().get());
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return manager->cachedSignalCount() == expectedRecords; }));
    if (waitForStoredSession) {
        EXPECT_TRUE(testsupport::waitUntil(
            [] { return analytics::SignalHarbor::customDefaults()->contains("recentSessions"); }));
    }
    manager->attemptToSendNextBatchOfCachedSignals();
    EXPECT_TRUE(testsupport::waitUntil([&] { return transport->requestCount() == 1; }));
    return recordsByType(transport->requests().value(0).body);
}

} // namespace

TEST_F(SessionManagerStatistics, LaunchesThroughTheClientReportTheInstallOnce) {
    // The client's own statistics, its own suite and the system clock, as in the agent.
    analytics::TelemetryManager::terminate();
    analytics::SignalHarbor::setCustomDefaultsFactoryForTesting({});
    analytics::clock::setSourceForTesting({});
    // Session starts still pending from earlier managers run first.
    testsupport::spin(std::chrono::milliseconds(600));
    const QString firstDay = QDate::currentDate().toString(Qt::ISODate);

    const auto first = launch(std::make_shared<FakeTransport>(), 3, true);
    EXPECT_EQ(QStringList(first.keys()),
              (QStringList{"SignalHarbor.Acquisition.newInstallDetected",
                           "SignalHarbor.Session.started", "appLaunched"}));
    EXPECT_EQ(first["SignalHarbor.Acquisition.newInstallDetected"]
                   ["SignalHarbor.Acquisition.firstSessionDate"],
              firstDay);
    EXPECT_EQ(first["appLaunched"]["SignalHarbor.Retention.totalSessionsCount"], "0");
    EXPECT_EQ(first["appLaunched"]["SignalHarbor.Retention.distinctDaysUsed"], "1");

    // The next run of the agent: a new client and new statistics.
    analytics::SignalHarbor::terminate();
    analytics::SessionStatistics::setShared(nullptr);
    const auto second = launch(std::make_shared<FakeTransport>(), 2, false);
    EXPECT_EQ(QStringList(second.keys()),
              (QStringList{"SignalHarbor.Session.started", "appLaunched"}));
    EXPECT_EQ(second["appLaunched"]["SignalHarbor.Retention.totalSessionsCount"], "1");
    EXPECT_EQ(second["appLaunched"]["SignalHarbor.Retention.distinctDaysUsed"], "1");
    EXPECT_EQ(second["appLaunched"]["SignalHarbor.Acquisition.firstSessionDate"], firstDay);
}
