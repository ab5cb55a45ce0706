#include "tests/analytics/AnalyticsTestSupport.h"

#include "analytics/PresetSignals.h"
#include "analytics/SignalHarbor.h"
#include "analytics/TelemetryManager.h"
#include "analytics/TrackNavigation.h"
#include "tests/support/LogCapture.h"

#include <QWidget>

#include <stdexcept>
#include <thread>

using namespace analyticstest;
using analytics::ErrorCategory;
using analytics::NavigationStatus;
using analytics::SignalHarbor;
using analytics::SignalParameters;

namespace {

class PresetSignals : public AnalyticsTest {
protected:
    PresetSignals() {
        fake = storeFakeManager(quietConfiguration(&log));
        NavigationStatus::shared().setPreviousNavigationPath(std::nullopt);
    }

    CapturedLog log;
    std::shared_ptr<FakeSignalManager> fake;
};

} // namespace

TEST_F(PresetSignals, EachPresetSendsItsNameAndKeysWithTheCallersOnTop) {
    const auto diskFull = analytics::withID(std::runtime_error("disk full"), "E-disk");
    const std::optional<QString> user = QStringLiteral("user-1");
    const struct {
        const char* label;
        std::function<void()> send;
        const char* name;
        SignalParameters parameters;
        std::optional<double> floatValue;
        std::optional<QString> customUserID;
    } cases[] = {
        {"acquiredUser",
         [&] {
             SignalHarbor::acquiredUser("ads", {{"extra", "1"}}, user);
         },
         "SignalHarbor.Acquisition.userAcquired",
         {{"SignalHarbor.Acquisition.channel", "ads"}, {"extra", "1"}},
         std::nullopt,
         user},
        {"caller key wins",
         [] {
             SignalHarbor::acquiredUser("ads", {{"SignalHarbor.Acquisition.channel", "own"}});
         },
         "SignalHarbor.Acquisition.userAcquired",
         {{"SignalHarbor.Acquisition.channel", "own"}},
         std::nullopt,
         std::nullopt},
        {"leadStarted",
         [] { SignalHarbor::leadStarted("L-1"); },
         "SignalHarbor.Acquisition.leadStarted",
         {{"SignalHarbor.Acquisition.leadID", "L-1"}},
         std::nullopt,
         std::nullopt},
        {"leadConverted",
         [] { SignalHarbor::leadConverted("L-1"); },
         "SignalHarbor.Acquisition.leadConverted",
         {{"SignalHarbor.Acquisition.leadID", "L-1"}},
         std::nullopt,
         std::nullopt},
        {"onboardingCompleted",
         [] {
             SignalHarbor::onboardingCompleted({{"step", "5"}});
         },
         "SignalHarbor.Activation.onboardingCompleted",
         {{"step", "5"}},
         std::nullopt,
         std::nullopt},
        {"coreFeatureUsed",
         [] { SignalHarbor::coreFeatureUsed("blur"); },
         "SignalHarbor.Activation.coreFeatureUsed",
         {{"SignalHarbor.Activation.featureName", "blur"}},
         std::nullopt,
         std::nullopt},
        {"referralSent without kind",
         [] {
             SignalHarbor::referralSent(3, std::nullopt, {{"x", "y"}});
         },
         "SignalHarbor.Referral.sent",
         {{"SignalHarbor.Referral.receiversCount", "3"}, {"x", "y"}},
         std::nullopt,
         std::nullopt},
        {"referralSent with kind",
         [] { SignalHarbor::referralSent(2, QStringLiteral("email")); },
         "SignalHarbor.Referral.sent",
         {{"SignalHarbor.Referral.receiversCount", "2"}, {"SignalHarbor.Referral.kind", "email"}},
         std::nullopt,
         std::nullopt},
        {"rating 0",
         [] { SignalHarbor::userRatingSubmitted(0); },
         "SignalHarbor.Referral.userRatingSubmitted",
         {{"SignalHarbor.Referral.ratingValue", "0"}},
         std::nullopt,
         std::nullopt},
        {"rating 10 with comment",
         [] { SignalHarbor::userRatingSubmitted(10, QStringLiteral("great")); },
         "SignalHarbor.Referral.userRatingSubmitted",
         {{"SignalHarbor.Referral.ratingValue", "10"},
          {"SignalHarbor.Referral.ratingComment", "great"}},
         std::nullopt,
         std::nullopt},
        {"paywallShown",
         [] { SignalHarbor::paywallShown("limit"); },
         "SignalHarbor.Revenue.paywallShown",
         {{"SignalHarbor.Revenue.paywallShowReason", "limit"}},
         std::nullopt,
         std::nullopt},
        {"error with id only",
         [] {
             SignalHarbor::errorOccurred("E-1", std::nullopt, std::nullopt, {{"x", "y"}});
         },
         "SignalHarbor.Error.occurred",
         {{"SignalHarbor.Error.id", "E-1"}, {"x", "y"}},
         std::nullopt,
         std::nullopt},
        {"error with everything",
         [&] {
             SignalHarbor::errorOccurred("E-2", ErrorCategory::appState, QStringLiteral("boom"), {},
                                         2.5, user);
         },
         "SignalHarbor.Error.occurred",
         {{"SignalHarbor.Error.id", "E-2"},
          {"SignalHarbor.Error.category", "app-state"},
          {"SignalHarbor.Error.message", "boom"}},
         2.5,
         user},
        {"identifiable error",
         [&] { SignalHarbor::errorOccurred(diskFull, ErrorCategory::userInput); },
         "SignalHarbor.Error.occurred",
         {{"SignalHarbor.Error.id", "E-disk"},
          {"SignalHarbor.Error.category", "user-input"},
          {"SignalHarbor.Error.message", "disk full"}},
         std::nullopt,
         std::nullopt},
        {"identifiable error, own message",
         [&] {
             SignalHarbor::errorOccurred(diskFull, std::nullopt, QStringLiteral("retry later"), {},
                                         1.0);
         },
         "SignalHarbor.Error.occurred",
         {{"SignalHarbor.Error.id", "E-disk"}, {"SignalHarbor.Error.message", "retry later"}},
         1.0,
         std::nullopt},
        {"navigation",
         [&] { SignalHarbor::navigate(QStringLiteral("/a"), QStringLiteral("/b"), user); },
         "SignalHarbor.Navigation.pathChanged",
         {{"SignalHarbor.Navigation.schemaVersion", "1"},
          {"SignalHarbor.Navigation.identifier", "/a -> /b"},
          {"SignalHarbor.Navigation.sourcePath", "/a"},
          {"SignalHarbor.Navigation.destinationPath", "/b"}},
         std::nullopt,
         user},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const qsizetype before = fake->calls().size();
        c.send();
        const auto calls = fake->calls();
        ASSERT_EQ(calls.size(), before + 1);
        EXPECT_EQ(calls.last().name, c.name);
        EXPECT_EQ(calls.last().parameters, c.parameters);
        EXPECT_EQ(calls.last().floatValue, c.floatValue);
        EXPECT_EQ(calls.last().customUserID, c.customUserID);
    }
    EXPECT_TRUE(log.messages(Level::error).isEmpty());
}

TEST_F(PresetSignals, RatingsOutsideZeroToTenAreRefused) {
    for (int rating : {11, -1, 100}) {
        log.clear();
        SignalHarbor::userRatingSubmitted(rating);
        EXPECT_EQ(log.messages(Level::error), QStringList{"Rating must be between 0 and 10"})
            << rating;
    }
    EXPECT_TRUE(fake->calls().isEmpty());
}

TEST_F(PresetSignals, NavigationRemembersTheLastDestination) {
    // Every call shape takes plain literals as well as QString.
    SignalHarbor::navigationPathChanged("/settings");
    SignalHarbor::navigate("/about");
    SignalHarbor::navigationPathChanged("/x", "/y");
    SignalHarbor::navigate("/y", "/z", "user-2");
    SignalHarbor::navigate(QLatin1String("/z"), QLatin1String("/w"));
    SignalHarbor::navigationPathChanged(QStringLiteral("/v"), std::optional<QString>("user-3"));
    SignalHarbor::navigate("/u", std::nullopt);

    QStringList identifiers;
    QList<std::optional<QString>> users;
    for (const auto& call : fake->calls()) {
        identifiers.append(call.parameters.value("SignalHarbor.Navigation.identifier"));
        users.append(call.customUserID);
    }
    EXPECT_EQ(identifiers, (QStringList{" -> /settings", "/settings -> /about", "/x -> /y",
                                        "/y -> /z", "/z -> /w", "/w -> /v", "/v -> /u"}));
    EXPECT_EQ(users,
              (QList<std::optional<QString>>{std::nullopt, std::nullopt, std::nullopt, "user-2",
                                             std::nullopt, "user-3", std::nullopt}));
    EXPECT_EQ(fake->calls().first().parameters.value("SignalHarbor.Navigation.sourcePath"), "");
    EXPECT_EQ(NavigationStatus::shared().previousNavigationPath(), "/u");
}

TEST_F(PresetSignals, TrackedViewSendsANavigationSignalEachTimeItIsShown) {
    SignalHarbor::navigate("/start");
    auto settings = std::make_unique<QWidget>();
    analytics::trackNavigation(settings.get(), "/settings");
    settings->show();
    settings->hide();
    settings->show();
    QWidget about;
    analytics::trackNavigation(&about, "/about");
    about.show();
    // A view that is gone sends nothing; the other keeps its watch.
    settings.reset();
    about.hide();
    about.show();

    QStringList identifiers;
    for (const auto& call : fake->calls())
        identifiers.append(call.parameters.value("SignalHarbor.Navigation.identifier"));
    EXPECT_EQ(identifiers,
              (QStringList{" -> /start", "/start -> /settings", "/settings -> /settings",
                           "/settings -> /about", "/about -> /about"}));
}

TEST_F(PresetSignals, TrackingWithoutAViewOrFromAnotherThread) {
    // No view: an error, and nothing else happens.
    EXPECT_EQ(analytics::trackNavigation(nullptr, "/nowhere"), nullptr);
    EXPECT_EQ(log.messages(Level::error),
              QStringList{"trackNavigation needs a view: the path '/nowhere' is not tracked"});

    // From another thread: the watch takes effect on the view's thread, and
    // Qt has nothing to warn about.
    LogCapture qtWarnings("default");
    QWidget view;
    std::thread other([&] { analytics::trackNavigation(&view, "/elsewhere"); });
    other.join();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !view.children().isEmpty(); }));
    view.show();
    ASSERT_EQ(fake->calls().size(), 1);
    EXPECT_EQ(fake->calls()[0].parameters.value("SignalHarbor.Navigation.identifier"),
              " -> /elsewhere");
    EXPECT_EQ(qtWarnings.lines(), QStringList());
}

TEST_F(PresetSignals, ErrorCategoriesReadOnlyTheirExactTexts) {
    const struct {
        const char* text;
        std::optional<ErrorCategory> category;
    } cases[] = {{"thrown-exception", ErrorCategory::thrownException},
                 {"user-input", ErrorCategory::userInput},
                 {"app-state", ErrorCategory::appState},
                 {"App-State", std::nullopt},
                 {"app_state", std::nullopt},
                 {"", std::nullopt}};
    for (const auto& c : cases) {
        EXPECT_EQ(analytics::errorCategoryFromRawValue(c.text), c.category) << c.text;
        if (c.category) {
            EXPECT_EQ(analytics::rawValue(*c.category), c.text);
        }
    }
    // An error that is not a standard exception still has a description.
    const analytics::AnyIdentifiableError odd("E-odd", std::make_exception_ptr(42));
    EXPECT_EQ(odd.localizedDescription(), "Unknown error");
}

TEST_F(PresetSignals, DroppedWhenAnalyticsAreOff) {
    analytics::TelemetryManager::shared()->configuration()->setAnalyticsDisabled(true);
    SignalHarbor::onboardingCompleted();
    SignalHarbor::navigate(QStringLiteral("/gone"));
    EXPECT_TRUE(fake->calls().isEmpty());
    // The destination is still remembered.
    EXPECT_EQ(NavigationStatus::shared().previousNavigationPath(), "/gone");
}
