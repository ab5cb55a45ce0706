// The running duration measurements behind SignalHarbor's duration signals:
// one per signal name, from its start until it is stopped or cancelled. By
// default the time while the application is inactive is left out: when the
// application becomes active again, each such measurement's start moves later
// by the inactive time that fell after it began. Callable from any thread.
#pragma once

#include "analytics/SignalParameters.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QObject>

#include <optional>

namespace analytics {

class DurationSignalTracker final : public QObject {
    Q_OBJECT
public:
    struct CachedData {
        QDateTime startTime;
        SignalParameters parameters;
        bool includeBackgroundTime = false;
    };
    struct Measurement {
        double duration = 0; // seconds
        SignalParameters parameters;
    };

    // The one tracker, made on first use; it sees the application's activity
    // only from then on.
    static DurationSignalTracker& shared();

    // Follows the shared application activity.
    DurationSignalTracker();

    // Starts (or restarts) the measurement under name.
    void startTracking(const QString& name, const SignalParameters& parameters,
                       bool includeBackgroundTime);
    // Ends the measurement under name: its seconds and start parameters; absent when none runs.
    std::optional<Measurement> stopTracking(const QString& name);

    // Stops the measurement under name and sends its signal through
    // internalSignal: "SignalHarbor.Signal.durationInSeconds", then the start
    // parameters, then these (later ones win on equal keys).
    void stopAndSend(const QString& name, const SignalParameters& parameters,
                     std::optional<double> floatValue, const std::optional<QString>& customUserID);

    // Seconds cut to whole milliseconds, as sent: "5.0", "12.345".
    static QString durationText(double seconds);

    void handleDidEnterBackgroundNotification();
    void handleWillEnterForegroundNotification();

private:
    QMutex mutex_;
    QHash<QString, CachedData> startedSignals_;
    std::optional<QDateTime> lastEnteredBackground_;
};

} // namespace analytics
