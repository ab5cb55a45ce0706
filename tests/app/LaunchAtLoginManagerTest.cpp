/*
 * Drives LaunchAtLoginManager over a fake login-item service and fake user defaults. Each test
 * builds a Fixture that hands the service to the manager and keeps a raw pointer to it, through
 * which the test scripts statuses and errors and reads back call counts. The results are checked
 * three ways: the state or failure the manager returns, how often it called the service, and the
 * preference it left under the launchAtLoginEnabled key. Later tests chain enableIfPreferred, menu
 * choices and undoLaunchStep to check how the launch-time step is undone, and the last test routes
 * openSystemSettings through a shared fake desktop.
 */
#include "app/LaunchAtLoginManager.h"
#include "platform/fakes/FakeDesktop.h"
#include "platform/fakes/FakeLoginItemService.h"
#include "platform/fakes/FakeUserDefaults.h"

#include <gtest/gtest.h>

#include <functional>

using platform::FakeLoginItemService;
using platform::LoginItemStatus;

namespace {

// The defaults key where the manager stores whether launch at login is wanted. The tests read it
// back and sometimes seed it.
const QString kKey = QStringLiteral("launchAtLoginEnabled");
// A status the service may report although no name is given to it.
const auto kUnknownStatus = static_cast<LoginItemStatus>(7);

// The manager owns the service, so the raw pointer stays valid as long as the Fixture does. The
// members are destroyed in reverse order, so the manager goes before the defaults it refers to.
struct Fixture {
    Fixture() {
        auto owned = std::make_unique<FakeLoginItemService>();
        service = owned.get();
        manager = std::make_unique<LaunchAtLoginManager>(defaults, std::move(owned));
    }
    platform::FakeUserDefaults defaults;
    FakeLoginItemService* service = nullptr;
    std::unique_ptr<LaunchAtLoginManager> manager;
};

// Flattens a result into one string so that table cases compare a single value. A failure takes
// precedence over any state, and a state outside the three named ones prints "?".
std::string describe(const LaunchAtLoginResult& result) {
    if (!result.succeeded())
        return "failure: " + result.error().description.toStdString();
    switch (result.state()) {
    case LaunchAtLoginState::enabled:
        return "enabled";
    case LaunchAtLoginState::disabled:
        return "disabled";
    case LaunchAtLoginState::requiresApproval:
        return "requiresApproval";
    }
    return "?";
}

// Only enabled and requiresApproval keep their meaning. notRegistered, notFound and the unnamed
// value 7 all map to disabled.
TEST(LaunchAtLoginManager, StatusMapping) {
    const std::pair<LoginItemStatus, LaunchAtLoginState> cases[] = {
        {LoginItemStatus::notRegistered, LaunchAtLoginState::disabled},
        {LoginItemStatus::enabled, LaunchAtLoginState::enabled},
        {LoginItemStatus::requiresApproval, LaunchAtLoginState::requiresApproval},
        {LoginItemStatus::notFound, LaunchAtLoginState::disabled},
        {kUnknownStatus, LaunchAtLoginState::disabled},
    };
    for (const auto& [status, state] : cases)
        EXPECT_EQ(LaunchAtLoginManager::stateFor(status), state) << int(status);
}

// A register error counts as a failure only when the service's current status is neither enabled
// nor requiresApproval. For example, "throws, already enabled" still yields enabled and keeps the
// preference true, while "throws, none registered" yields the failure and stores false.
TEST(LaunchAtLoginManager, Enable) {
    // clang-format off
    const struct {
        const char* name;
        LoginItemStatus before;
        bool registerFails;
        LoginItemStatus afterSuccess;
        std::string result;
        bool preference;
    } cases[] = {
        {"registers", LoginItemStatus::notRegistered, false,
         LoginItemStatus::enabled, "enabled", true},
        {"waits for approval", LoginItemStatus::notRegistered, false,
         LoginItemStatus::requiresApproval, "requiresApproval", true},
        {"registered but not found", LoginItemStatus::notRegistered, false,
         LoginItemStatus::notFound, "disabled", true},
        {"throws, already enabled", LoginItemStatus::enabled, true,
         {}, "enabled", true},
        {"throws, awaiting approval", LoginItemStatus::requiresApproval, true,
         {}, "requiresApproval", true},
        {"throws, none registered", LoginItemStatus::notRegistered, true,
         {}, "failure: denied", false},
        {"throws, not found", LoginItemStatus::notFound, true,
         {}, "failure: denied", false},
        {"throws, unknown status", kUnknownStatus, true,
         {}, "failure: denied", false},
    };
    // clang-format on
    for (const auto& c : cases) {
        // A fresh Fixture for each case, so call counts start at zero and no preference carries
        // over.
        Fixture f;
        f.service->currentStatus = c.before;
        f.service->statusAfterRegister = c.afterSuccess;
        if (c.registerFails)
            f.service->registerError = QStringLiteral("denied");
        EXPECT_EQ(describe(f.manager->enable()), c.result) << c.name;
        // Register is called exactly once even when the item was already enabled, so the manager
        // does not skip it on the current status.
        EXPECT_EQ(f.service->registerCalls, 1) << c.name;
        EXPECT_EQ(f.defaults.values.value(kKey), QVariant(c.preference)) << c.name;
    }
}

// The spy records the preference at the moment registerService is called. Seeding false first
// shows that enable has written true before it asked the service.
TEST(LaunchAtLoginManager, EnableStoresTheWishBeforeRegistering) {
    Fixture f;
    f.defaults.values[kKey] = false;
    struct Spy final : platform::LaunchAtLoginServicing {
        platform::FakeUserDefaults* defaults = nullptr;
        QVariant seen;
        LoginItemStatus status() const override { return LoginItemStatus::enabled; }
        platform::LoginItemOutcome registerService() override {
            seen = defaults->values.value(kKey);
            return platform::LoginItemOutcome::success();
        }
        platform::LoginItemOutcome unregisterService() override {
            return platform::LoginItemOutcome::success();
        }
        platform::LoginItemOutcome undoRegistration() override {
            return platform::LoginItemOutcome::success();
        }
        QUrl settingsLocation() const override { return {}; }
    };
    auto spy = std::make_unique<Spy>();
    spy->defaults = &f.defaults;
    // Kept as a raw pointer because the manager takes ownership of the spy on the next line.
    Spy* seen = spy.get();
    LaunchAtLoginManager manager(f.defaults, std::move(spy));
    manager.enable();
    EXPECT_EQ(seen->seen, QVariant(true));
}

// An unregister error is a failure only while the service still reports enabled or
// requiresApproval. The preference then stays true. In every other case the result is disabled and
// false is stored.
TEST(LaunchAtLoginManager, Disable) {
    const struct {
        const char* name;
        LoginItemStatus before;
        bool unregisterFails;
        std::string result;
        bool preference;
    } cases[] = {
        {"removes", LoginItemStatus::enabled, false, "disabled", false},
        {"throws, item still enabled", LoginItemStatus::enabled, true, "failure: busy", true},
        {"throws, item still awaiting approval", LoginItemStatus::requiresApproval, true,
         "failure: busy", true},
        {"throws, nothing registered", LoginItemStatus::notRegistered, true, "disabled", false},
        {"throws, not found", LoginItemStatus::notFound, true, "disabled", false},
        {"throws, unknown status", kUnknownStatus, true, "disabled", false},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.service->currentStatus = c.before;
        if (c.unregisterFails)
            f.service->unregisterError = QStringLiteral("busy");
        EXPECT_EQ(describe(f.manager->disable()), c.result) << c.name;
        EXPECT_EQ(f.service->unregisterCalls, 1) << c.name;
        EXPECT_EQ(f.defaults.values.value(kKey), QVariant(c.preference)) << c.name;
    }
}

// A missing value means launch at login is wanted. The string forms a settings file returns are
// read as the matching booleans.
TEST(LaunchAtLoginManager, PreferenceDefaultsToWanted) {
    const std::pair<QVariant, bool> cases[] = {
        {QVariant(), true},
        {QVariant(true), true},
        {QVariant(false), false},
        // As the settings file hands it back.
        {QVariant(QStringLiteral("false")), false},
        {QVariant(QStringLiteral("true")), true},
    };
    for (const auto& [stored, expected] : cases) {
        Fixture f;
        if (stored.isValid())
            f.defaults.values[kKey] = stored;
        // The stored value is printed for the failing case; an invalid QVariant prints as an empty
        // string.
        EXPECT_EQ(f.manager->prefersLaunchAtLogin(), expected) << stored.toString().toStdString();
    }
}

// enableIfPreferred registers when the preference is unset or true and the status is anything but
// enabled. A register failure stores false. For example, "a failure turns the wish off" starts
// unset and ends with false after one register call.
TEST(LaunchAtLoginManager, EnableIfPreferredAtLaunch) {
    const struct {
        const char* name;
        QVariant stored;
        LoginItemStatus status;
        bool fails;
        int registerCalls;
        QVariant preferenceAfter;
    } cases[] = {
        {"first launch registers", {}, LoginItemStatus::notRegistered, false, 1, true},
        {"removed behind our back registers again", true, LoginItemStatus::notRegistered, false, 1,
         true},
        {"awaiting approval asks again", true, LoginItemStatus::requiresApproval, false, 1, true},
        {"already enabled is left alone", true, LoginItemStatus::enabled, false, 0, true},
        {"not wanted is left alone", false, LoginItemStatus::notRegistered, false, 0, false},
        {"a failure turns the wish off", {}, LoginItemStatus::notRegistered, true, 1, false},
    };
    for (const auto& c : cases) {
        Fixture f;
        if (c.stored.isValid())
            f.defaults.values[kKey] = c.stored;
        f.service->currentStatus = c.status;
        if (c.fails)
            f.service->registerError = QStringLiteral("denied");
        f.manager->enableIfPreferred();
        EXPECT_EQ(f.service->registerCalls, c.registerCalls) << c.name;
        EXPECT_EQ(f.defaults.values.value(kKey), c.preferenceAfter) << c.name;
    }
}

// An agent that quits unused undoes its launch step: the item and the
// preference as they were, unless the launch step did nothing or the user has
// chosen in the menu since.
TEST(LaunchAtLoginManager, UndoLaunchStepPutsTheItemAndTheWishBack) {
    // clang-format off
    const struct {
        const char* name;
        QVariant stored;
        LoginItemStatus status;
        // Runs between the launch step and its undo and stands for a choice made in the menu. Any
        // such choice keeps undoLaunchStep from calling the service.
        std::function<void(LaunchAtLoginManager&)> meanwhile;
        bool undoFails;
        int undoCalls;
        LoginItemStatus statusAfter;
        QVariant preferenceAfter;
    } cases[] = {
        {"first launch", {}, LoginItemStatus::notRegistered, {}, false,
         1, LoginItemStatus::notRegistered, {}},
        {"removed behind our back", true, LoginItemStatus::notRegistered, {}, false,
         1, LoginItemStatus::notRegistered, true},
        {"already enabled", {}, LoginItemStatus::enabled, {}, false,
         0, LoginItemStatus::enabled, {}},
        {"not wanted", false, LoginItemStatus::notRegistered, {}, false,
         0, LoginItemStatus::notRegistered, false},
        {"ticked in the menu since", {}, LoginItemStatus::notRegistered,
         [](LaunchAtLoginManager& m) { m.enable(); }, false,
         0, LoginItemStatus::enabled, true},
        {"unticked in the menu since", {}, LoginItemStatus::notRegistered,
         [](LaunchAtLoginManager& m) { m.disable(); }, false,
         0, LoginItemStatus::notRegistered, false},
        {"the item cannot be put back", {}, LoginItemStatus::notRegistered, {}, true,
         1, LoginItemStatus::enabled, true},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The trace labels every failing expectation in this iteration with the case name.
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.stored.isValid())
            f.defaults.values[kKey] = c.stored;
        f.service->currentStatus = c.status;
        if (c.undoFails)
            f.service->undoError = QStringLiteral("read-only");
        // For example, "removed behind our back" registers once at launch, and the undo puts the
        // status back to notRegistered with the stored true left alone. "The item cannot be put
        // back" leaves it enabled and keeps true.
        f.manager->enableIfPreferred();
        if (c.meanwhile)
            c.meanwhile(*f.manager);
        f.manager->undoLaunchStep();
        // The second call must do nothing, so undoCalls never goes above 1.
        f.manager->undoLaunchStep(); // once only
        EXPECT_EQ(f.service->undoCalls, c.undoCalls);
        EXPECT_EQ(f.service->currentStatus, c.statusAfter);
        EXPECT_EQ(f.defaults.values.value(kKey), c.preferenceAfter);
    }
}

TEST(LaunchAtLoginManager, OpenSystemSettingsShowsTheServiceLocation) {
    platform::FakeDesktop desktop;
    // The shared desktop is set before the manager opens anything and cleared before the fake, a
    // local variable, goes out of scope.
    platform::Desktop::setShared(&desktop);
    Fixture f;
    f.service->location = QUrl(QStringLiteral("settings://login-items"));
    f.manager->openSystemSettings();
    platform::Desktop::setShared(nullptr);
    EXPECT_EQ(desktop.opened, QList<QUrl>{f.service->location});
}

} // namespace
