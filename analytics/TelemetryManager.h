// The single analytics manager: it owns the configuration, the signal manager
// that caches and posts signals, and the times of the last immediate sync and
// of the last move to the background. SignalHarbor::initialize stores one;
// every signal goes through the stored one.
#pragma once

#include "analytics/SignalManager.h"
#include "analytics/SignalParameters.h"
#include "analytics/TelemetryManagerConfiguration.h"

#include <QDateTime>
#include <QMutex>

#include <memory>
#include <optional>

namespace analytics {

class TelemetryManager {
public:
    // Makes the signal manager (or takes the given one) and, half a second
    // later on the main thread, gives the stored manager's configuration a new
    // session identifier (starting a session and sending "SignalHarbor.Session.started").
    explicit TelemetryManager(std::shared_ptr<TelemetryManagerConfiguration> configuration,
                              std::shared_ptr<SignalManageable> signalManager = nullptr);

    // The stored manager. Without one: in preview mode (XCODE_RUNNING_FOR_PREVIEWS=1)
    // an unconfigured manager is made and stored; otherwise null, and callers
    // drop what they were asked to do (a manager made on the fly would take
    // over the cache file and lose what it held).
    static std::shared_ptr<TelemetryManager> shared();
    // The stored manager, never making one.
    static std::shared_ptr<TelemetryManager> stored();
    static bool isInitialized();
    // Makes a manager with the configuration and stores it, replacing any other.
    static void initialize(std::shared_ptr<TelemetryManagerConfiguration> configuration);
    static void terminate();
    // Stores the given manager (null clears), for tests that bring their own signal manager.
    static void setSharedForTesting(std::shared_ptr<TelemetryManager> manager);

    std::shared_ptr<TelemetryManagerConfiguration> configuration() const;
    std::shared_ptr<SignalManageable> signalManager() const { return signalManager_; }

    QDateTime lastTimeImmediateSyncRequested() const;
    void setLastTimeImmediateSyncRequested(const QDateTime& moment);
    QDateTime lastDateAppEnteredBackground() const;
    void setLastDateAppEnteredBackground(const QDateTime& moment);

    // Forward to SignalHarbor::signal.
    static void send(const QString& name, const SignalParameters& parameters = {});
    static void send(const QString& name, const std::optional<QString>& customUserID,
                     std::optional<double> floatValue, const SignalParameters& parameters = {});

    // The same as the SignalHarbor operations of these names.
    static void updateDefaultUser(const std::optional<QString>& user);
    static void generateNewSession();
    static void requestImmediateSync();

    // Background and foreground hooks: more than 300 s in the background start
    // a new session. Nothing on this desktop calls them.
    void didEnterBackground();
    void willEnterForeground();

    // The default user identifier hashed with the configured salt.
    QString hashedDefaultUser() const;

private:
    mutable QMutex mutex_;
    std::shared_ptr<SignalManageable> signalManager_;
    const std::shared_ptr<TelemetryManagerConfiguration> configuration_;
    QDateTime lastTimeImmediateSyncRequested_;
    QDateTime lastDateAppEnteredBackground_;
};

} // namespace analytics
