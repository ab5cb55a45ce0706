#include "analytics/TelemetryManagerConfiguration.h"

#include "analytics/SessionStatistics.h"
#include "analytics/SignalHarbor.h"
#include "analytics/SignalTransport.h"

namespace analytics {
namespace {

template <typename T> T guardedRead(QMutex& mutex, const T& field) {
    QMutexLocker lock(&mutex);
    return field;
}

template <typename T> void guardedWrite(QMutex& mutex, T& field, T value) {
    QMutexLocker lock(&mutex);
    field = std::move(value);
}

} // namespace

bool previewEnvironment() {
    return qgetenv("XCODE_RUNNING_FOR_PREVIEWS") == "1";
}

QUrl TelemetryManagerConfiguration::defaultServiceBaseURL() {
    const QString override = qEnvironmentVariable(kServiceURLEnvironmentVariable);
    if (!override.isEmpty()) {
        const QUrl url(override, QUrl::StrictMode);
        if (url.isValid() && !url.isRelative() && !url.host().isEmpty())
            return url;
    }
    return QUrl(QString::fromLatin1(kDefaultServiceBaseURL));
}

TelemetryManagerConfiguration::TelemetryManagerConfiguration(
    const QString& appID, const std::optional<QString>& salt, const std::optional<QUrl>& baseURL,
    const std::optional<QString>& namespace_)
    : telemetryAppID_(appID)
    , apiBaseURL_(baseURL ? *baseURL : defaultServiceBaseURL())
    , namespace__(namespace_)
    , salt_(salt.value_or(QString()))
    , defaultParameters_([] { return SignalParameters(); })
    , sessionID_(QUuid::createUuid())
    , logHandler_(LogHandler::standard(LogHandler::LogLevel::info)) {
}

std::optional<QString> TelemetryManagerConfiguration::defaultUser() const {
    return guardedRead(mutex_, defaultUser_);
}
void TelemetryManagerConfiguration::setDefaultUser(const std::optional<QString>& user) {
    guardedWrite(mutex_, defaultUser_, user);
}
std::optional<QString> TelemetryManagerConfiguration::defaultSignalPrefix() const {
    return guardedRead(mutex_, defaultSignalPrefix_);
}
void TelemetryManagerConfiguration::setDefaultSignalPrefix(const std::optional<QString>& prefix) {
    guardedWrite(mutex_, defaultSignalPrefix_, prefix);
}
std::optional<QString> TelemetryManagerConfiguration::defaultParameterPrefix() const {
    return guardedRead(mutex_, defaultParameterPrefix_);
}
void TelemetryManagerConfiguration::setDefaultParameterPrefix(
    const std::optional<QString>& prefix) {
    guardedWrite(mutex_, defaultParameterPrefix_, prefix);
}
TelemetryManagerConfiguration::DefaultParameters
TelemetryManagerConfiguration::defaultParameters() const {
    return guardedRead(mutex_, defaultParameters_);
}
void TelemetryManagerConfiguration::setDefaultParameters(DefaultParameters provider) {
    guardedWrite(mutex_, defaultParameters_, std::move(provider));
}
bool TelemetryManagerConfiguration::sendNewSessionBeganSignal() const {
    return guardedRead(mutex_, sendNewSessionBeganSignal_);
}
void TelemetryManagerConfiguration::setSendNewSessionBeganSignal(bool send) {
    guardedWrite(mutex_, sendNewSessionBeganSignal_, send);
}

QUuid TelemetryManagerConfiguration::sessionID() const {
    return guardedRead(mutex_, sessionID_);
}

void TelemetryManagerConfiguration::setSessionID(const QUuid& sessionID) {
    bool startSession = false;
    bool sendSignal = false;
    {
        QMutexLocker lock(&mutex_);
        sessionID_ = sessionID;
        startSession = sessionStatsEnabled_;
        sendSignal = sendNewSessionBeganSignal_;
    }
    if (startSession)
        SessionStatistics::shared()->startNewSession();
    if (sendSignal)
        SignalHarbor::internalSignal(QStringLiteral("SignalHarbor.Session.started"));
}

QString TelemetryManagerConfiguration::sessionIDText() const {
    return sessionID().toString(QUuid::WithoutBraces).toUpper();
}

std::shared_ptr<SignalTransport> TelemetryManagerConfiguration::urlSession() const {
    return guardedRead(mutex_, urlSession_);
}
void TelemetryManagerConfiguration::setUrlSession(std::shared_ptr<SignalTransport> transport) {
    guardedWrite(mutex_, urlSession_, std::move(transport));
}
bool TelemetryManagerConfiguration::sendSignalsInDebugConfiguration() const {
    return guardedRead(mutex_, sendSignalsInDebugConfiguration_);
}
void TelemetryManagerConfiguration::setSendSignalsInDebugConfiguration(bool send) {
    guardedWrite(mutex_, sendSignalsInDebugConfiguration_, send);
}
bool TelemetryManagerConfiguration::showDebugLogs() const {
    return guardedRead(mutex_, showDebugLogs_);
}
void TelemetryManagerConfiguration::setShowDebugLogs(bool show) {
    guardedWrite(mutex_, showDebugLogs_, show);
}
bool TelemetryManagerConfiguration::testMode() const {
    return guardedRead(mutex_, testMode_).value_or(false);
}
void TelemetryManagerConfiguration::setTestMode(bool testMode) {
    guardedWrite(mutex_, testMode_, std::optional<bool>(testMode));
}
bool TelemetryManagerConfiguration::swiftUIPreviewMode() const {
    const std::optional<bool> stored = guardedRead(mutex_, swiftUIPreviewMode_);
    return stored ? *stored : previewEnvironment();
}
void TelemetryManagerConfiguration::setSwiftUIPreviewMode(bool previewMode) {
    guardedWrite(mutex_, swiftUIPreviewMode_, std::optional<bool>(previewMode));
}
bool TelemetryManagerConfiguration::analyticsDisabled() const {
    return guardedRead(mutex_, analyticsDisabled_);
}
void TelemetryManagerConfiguration::setAnalyticsDisabled(bool disabled) {
    guardedWrite(mutex_, analyticsDisabled_, disabled);
}
bool TelemetryManagerConfiguration::reservedParameterWarningsEnabled() const {
    return guardedRead(mutex_, reservedParameterWarningsEnabled_);
}
void TelemetryManagerConfiguration::setReservedParameterWarningsEnabled(bool enabled) {
    guardedWrite(mutex_, reservedParameterWarningsEnabled_, enabled);
}
bool TelemetryManagerConfiguration::sessionStatsEnabled() const {
    return guardedRead(mutex_, sessionStatsEnabled_);
}
void TelemetryManagerConfiguration::setSessionStatsEnabled(bool enabled) {
    guardedWrite(mutex_, sessionStatsEnabled_, enabled);
}
std::optional<LogHandler> TelemetryManagerConfiguration::logHandler() const {
    return guardedRead(mutex_, logHandler_);
}
void TelemetryManagerConfiguration::setLogHandler(std::optional<LogHandler> handler) {
    guardedWrite(mutex_, logHandler_, std::move(handler));
}
std::vector<std::shared_ptr<SignalEnricher>>
TelemetryManagerConfiguration::metadataEnrichers() const {
    return guardedRead(mutex_, metadataEnrichers_);
}
void TelemetryManagerConfiguration::setMetadataEnrichers(
    std::vector<std::shared_ptr<SignalEnricher>> enrichers) {
    guardedWrite(mutex_, metadataEnrichers_, std::move(enrichers));
}

} // namespace analytics
