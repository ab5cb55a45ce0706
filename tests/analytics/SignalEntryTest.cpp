#include "tests/analytics/AnalyticsTestSupport.h"

#include "analytics/SignalHarbor.h"
#include "analytics/TelemetryManager.h"

using namespace analyticstest;
using analytics::SignalHarbor;
using analytics::SignalParameters;

namespace {

class AnalyticsSignalEntry : public AnalyticsTest {
protected:
    CapturedLog log;
    std::shared_ptr<analytics::TelemetryManagerConfiguration> config = quietConfiguration(&log);
    std::shared_ptr<FakeSignalManager> fake = storeFakeManager(config);
};

const QString kReservedSignalPrefix =
    QStringLiteral("Sending signal with reserved prefix 'SignalHarbor.' will cause unexpected "
                   "behavior. Please use another prefix instead.");
const QString kReservedKeyPrefix =
    QStringLiteral("Sending parameter with reserved key prefix 'SignalHarbor.' will cause "
                   "unexpected behavior. Please use another prefix instead.");

QString reservedName(const QString& name) {
    return QStringLiteral("Sending signal with reserved name '") + name +
           QStringLiteral("' will cause unexpected behavior. Please use another name instead.");
}

QString reservedKey(const QString& key) {
    return QStringLiteral("Sending parameter with reserved key '") + key +
           QStringLiteral("' will cause unexpected behavior. Please use another key instead.");
}

} // namespace

TEST_F(AnalyticsSignalEntry, LaunchSignalReachesTheSignalManagerUnchanged) {
    SignalHarbor::signal(QStringLiteral("appLaunched"), {}, std::nullopt, std::nullopt);
    const auto calls = fake->calls();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].name, "appLaunched");
    EXPECT_TRUE(calls[0].parameters.isEmpty());
    EXPECT_EQ(calls[0].floatValue, std::nullopt);
    EXPECT_EQ(calls[0].customUserID, std::nullopt);
    EXPECT_TRUE(log.messages(Level::error).isEmpty());
}

TEST_F(AnalyticsSignalEntry, PrefixesGoOnTheNameAndOnKeysOutsideTheClientsNamespace) {
    config->setDefaultSignalPrefix(QStringLiteral("Agent."));
    config->setDefaultParameterPrefix(QStringLiteral("agent."));
    SignalHarbor::signal(QStringLiteral("opened"),
                         {{QStringLiteral("plain"), QStringLiteral("1")},
                          {QStringLiteral("SignalHarbor.custom"), QStringLiteral("2")}},
                         2.5, QStringLiteral("user-7"));

    const auto calls = fake->calls();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].name, "Agent.opened");
    EXPECT_EQ(calls[0].parameters,
              (SignalParameters{{"agent.plain", "1"}, {"SignalHarbor.custom", "2"}}));
    EXPECT_EQ(calls[0].floatValue, 2.5);
    EXPECT_EQ(calls[0].customUserID, "user-7");
    EXPECT_EQ(log.messages(Level::error), QStringList{kReservedKeyPrefix});
}

TEST_F(AnalyticsSignalEntry, ReservedNamesAndKeysDrawTheirMessagesAndAreSentAnyway) {
    const struct {
        QString name;
        SignalParameters parameters;
        QStringList messages;
    } cases[] = {
        {"SignalHarbor.custom", {}, {kReservedSignalPrefix}},
        {"signalharbor.custom", {}, {kReservedSignalPrefix}},
        {"AppVersion", {}, {reservedName("AppVersion")}},
        {"telemetryclientversion", {}, {reservedName("telemetryclientversion")}},
        {"fine", {{"Platform", "x"}}, {reservedKey("Platform")}},
        {"fine", {{"signalHARBOR.thing", "x"}}, {kReservedKeyPrefix}},
        {"type",
         {{"floatValue", "1"}, {"ok", "2"}},
         {reservedName("type"), reservedKey("floatValue")}},
        {"fine", {{"platformName", "x"}}, {}},
    };
    for (const auto& c : cases) {
        log.clear();
        SignalHarbor::signal(c.name, c.parameters);
        EXPECT_EQ(log.messages(Level::error), c.messages) << c.name.toStdString();
        EXPECT_EQ(fake->calls().last().name, c.name);
    }
}

TEST_F(AnalyticsSignalEntry, DefaultParametersAreAddedUnderTheCallsOwnAndAlwaysChecked) {
    config->setReservedParameterWarningsEnabled(false);
    config->setDefaultParameters([] {
        return SignalParameters{{"locale", "xx"}, {"shared", "default"}, {"extra", "e"}};
    });
    SignalHarbor::signal(QStringLiteral("type"), {{"shared", "call"}, {"platform", "p"}});

    const auto calls = fake->calls();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].parameters,
              (SignalParameters{
                  {"locale", "xx"}, {"shared", "call"}, {"extra", "e"}, {"platform", "p"}}));
    // Only the default parameter's key is checked once the warnings are off.
    EXPECT_EQ(log.messages(Level::error), QStringList{reservedKey("locale")});
}

TEST_F(AnalyticsSignalEntry, InternalSignalsPrefixOnlyTheDefaultParameters) {
    config->setDefaultSignalPrefix(QStringLiteral("Agent."));
    config->setDefaultParameterPrefix(QStringLiteral("agent."));
    config->setDefaultParameters([] { return SignalParameters{{"build", "7"}}; });
    SignalHarbor::internalSignal(QStringLiteral("SignalHarbor.Session.started"), {{"plain", "1"}});

    const auto calls = fake->calls();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].name, "SignalHarbor.Session.started");
    EXPECT_EQ(calls[0].parameters, (SignalParameters{{"agent.build", "7"}, {"plain", "1"}}));
    EXPECT_TRUE(log.messages(Level::error).isEmpty());
}

TEST_F(AnalyticsSignalEntry, PreviewModeAndDisabledAnalyticsDropSignalsSilently) {
    config->setAnalyticsDisabled(true);
    SignalHarbor::signal(QStringLiteral("SignalHarbor.reserved"));
    SignalHarbor::internalSignal(QStringLiteral("x"));
    config->setAnalyticsDisabled(false);
    qputenv("XCODE_RUNNING_FOR_PREVIEWS", "1");
    SignalHarbor::signal(QStringLiteral("SignalHarbor.reserved"));
    SignalHarbor::internalSignal(QStringLiteral("x"));

    EXPECT_TRUE(fake->calls().isEmpty());
    EXPECT_TRUE(log.entries().isEmpty());
}
