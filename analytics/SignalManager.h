// Turns accepted signals into records and delivers them. Each signal's record
// is built on the main thread (the default payload reads the screen and the
// session statistics there) and queued in the signal cache; every 10 seconds,
// on the manager's own sender thread, up to 100 of the oldest records are
// posted in one request to the analytics service, and a batch that fails goes
// back into the cache. Pending records are written to the cache file when the
// application quits and when the manager goes away, and read back by the next
// manager.
#pragma once

#include "analytics/SignalParameters.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace analytics {

class TelemetryManagerConfiguration;

// What the manager needs of its signal manager.
class SignalManageable {
public:
    virtual ~SignalManageable() = default;
    // Returns at once; the record is built and cached later.
    virtual void processSignal(const QString& name, const SignalParameters& parameters,
                               std::optional<double> floatValue,
                               const std::optional<QString>& customUserID,
                               std::shared_ptr<TelemetryManagerConfiguration> configuration) = 0;
    // One sending attempt; callable from any thread.
    virtual void attemptToSendNextBatchOfCachedSignals() = 0;
    // The configured default user, else the stored one, else a new one (stored).
    virtual QString defaultUserIdentifier() const = 0;
};

// Why a response did not count as delivered.
struct TelemetryError {
    enum class Kind {
        invalidStatusCode,
        unauthorised,
        forbidden,
        payloadTooLarge,
        invalidEndpointUrl
    };
    Kind kind = Kind::invalidStatusCode;
    int statusCode = 0;

    // None for 200 to 299; 0 stands for a response that is not an HTTP response.
    static std::optional<TelemetryError> statusCodeError(int statusCode);
    // "Invalid status code 500", "Unauthorized (401)", ...
    QString localizedDescription() const;
    // The case as logged: "unauthorised", "invalidStatusCode(statusCode: 500)", ...
    QString rendering() const;
};

class SignalManager final : public SignalManageable {
public:
    // Loads the cache file, hooks the application's quit, starts the sender
    // thread with its 10-second timer and makes a first attempt at once.
    explicit SignalManager(std::shared_ptr<TelemetryManagerConfiguration> configuration);
    // Gives the batches in flight up to 4 s for their answers, stops the
    // sender thread (open requests are given up and their records kept; at
    // most 3 s are waited for it to end), writes whatever is still pending to
    // the cache file, then releases everything.
    ~SignalManager() override;

    void processSignal(const QString& name, const SignalParameters& parameters,
                       std::optional<double> floatValue, const std::optional<QString>& customUserID,
                       std::shared_ptr<TelemetryManagerConfiguration> configuration) override;
    void attemptToSendNextBatchOfCachedSignals() override;
    QString defaultUserIdentifier() const override;

    // The application is quitting: no new batch leaves; builds the records of
    // signals still waiting for the main thread; waits up to 4 s for the
    // answers to the batches in flight; then writes every record not taken by
    // the service (also those still in flight) to the cache file and gives up
    // the open requests.
    void appWillTerminate();

    // Records waiting in the cache (not in flight).
    int cachedSignalCount() const;
    // Records waiting to be sent, in the cache or in flight.
    int pendingSignalCount() const;

    // The base URL followed by "v2/", or by "v2/namespace/<namespace>/" for a
    // non-empty namespace (one path segment); a "/" is put in between unless
    // the base ends with one. Absent when no absolute URL results.
    static std::optional<QUrl> getServiceUrl(const QUrl& baseURL,
                                             const std::optional<QString>& namespace_);

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace analytics
