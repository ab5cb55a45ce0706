#include "app/LaunchAtLoginManager.h"

#include "platform/AutostartLoginItem.h"
#include "platform/Desktop.h"
#include "platform/Folders.h"
#include "platform/Logging.h"

#include <utility>

using platform::LoginItemStatus;

LaunchAtLoginManager::LaunchAtLoginManager(
    platform::UserDefaults& defaults, std::unique_ptr<platform::LaunchAtLoginServicing> service)
    : defaults_(defaults)
    , service_(std::move(service)) {
}

LaunchAtLoginManager::LaunchAtLoginManager()
    : LaunchAtLoginManager(platform::UserDefaults::standard(),
                           std::make_unique<platform::AutostartLoginItem>()) {
}

LaunchAtLoginState LaunchAtLoginManager::stateFor(LoginItemStatus status) {
    switch (status) {
    case LoginItemStatus::enabled:
        return LaunchAtLoginState::enabled;
    case LoginItemStatus::requiresApproval:
        return LaunchAtLoginState::requiresApproval;
    case LoginItemStatus::notRegistered:
    case LoginItemStatus::notFound:
        break;
    }
    return LaunchAtLoginState::disabled;
}

void LaunchAtLoginManager::storePreference(bool wanted) {
    defaults_.setValue(QString::fromLatin1(kPreferenceKey), wanted);
}

LaunchAtLoginResult LaunchAtLoginManager::enable() {
    preferenceBeforeLaunchStep_.reset();
    storePreference(true);
    const platform::LoginItemOutcome outcome = service_->registerService();
    const LoginItemStatus status = service_->status();
    if (outcome.succeeded())
        return LaunchAtLoginResult::success(stateFor(status));
    // The item may be in place although the call complained about it.
    if (status == LoginItemStatus::enabled || status == LoginItemStatus::requiresApproval)
        return LaunchAtLoginResult::success(stateFor(status));
    qCWarning(lcApp).noquote() << "Launch at login could not be enabled:"
                               << outcome.error().description;
    storePreference(false);
    return LaunchAtLoginResult::failure(outcome.error());
}

LaunchAtLoginResult LaunchAtLoginManager::disable() {
    preferenceBeforeLaunchStep_.reset();
    const platform::LoginItemOutcome outcome = service_->unregisterService();
    if (outcome.succeeded()) {
        storePreference(false);
        return LaunchAtLoginResult::success(LaunchAtLoginState::disabled);
    }
    const LoginItemStatus status = service_->status();
    if (status == LoginItemStatus::enabled || status == LoginItemStatus::requiresApproval) {
        qCWarning(lcApp).noquote()
            << "Launch at login could not be disabled:" << outcome.error().description;
        storePreference(true);
        return LaunchAtLoginResult::failure(outcome.error());
    }
    storePreference(false);
    return LaunchAtLoginResult::success(LaunchAtLoginState::disabled);
}

bool LaunchAtLoginManager::prefersLaunchAtLogin() const {
    const QVariant stored = defaults_.object(QString::fromLatin1(kPreferenceKey));
    return !stored.isValid() || stored.toBool();
}

void LaunchAtLoginManager::enableIfPreferred() {
    if (!prefersLaunchAtLogin() || service_->status() == LoginItemStatus::enabled)
        return;
    const QVariant stored = defaults_.object(QString::fromLatin1(kPreferenceKey));
    enable();
    preferenceBeforeLaunchStep_ = stored;
}

void LaunchAtLoginManager::undoLaunchStep() {
    if (!preferenceBeforeLaunchStep_)
        return;
    const QVariant stored = *std::exchange(preferenceBeforeLaunchStep_, std::nullopt);
    const platform::LoginItemOutcome outcome = service_->undoRegistration();
    if (!outcome.succeeded()) {
        // The item stays, and with it the wish that matches it.
        qCWarning(lcApp).noquote()
            << "The login item could not be put back:" << outcome.error().description;
        return;
    }
    if (stored.isValid())
        defaults_.setValue(QString::fromLatin1(kPreferenceKey), stored);
    else
        defaults_.remove(QString::fromLatin1(kPreferenceKey));
}

void LaunchAtLoginManager::openSystemSettings() {
    const QUrl location = service_->settingsLocation();
    // The folder is made on first use; a file manager cannot open it before.
    if (location.isLocalFile())
        platform::folders::makePath(location.toLocalFile());
    platform::Desktop::shared().openUrl(location);
}
