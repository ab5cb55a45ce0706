// Launch at login: applies the user's choice to the login-item service and
// keeps that choice as the "launchAtLoginEnabled" preference (absent = wanted).
#pragma once

#include "platform/LoginItemService.h"
#include "platform/UserDefaults.h"

#include <QVariant>

#include <memory>
#include <optional>
#include <variant>

enum class LaunchAtLoginState { enabled, disabled, requiresApproval };

// The state reached, or the error of a change that did not happen.
class LaunchAtLoginResult {
public:
    static LaunchAtLoginResult success(LaunchAtLoginState state) { return {state}; }
    static LaunchAtLoginResult failure(platform::LoginItemError error) {
        return {std::move(error)};
    }

    bool succeeded() const { return std::holds_alternative<LaunchAtLoginState>(value_); }
    // Only meaningful on success.
    LaunchAtLoginState state() const { return std::get<LaunchAtLoginState>(value_); }
    // Only meaningful on failure.
    const platform::LoginItemError& error() const {
        return std::get<platform::LoginItemError>(value_);
    }

private:
    LaunchAtLoginResult(std::variant<LaunchAtLoginState, platform::LoginItemError> value)
        : value_(std::move(value)) {}
    std::variant<LaunchAtLoginState, platform::LoginItemError> value_;
};

class LaunchAtLoginManager {
public:
    static constexpr const char* kPreferenceKey = "launchAtLoginEnabled";

    // The agent passes the standard defaults and the autostart login item.
    LaunchAtLoginManager(platform::UserDefaults& defaults,
                         std::unique_ptr<platform::LaunchAtLoginServicing> service);
    // The standard defaults and the autostart entry for the running program.
    LaunchAtLoginManager();

    // Stores the wish first, then registers. A failure that leaves nothing
    // registered turns the preference off again. The user's choice: the
    // launch step can no longer be undone.
    LaunchAtLoginResult enable();
    // Removes the login item. A failure that leaves the item in place turns
    // the preference back on. The user's choice, as enable().
    LaunchAtLoginResult disable();
    bool prefersLaunchAtLogin() const;

    // Launch step: registers again when the user wants the login item and the
    // service does not report it enabled. The result is not shown.
    void enableIfPreferred();
    // Undoes what the launch step changed, for an agent that quits unused
    // (its agreement declined) and must not start again at login: the login
    // item goes back to what it was before (the user's own, or none) and the
    // preference to its earlier value. Nothing when the launch step changed
    // nothing, or the user has chosen in the menu since.
    void undoLaunchStep();

    // The service's own answer, which the menu shows (not the preference).
    platform::LoginItemStatus serviceStatus() const { return service_->status(); }
    // Shows where the user approves login items (the autostart folder here).
    void openSystemSettings();

    static LaunchAtLoginState stateFor(platform::LoginItemStatus status);

private:
    void storePreference(bool wanted);

    platform::UserDefaults& defaults_;
    std::unique_ptr<platform::LaunchAtLoginServicing> service_;
    // Set while the launch step's registration can be undone: the preference
    // it found (invalid when there was none).
    std::optional<QVariant> preferenceBeforeLaunchStep_;
};
