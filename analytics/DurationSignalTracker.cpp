#include "analytics/DurationSignalTracker.h"

#include "analytics/ApplicationActivity.h"
#include "analytics/Clock.h"
#include "analytics/DefaultSignalPayload.h"
#include "analytics/SignalHarbor.h"

#include <algorithm>
#include <cmath>

namespace analytics {

DurationSignalTracker& DurationSignalTracker::shared() {
    // Kept for the life of the process, like its observers.
    static DurationSignalTracker* const tracker = new DurationSignalTracker;
    return *tracker;
}

DurationSignalTracker::DurationSignalTracker() {
    ApplicationActivity::observe(this, &DurationSignalTracker::handleDidEnterBackgroundNotification,
                                 &DurationSignalTracker::handleWillEnterForegroundNotification);
}

void DurationSignalTracker::startTracking(const QString& name, const SignalParameters& parameters,
                                          bool includeBackgroundTime) {
    QMutexLocker lock(&mutex_);
    startedSignals_.insert(name, {clock::now(), parameters, includeBackgroundTime});
}

std::optional<DurationSignalTracker::Measurement>
DurationSignalTracker::stopTracking(const QString& name) {
    QMutexLocker lock(&mutex_);
    const auto found = startedSignals_.constFind(name);
    if (found == startedSignals_.constEnd())
        return std::nullopt;
    const CachedData data = found.value();
    startedSignals_.erase(found);
    return Measurement{double(data.startTime.msecsTo(clock::now())) / 1000.0, data.parameters};
}

void DurationSignalTracker::stopAndSend(const QString& name, const SignalParameters& parameters,
                                        std::optional<double> floatValue,
                                        const std::optional<QString>& customUserID) {
    const std::optional<Measurement> measurement = stopTracking(name);
    if (!measurement)
        return;
    SignalParameters all{{QStringLiteral("SignalHarbor.Signal.durationInSeconds"),
                          durationText(measurement->duration)}};
    all.insert(measurement->parameters);
    all.insert(parameters);
    SignalHarbor::internalSignal(name, all, floatValue, customUserID);
}

QString DurationSignalTracker::durationText(double seconds) {
    double milliseconds = std::floor(seconds * 1000);
    // The product can land just under a whole millisecond that seconds reaches
    // (1.005 s * 1000 gives 1004.99...); such a millisecond counts.
    if ((milliseconds + 1) / 1000 <= seconds)
        milliseconds += 1;
    return DefaultSignalPayload::decimalText(milliseconds / 1000);
}

void DurationSignalTracker::handleDidEnterBackgroundNotification() {
    QMutexLocker lock(&mutex_);
    lastEnteredBackground_ = clock::now();
}

void DurationSignalTracker::handleWillEnterForegroundNotification() {
    QMutexLocker lock(&mutex_);
    if (!lastEnteredBackground_)
        return;
    const QDateTime now = clock::now();
    for (CachedData& data : startedSignals_) {
        if (data.includeBackgroundTime)
            continue;
        // Only the inactive time after the measurement began is left out, so a
        // measurement started while inactive never goes negative.
        const QDateTime inactiveFrom = std::max(*lastEnteredBackground_, data.startTime);
        data.startTime = data.startTime.addMSecs(std::max<qint64>(0, inactiveFrom.msecsTo(now)));
    }
    lastEnteredBackground_.reset();
}

void SignalHarbor::startDurationSignal(const QString& name, const SignalParameters& parameters,
                                       bool includeBackgroundTime) {
    DurationSignalTracker::shared().startTracking(name, parameters, includeBackgroundTime);
}

void SignalHarbor::cancelDurationSignal(const QString& name) {
    DurationSignalTracker::shared().stopTracking(name);
}

void SignalHarbor::stopAndSendDurationSignal(const QString& name,
                                             const SignalParameters& parameters,
                                             std::optional<double> floatValue,
                                             const std::optional<QString>& customUserID) {
    DurationSignalTracker::shared().stopAndSend(name, parameters, floatValue, customUserID);
}

} // namespace analytics
