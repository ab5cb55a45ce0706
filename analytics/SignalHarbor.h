// The analytics client's entry points. The application makes one
// configuration, calls initialize with it at launch and then sends signals:
//
//   auto config = std::make_shared<analytics::TelemetryManagerConfiguration>(appID);
//   analytics::SignalHarbor::initialize(config);
//   analytics::SignalHarbor::signal(QStringLiteral("appLaunched"));
//
// No call reports an error: gates end a signal silently and misuse only logs.
// Records reach the service about every 10 seconds; pending ones are kept in
// the cache file across quits.
#pragma once

#include "analytics/SignalParameters.h"
#include "analytics/TelemetryManagerConfiguration.h"

#include <functional>
#include <memory>
#include <optional>

namespace platform {
class UserDefaults;
}

namespace analytics {

class SignalHarbor {
public:
    SignalHarbor() = delete;

    // Makes the manager for the configuration and stores it (replacing any earlier one).
    static void initialize(std::shared_ptr<TelemetryManagerConfiguration> config);
    // Drops the stored manager; its pending records go to the cache file.
    static void terminate();

    // The application's signal: the configured prefixes are applied and
    // reserved names and keys draw error messages (the signal is sent all the same).
    static void signal(const QString& name, const SignalParameters& parameters = {},
                       std::optional<double> floatValue = std::nullopt,
                       const std::optional<QString>& customUserID = std::nullopt);
    // The client's own signals: no name checks; the configured default
    // parameters are added under the call's parameters.
    static void internalSignal(const QString& name, const SignalParameters& parameters = {},
                               std::optional<double> floatValue = std::nullopt,
                               const std::optional<QString>& customUserID = std::nullopt);

    // The client's defaults suite, "com.signalharbor." and the last 12 digits
    // of the unsalted hash of the app identifier; null without a stored manager.
    static std::shared_ptr<platform::UserDefaults> customDefaults();
    static std::optional<QString> customDefaultsSuiteName();
    static QString suiteNameFor(const QString& appID);
    // Tests give the suite their own store; an empty function restores ours.
    using SuiteFactory = std::function<std::shared_ptr<platform::UserDefaults>(const QString&)>;
    static void setCustomDefaultsFactoryForTesting(SuiteFactory factory);

    static void updateDefaultUserID(const std::optional<QString>& user);
    static void generateNewSession();
    // At most one sending attempt per 10 seconds, 50 ms after the request.
    static void requestImmediateSync();
};

} // namespace analytics
