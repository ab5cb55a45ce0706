#include "analytics/PresetSignals.h"

#include "analytics/SignalHarbor.h"
#include "analytics/TelemetryManager.h"

namespace analytics {
namespace {

// The preset's own keys with the caller's parameters over them.
SignalParameters withCallerParameters(SignalParameters own, const SignalParameters& caller) {
    own.insert(caller);
    return own;
}

void sendPreset(const char* name, const SignalParameters& own, const SignalParameters& caller,
                const std::optional<QString>& customUserID,
                std::optional<double> floatValue = std::nullopt) {
    SignalHarbor::internalSignal(QString::fromLatin1(name), withCallerParameters(own, caller),
                                 floatValue, customUserID);
}

void insertIfPresent(SignalParameters& parameters, const char* key,
                     const std::optional<QString>& value) {
    if (value)
        parameters.insert(QString::fromLatin1(key), *value);
}

} // namespace

QString rawValue(ErrorCategory category) {
    switch (category) {
    case ErrorCategory::thrownException:
        return QStringLiteral("thrown-exception");
    case ErrorCategory::userInput:
        return QStringLiteral("user-input");
    case ErrorCategory::appState:
        return QStringLiteral("app-state");
    }
    return QString();
}

std::optional<ErrorCategory> errorCategoryFromRawValue(const QString& text) {
    for (ErrorCategory category :
         {ErrorCategory::thrownException, ErrorCategory::userInput, ErrorCategory::appState})
        if (rawValue(category) == text)
            return category;
    return std::nullopt;
}

AnyIdentifiableError::AnyIdentifiableError(QString id, std::exception_ptr error)
    : id_(std::move(id))
    , error_(std::move(error)) {
}

QString AnyIdentifiableError::localizedDescription() const {
    if (error_) {
        try {
            std::rethrow_exception(error_);
        } catch (const std::exception& thrown) {
            return QString::fromUtf8(thrown.what());
        } catch (...) {
        }
    }
    return QStringLiteral("Unknown error");
}

NavigationStatus& NavigationStatus::shared() {
    static NavigationStatus status;
    return status;
}

std::optional<QString> NavigationStatus::previousNavigationPath() const {
    QMutexLocker lock(&mutex_);
    return previousNavigationPath_;
}

void NavigationStatus::setPreviousNavigationPath(const std::optional<QString>& path) {
    QMutexLocker lock(&mutex_);
    previousNavigationPath_ = path;
}

void SignalHarbor::acquiredUser(const QString& channel, const SignalParameters& parameters,
                                const std::optional<QString>& customUserID) {
    sendPreset("SignalHarbor.Acquisition.userAcquired",
               {{QStringLiteral("SignalHarbor.Acquisition.channel"), channel}}, parameters,
               customUserID);
}

void SignalHarbor::leadStarted(const QString& leadID, const SignalParameters& parameters,
                               const std::optional<QString>& customUserID) {
    sendPreset("SignalHarbor.Acquisition.leadStarted",
               {{QStringLiteral("SignalHarbor.Acquisition.leadID"), leadID}}, parameters,
               customUserID);
}

void SignalHarbor::leadConverted(const QString& leadID, const SignalParameters& parameters,
                                 const std::optional<QString>& customUserID) {
    sendPreset("SignalHarbor.Acquisition.leadConverted",
               {{QStringLiteral("SignalHarbor.Acquisition.leadID"), leadID}}, parameters,
               customUserID);
}

void SignalHarbor::onboardingCompleted(const SignalParameters& parameters,
                                       const std::optional<QString>& customUserID) {
    sendPreset("SignalHarbor.Activation.onboardingCompleted", {}, parameters, customUserID);
}

void SignalHarbor::coreFeatureUsed(const QString& featureName, const SignalParameters& parameters,
                                   const std::optional<QString>& customUserID) {
    sendPreset("SignalHarbor.Activation.coreFeatureUsed",
               {{QStringLiteral("SignalHarbor.Activation.featureName"), featureName}}, parameters,
               customUserID);
}

void SignalHarbor::referralSent(int receiversCount, const std::optional<QString>& kind,
                                const SignalParameters& parameters,
                                const std::optional<QString>& customUserID) {
    SignalParameters own{
        {QStringLiteral("SignalHarbor.Referral.receiversCount"), QString::number(receiversCount)}};
    insertIfPresent(own, "SignalHarbor.Referral.kind", kind);
    sendPreset("SignalHarbor.Referral.sent", own, parameters, customUserID);
}

void SignalHarbor::userRatingSubmitted(int rating, const std::optional<QString>& comment,
                                       const SignalParameters& parameters,
                                       const std::optional<QString>& customUserID) {
    if (rating < 0 || rating > 10) {
        if (const auto manager = TelemetryManager::shared())
            log(manager->configuration()->logHandler(), LogHandler::LogLevel::error,
                [] { return QStringLiteral("Rating must be between 0 and 10"); });
        return;
    }
    SignalParameters own{
        {QStringLiteral("SignalHarbor.Referral.ratingValue"), QString::number(rating)}};
    insertIfPresent(own, "SignalHarbor.Referral.ratingComment", comment);
    sendPreset("SignalHarbor.Referral.userRatingSubmitted", own, parameters, customUserID);
}

void SignalHarbor::paywallShown(const QString& reason, const SignalParameters& parameters,
                                const std::optional<QString>& customUserID) {
    sendPreset("SignalHarbor.Revenue.paywallShown",
               {{QStringLiteral("SignalHarbor.Revenue.paywallShowReason"), reason}}, parameters,
               customUserID);
}

void SignalHarbor::errorOccurred(const QString& id, std::optional<ErrorCategory> category,
                                 const std::optional<QString>& message,
                                 const SignalParameters& parameters,
                                 std::optional<double> floatValue,
                                 const std::optional<QString>& customUserID) {
    SignalParameters own{{QStringLiteral("SignalHarbor.Error.id"), id}};
    if (category)
        own.insert(QStringLiteral("SignalHarbor.Error.category"), rawValue(*category));
    insertIfPresent(own, "SignalHarbor.Error.message", message);
    sendPreset("SignalHarbor.Error.occurred", own, parameters, customUserID, floatValue);
}

void SignalHarbor::errorOccurred(const IdentifiableError& identifiableError, ErrorCategory category,
                                 const SignalParameters& parameters,
                                 std::optional<double> floatValue,
                                 const std::optional<QString>& customUserID) {
    errorOccurred(identifiableError.id(), category, identifiableError.localizedDescription(),
                  parameters, floatValue, customUserID);
}

void SignalHarbor::errorOccurred(const IdentifiableError& identifiableError,
                                 std::optional<ErrorCategory> category,
                                 const std::optional<QString>& message,
                                 const SignalParameters& parameters,
                                 std::optional<double> floatValue,
                                 const std::optional<QString>& customUserID) {
    errorOccurred(identifiableError.id(), category, message, parameters, floatValue, customUserID);
}

void SignalHarbor::navigationPathChanged(const QString& from, const QString& to,
                                         const std::optional<QString>& customUserID) {
    NavigationStatus::shared().setPreviousNavigationPath(to);
    const SignalParameters own{
        {QStringLiteral("SignalHarbor.Navigation.schemaVersion"), QStringLiteral("1")},
        {QStringLiteral("SignalHarbor.Navigation.identifier"), from + QStringLiteral(" -> ") + to},
        {QStringLiteral("SignalHarbor.Navigation.sourcePath"), from},
        {QStringLiteral("SignalHarbor.Navigation.destinationPath"), to}};
    sendPreset("SignalHarbor.Navigation.pathChanged", own, {}, customUserID);
}

void SignalHarbor::navigationPathChanged(const QString& to,
                                         const std::optional<QString>& customUserID) {
    navigationPathChanged(NavigationStatus::shared().previousNavigationPath().value_or(QString()),
                          to, customUserID);
}

void SignalHarbor::navigate(const QString& from, const QString& to,
                            const std::optional<QString>& customUserID) {
    navigationPathChanged(from, to, customUserID);
}

void SignalHarbor::navigate(const QString& to, const std::optional<QString>& customUserID) {
    navigationPathChanged(to, customUserID);
}

} // namespace analytics
