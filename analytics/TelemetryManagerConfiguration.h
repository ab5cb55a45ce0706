// The analytics client's configuration: app identifier, service address,
// namespace and salt (fixed at construction) and the settings callers may
// change at any time. One instance is shared by reference between the manager,
// the signal manager and every signal call, so a change made through any of
// them is seen by all; every field is guarded, so it may be read and written
// from any thread.
#pragma once

#include "analytics/LogHandler.h"
#include "analytics/SignalParameters.h"

#include <QMutex>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace analytics {

class SignalTransport;

// The analytics service address used when the configuration names none.
inline constexpr const char* kDefaultServiceBaseURL = "https://api.signalharbor.com";
// Environment variable that points the client at another service address
// (for a local collector); read when a configuration is made without one.
inline constexpr const char* kServiceURLEnvironmentVariable = "VEILSTONE_ANALYTICS_URL";

// Adds values to the payload of every signal, after the defaults and before
// the call's own parameters. Called off the caller's thread.
class SignalEnricher {
public:
    virtual ~SignalEnricher() = default;
    virtual SignalParameters enrichedParameters(const QString& signalName,
                                                const std::optional<QString>& customUserID,
                                                std::optional<double> floatValue) = 0;
};

class TelemetryManagerConfiguration {
public:
    explicit TelemetryManagerConfiguration(const QString& appID,
                                           const std::optional<QString>& salt = std::nullopt,
                                           const std::optional<QUrl>& baseURL = std::nullopt,
                                           const std::optional<QString>& namespace_ = std::nullopt);

    // The address a configuration without a base URL uses: the variable named
    // by kServiceURLEnvironmentVariable when it holds an absolute URL, else
    // kDefaultServiceBaseURL.
    static QUrl defaultServiceBaseURL();

    // Fixed at construction.
    const QString& telemetryAppID() const { return telemetryAppID_; }
    const QUrl& apiBaseURL() const { return apiBaseURL_; }
    const std::optional<QString>& namespace_() const { return namespace__; }
    const QString& salt() const { return salt_; }

    std::optional<QString> defaultUser() const;
    void setDefaultUser(const std::optional<QString>& user);
    std::optional<QString> defaultSignalPrefix() const;
    void setDefaultSignalPrefix(const std::optional<QString>& prefix);
    std::optional<QString> defaultParameterPrefix() const;
    void setDefaultParameterPrefix(const std::optional<QString>& prefix);

    // Called for every signal, from any thread.
    using DefaultParameters = std::function<SignalParameters()>;
    DefaultParameters defaultParameters() const;
    void setDefaultParameters(DefaultParameters provider);

    bool sendNewSessionBeganSignal() const;
    void setSendNewSessionBeganSignal(bool send);

    QUuid sessionID() const;
    // Stores the identifier, then starts a new statistics session when
    // sessionStatsEnabled, then sends "SignalHarbor.Session.started" when
    // sendNewSessionBeganSignal (both read at the moment of the call).
    void setSessionID(const QUuid& sessionID);
    // The standard 36-character upper-case text of sessionID.
    QString sessionIDText() const;

    // The transport that posts batches; null means the client's own HTTP transport.
    std::shared_ptr<SignalTransport> urlSession() const;
    void setUrlSession(std::shared_ptr<SignalTransport> transport);

    // Stored and offered to callers; nothing in the client depends on them.
    bool sendSignalsInDebugConfiguration() const;
    void setSendSignalsInDebugConfiguration(bool send);
    bool telemetryAllowDebugBuilds() const { return sendSignalsInDebugConfiguration(); }
    void setTelemetryAllowDebugBuilds(bool allow) { setSendSignalsInDebugConfiguration(allow); }
    bool showDebugLogs() const;
    void setShowDebugLogs(bool show);

    // Marks every record as a test record. False unless set.
    bool testMode() const;
    void setTestMode(bool testMode);
    // True when set, else when the environment has XCODE_RUNNING_FOR_PREVIEWS=1
    // (read on every call). In preview mode every signal is dropped.
    bool swiftUIPreviewMode() const;
    void setSwiftUIPreviewMode(bool previewMode);

    bool analyticsDisabled() const;
    void setAnalyticsDisabled(bool disabled);
    bool reservedParameterWarningsEnabled() const;
    void setReservedParameterWarningsEnabled(bool enabled);
    bool sessionStatsEnabled() const;
    void setSessionStatsEnabled(bool enabled);

    // Absent: the client writes no diagnostics.
    std::optional<LogHandler> logHandler() const;
    void setLogHandler(std::optional<LogHandler> handler);

    std::vector<std::shared_ptr<SignalEnricher>> metadataEnrichers() const;
    void setMetadataEnrichers(std::vector<std::shared_ptr<SignalEnricher>> enrichers);

private:
    const QString telemetryAppID_;
    const QUrl apiBaseURL_;
    const std::optional<QString> namespace__;
    const QString salt_;

    mutable QMutex mutex_;
    std::optional<QString> defaultUser_;
    std::optional<QString> defaultSignalPrefix_;
    std::optional<QString> defaultParameterPrefix_;
    DefaultParameters defaultParameters_;
    bool sendNewSessionBeganSignal_ = true;
    QUuid sessionID_;
    std::shared_ptr<SignalTransport> urlSession_;
    bool sendSignalsInDebugConfiguration_ = false;
    std::optional<bool> testMode_;
    std::optional<bool> swiftUIPreviewMode_;
    bool analyticsDisabled_ = false;
    bool reservedParameterWarningsEnabled_ = true;
    bool sessionStatsEnabled_ = true;
    bool showDebugLogs_ = false;
    std::optional<LogHandler> logHandler_;
    std::vector<std::shared_ptr<SignalEnricher>> metadataEnrichers_;
};

// True when the environment has XCODE_RUNNING_FOR_PREVIEWS with the value "1".
bool previewEnvironment();

} // namespace analytics
