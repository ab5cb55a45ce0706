// The login-item service: whether the agent starts when the user logs in, and
// the calls that register or remove it. The Linux backend is an XDG autostart
// entry (platform/AutostartLoginItem.h); tests use a fake.
#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace platform {

// The service's answer to "is the agent a login item?". The values are fixed:
// callers may hold statuses the enumeration does not name, and treat those as
// not registered.
enum class LoginItemStatus : int {
    notRegistered = 0,
    enabled = 1,
    requiresApproval = 2, // registered, but the user still has to approve it
    notFound = 3,         // the service cannot find the program to register
};

struct LoginItemError {
    QString description; // shown to the user as it is

    bool operator==(const LoginItemError&) const = default;
};

// Success, or the error that stopped a registration or removal.
class LoginItemOutcome {
public:
    static LoginItemOutcome success() { return LoginItemOutcome(); }
    static LoginItemOutcome failure(QString description) {
        LoginItemOutcome outcome;
        outcome.error_ = LoginItemError{std::move(description)};
        return outcome;
    }

    bool succeeded() const { return !error_.has_value(); }
    // Only meaningful when the outcome is a failure.
    const LoginItemError& error() const { return *error_; }

private:
    std::optional<LoginItemError> error_;
};

class LaunchAtLoginServicing {
public:
    virtual ~LaunchAtLoginServicing() = default;

    virtual LoginItemStatus status() const = 0;
    virtual LoginItemOutcome registerService() = 0;
    virtual LoginItemOutcome unregisterService() = 0;
    // Puts the login item back as it was before this service's last
    // registerService: the item that registration replaced, or none where
    // there was none. Nothing registered counts as success.
    virtual LoginItemOutcome undoRegistration() = 0;

    // Where the user reviews and approves login items (a settings page or the
    // folder that holds them); opened with the desktop's handler.
    virtual QUrl settingsLocation() const = 0;
};

} // namespace platform
