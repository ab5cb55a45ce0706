// A login-item service whose status and failures a test sets, and which
// counts the calls it gets.
#pragma once

#include "platform/LoginItemService.h"

#include <optional>
#include <utility>

namespace platform {

class FakeLoginItemService final : public LaunchAtLoginServicing {
public:
    LoginItemStatus currentStatus = LoginItemStatus::notRegistered;
    // When set, the call fails with this text and leaves the status as it is;
    // otherwise it succeeds and moves the status to the matching value.
    std::optional<QString> registerError;
    std::optional<QString> unregisterError;
    std::optional<QString> undoError;
    LoginItemStatus statusAfterRegister = LoginItemStatus::enabled;
    int registerCalls = 0;
    int unregisterCalls = 0;
    int undoCalls = 0;
    QUrl location = QUrl(QStringLiteral("settings:login-items"));

    LoginItemStatus status() const override { return currentStatus; }
    LoginItemOutcome registerService() override {
        ++registerCalls;
        if (registerError)
            return LoginItemOutcome::failure(*registerError);
        statusBeforeRegister_ = currentStatus;
        currentStatus = statusAfterRegister;
        return LoginItemOutcome::success();
    }
    LoginItemOutcome unregisterService() override {
        ++unregisterCalls;
        if (unregisterError)
            return LoginItemOutcome::failure(*unregisterError);
        currentStatus = LoginItemStatus::notRegistered;
        return LoginItemOutcome::success();
    }
    // Back to the status the last registration found.
    LoginItemOutcome undoRegistration() override {
        ++undoCalls;
        if (undoError)
            return LoginItemOutcome::failure(*undoError);
        if (statusBeforeRegister_)
            currentStatus = *std::exchange(statusBeforeRegister_, std::nullopt);
        return LoginItemOutcome::success();
    }
    QUrl settingsLocation() const override { return location; }

private:
    std::optional<LoginItemStatus> statusBeforeRegister_;
};

} // namespace platform
