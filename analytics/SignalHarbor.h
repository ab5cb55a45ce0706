// The analytics client's entry points. The application makes one
// configuration, calls initialize with it at launch and then sends signals:
//
//   auto config = std::make_shared<analytics::TelemetryManagerConfiguration>(appID);
//   analytics::SignalHarbor::initialize(config);
//   analytics::SignalHarbor::signal(QStringLiteral("appLaunched"));
//
// No call reports an error: gates end a signal silently and misuse only logs.
// Records reach the service about every 10 seconds; pending ones are kept in
// the cache file across quits. Sending needs a Qt application object (Qt
// delivers no events to the sender thread without one): a process without one
// keeps its records in the cache file for a later run.
#pragma once

#include "analytics/PresetSignals.h"
#include "analytics/SignalParameters.h"
#include "analytics/TelemetryManagerConfiguration.h"

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace platform {
class UserDefaults;
struct StoreTransaction;
} // namespace platform

namespace analytics {

// A text other than a QString that converts to one.
template <typename Text>
concept DestinationText =
    std::convertible_to<Text, QString> && !std::same_as<std::remove_cvref_t<Text>, QString>;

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
    // Moves on whenever the factory changes: a suite kept from an earlier
    // customDefaults() call of the same name is the one it would make now.
    static quint64 customDefaultsGeneration();

    static void updateDefaultUserID(const std::optional<QString>& user);
    static void generateNewSession();
    // At most one sending attempt per 10 seconds, 50 ms after the request.
    static void requestImmediateSync();

    // Preset signals for common product events. Each sends its own
    // "SignalHarbor." name with its own keys, through internalSignal; the
    // caller's parameters are added over the preset's keys (the caller wins).
    static void acquiredUser(const QString& channel, const SignalParameters& parameters = {},
                             const std::optional<QString>& customUserID = std::nullopt);
    static void leadStarted(const QString& leadID, const SignalParameters& parameters = {},
                            const std::optional<QString>& customUserID = std::nullopt);
    static void leadConverted(const QString& leadID, const SignalParameters& parameters = {},
                              const std::optional<QString>& customUserID = std::nullopt);
    static void onboardingCompleted(const SignalParameters& parameters = {},
                                    const std::optional<QString>& customUserID = std::nullopt);
    static void coreFeatureUsed(const QString& featureName, const SignalParameters& parameters = {},
                                const std::optional<QString>& customUserID = std::nullopt);
    static void referralSent(int receiversCount, const std::optional<QString>& kind = std::nullopt,
                             const SignalParameters& parameters = {},
                             const std::optional<QString>& customUserID = std::nullopt);
    // A rating outside 0 to 10 is refused with the error "Rating must be between 0 and 10".
    static void userRatingSubmitted(int rating,
                                    const std::optional<QString>& comment = std::nullopt,
                                    const SignalParameters& parameters = {},
                                    const std::optional<QString>& customUserID = std::nullopt);
    static void paywallShown(const QString& reason, const SignalParameters& parameters = {},
                             const std::optional<QString>& customUserID = std::nullopt);
    static void errorOccurred(const QString& id,
                              std::optional<ErrorCategory> category = std::nullopt,
                              const std::optional<QString>& message = std::nullopt,
                              const SignalParameters& parameters = {},
                              std::optional<double> floatValue = std::nullopt,
                              const std::optional<QString>& customUserID = std::nullopt);
    // The error's identifier, and its description as the message.
    static void errorOccurred(const IdentifiableError& identifiableError, ErrorCategory category,
                              const SignalParameters& parameters = {},
                              std::optional<double> floatValue = std::nullopt,
                              const std::optional<QString>& customUserID = std::nullopt);
    // The error's identifier with the given category and message.
    static void errorOccurred(const IdentifiableError& identifiableError,
                              std::optional<ErrorCategory> category,
                              const std::optional<QString>& message,
                              const SignalParameters& parameters = {},
                              std::optional<double> floatValue = std::nullopt,
                              const std::optional<QString>& customUserID = std::nullopt);
    // "SignalHarbor.Navigation.pathChanged" from one path to another; the
    // destination becomes the source of the next one-path form. A custom user
    // identifier goes as a std::optional (a second text is the destination).
    static void navigationPathChanged(const QString& from, const QString& to,
                                      const std::optional<QString>& customUserID = std::nullopt);
    static void navigationPathChanged(const QString& to,
                                      const std::optional<QString>& customUserID = std::nullopt);
    static void navigate(const QString& from, const QString& to,
                         const std::optional<QString>& customUserID = std::nullopt);
    static void navigate(const QString& to,
                         const std::optional<QString>& customUserID = std::nullopt);
    // The two-path forms for a destination given as any other text (a literal,
    // a QLatin1String), which would otherwise fit the one-path forms' user
    // identifier just as well.
    template <typename Text>
    requires DestinationText<Text>
    static void navigationPathChanged(const QString& from, Text&& to,
                                      const std::optional<QString>& customUserID = std::nullopt) {
        navigationPathChanged(from, QString(std::forward<Text>(to)), customUserID);
    }
    template <typename Text>
    requires DestinationText<Text>
    static void navigate(const QString& from, Text&& to,
                         const std::optional<QString>& customUserID = std::nullopt) {
        navigationPathChanged(from, QString(std::forward<Text>(to)), customUserID);
    }

    // Duration signals: a start and a stop under one name send one signal
    // with the seconds between them as "SignalHarbor.Signal.durationInSeconds".
    // Time while the application is inactive is left out unless asked for.
    // Callable from any thread.
    static void startDurationSignal(const QString& name, const SignalParameters& parameters = {},
                                    bool includeBackgroundTime = false);
    // Drops the measurement; nothing is sent.
    static void cancelDurationSignal(const QString& name);
    // Nothing happens when no measurement runs under the name.
    static void
    stopAndSendDurationSignal(const QString& name, const SignalParameters& parameters = {},
                              std::optional<double> floatValue = std::nullopt,
                              const std::optional<QString>& customUserID = std::nullopt);

    // A completed store purchase: "SignalHarbor.Purchase.completed" with its
    // price in US dollars, or, for the start of a free trial,
    // "SignalHarbor.Purchase.freeTrialStarted" and a watch of the trial's
    // transaction updates for its conversion. Callable from any thread.
    static void purchaseCompleted(const platform::StoreTransaction& transaction,
                                  const SignalParameters& parameters = {},
                                  const std::optional<QString>& customUserID = std::nullopt);
};

} // namespace analytics
