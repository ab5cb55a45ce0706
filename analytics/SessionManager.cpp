#include "analytics/SessionManager.h"

#include "analytics/ApplicationActivity.h"
#include "analytics/Clock.h"
#include "analytics/SignalHarbor.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace analytics {
namespace {

constexpr double kRecentWindowSeconds = 7'776'000; // 90 days
constexpr std::chrono::milliseconds kDurationTick{1000};

const QString kStartedAtMember = QStringLiteral("st");
const QString kDurationMember = QStringLiteral("dn");

QString key(const char* name) {
    return QString::fromLatin1(name);
}

double secondsSince1970(const QDateTime& moment) {
    return double(moment.toMSecsSinceEpoch()) / 1000.0;
}

double nowSeconds() {
    return secondsSince1970(clock::now());
}

} // namespace

SessionManager::SessionManager() {
    sessionDurationUpdater_ = new QTimer(this);
    sessionDurationUpdater_->setInterval(kDurationTick);
    // On whole seconds, where the agent's other slow timers fire too: the
    // duration is measured by the clock, not counted in ticks.
    sessionDurationUpdater_->setTimerType(Qt::VeryCoarseTimer);
    connect(sessionDurationUpdater_, &QTimer::timeout, this,
            &SessionManager::updateSessionDuration);

    const std::shared_ptr<platform::UserDefaults> suite = SignalHarbor::customDefaults();
    const QByteArray stored =
        suite ? suite->object(key(kRecentSessionsKey)).toByteArray() : QByteArray();
    if (std::optional<QList<StoredSession>> sessions = decodeSessions(stored)) {
        const double cutoff = nowSeconds() - kRecentWindowSeconds;
        QList<StoredSession> kept;
        for (const StoredSession& session : *sessions)
            if (session.startedAt > cutoff)
                kept.append(session);
        const qint64 removed = sessions->size() - kept.size();
        recentSessions_ = kept;
        if (suite) {
            const qint64 deleted =
                suite->object(key(kDeletedSessionsCountKey)).toLongLong() + removed;
            // The shortened list goes with the count: counted sessions are
            // never left in the stored list to be counted again at the next
            // start (when this run stores no duration of its own).
            if (removed > 0)
                suite->setValues({{key(kRecentSessionsKey), encodeSessions(kept)},
                                  {key(kDeletedSessionsCountKey), deleted}});
            else
                suite->setValue(key(kDeletedSessionsCountKey), deleted);
        }
    }
    updateDistinctDaysUsed();

    ApplicationActivity::observe(this, &SessionManager::handleDidEnterBackgroundNotification,
                                 &SessionManager::handleWillEnterForegroundNotification);
}

SessionManager::~SessionManager() = default;

void SessionManager::startNewSession() {
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, &SessionManager::beginSession, Qt::QueuedConnection);
        return;
    }
    beginSession();
}

void SessionManager::beginSession() {
    stopSessionTimer();
    bool firstSession = false;
    {
        QMutexLocker lock(&mutex_);
        firstSession = recentSessions_.isEmpty();
    }
    if (firstSession) {
        const QString date = dayString(clock::now());
        if (const auto suite = SignalHarbor::customDefaults())
            suite->setValue(key(kFirstSessionDateKey), date);
        SignalHarbor::internalSignal(
            QStringLiteral("SignalHarbor.Acquisition.newInstallDetected"),
            {{QStringLiteral("SignalHarbor.Acquisition.firstSessionDate"), date}});
    }
    {
        QMutexLocker lock(&mutex_);
        currentSessionStartedAt_ = nowSeconds();
        currentSessionDuration_ = 0;
    }
    updateSessionDuration();
    sessionDurationUpdater_->start();
}

void SessionManager::stopSessionTimer() {
    sessionDurationUpdater_->stop();
    QMutexLocker lock(&mutex_);
    sessionDurationLastUpdatedAt_.reset();
}

void SessionManager::updateSessionDuration() {
    {
        QMutexLocker lock(&mutex_);
        const double now = nowSeconds();
        if (sessionDurationLastUpdatedAt_)
            currentSessionDuration_ += now - *sessionDurationLastUpdatedAt_;
        sessionDurationLastUpdatedAt_ = now;
    }
    persistCurrentSessionIfNeeded();
}

void SessionManager::persistCurrentSessionIfNeeded() {
    QList<StoredSession> snapshot;
    bool newEntry = false;
    {
        QMutexLocker lock(&mutex_);
        // Before the first session there is nothing to store.
        if (!currentSessionStartedAt_ || !(currentSessionDuration_ >= 1.0))
            return;
        const qint64 duration = qint64(std::trunc(currentSessionDuration_));
        auto entry = std::find_if(recentSessions_.rbegin(), recentSessions_.rend(),
                                  [&](const StoredSession& session) {
                                      return session.startedAt == *currentSessionStartedAt_;
                                  });
        newEntry = entry == recentSessions_.rend();
        if (newEntry)
            recentSessions_.append({*currentSessionStartedAt_, duration});
        else
            entry->durationInSeconds = duration;
        snapshot = recentSessions_;
    }
    // A new entry changes the session count and is stored at once. The
    // running entry's growing duration is written lazily: a crash loses at
    // most the suite's deferred-write delay of it. Those rewrites, one a
    // second, go to the suite the entry went to while its name stays (the
    // suite is not looked for anew at each tick).
    if (newEntry) {
        runningSuite_ = {};
        const auto suite = SignalHarbor::customDefaults();
        if (!suite)
            return;
        suite->setValue(key(kRecentSessionsKey), encodeSessions(snapshot));
        if (std::optional<QString> name = SignalHarbor::customDefaultsSuiteName())
            runningSuite_ = {suite, *name, SignalHarbor::customDefaultsGeneration()};
        return;
    }
    const quint64 generation = SignalHarbor::customDefaultsGeneration();
    const std::optional<QString> name = SignalHarbor::customDefaultsSuiteName();
    if (!runningSuite_.suite || name != runningSuite_.name ||
        generation != runningSuite_.generation) {
        runningSuite_ = {};
        const auto suite = SignalHarbor::customDefaults();
        if (!suite)
            return;
        runningSuite_ = {suite, name.value_or(QString()), generation};
    }
    runningSuite_.suite->setValueDeferred(key(kRecentSessionsKey), encodeSessions(snapshot));
}

void SessionManager::updateDistinctDaysUsed() {
    const auto suite = SignalHarbor::customDefaults();
    if (!suite)
        return;
    const QString today = dayString(clock::now());
    QStringList days = suite->object(key(kDistinctDaysUsedKey)).toStringList();
    // Only the last entry is compared: a day seen earlier but not last comes again.
    if (!days.isEmpty() && days.last() == today)
        return;
    days.append(today);
    suite->setValue(key(kDistinctDaysUsedKey), days);
}

void SessionManager::handleDidEnterBackgroundNotification() {
    updateSessionDuration();
    stopSessionTimer();
}

void SessionManager::handleWillEnterForegroundNotification() {
    {
        // Before the first session nothing is measured.
        QMutexLocker lock(&mutex_);
        if (!currentSessionStartedAt_)
            return;
    }
    updateSessionDuration();
    // One timer at most: a running one starts over.
    sessionDurationUpdater_->start();
}

qint64 SessionManager::averageSessionSeconds() const {
    QMutexLocker lock(&mutex_);
    const qsizetype n = recentSessions_.size();
    if (n == 0)
        return -1;
    if (n == 1)
        return recentSessions_.first().durationInSeconds;
    qint64 sum = 0;
    for (qsizetype i = 0; i < n - 1; ++i)
        sum += recentSessions_[i].durationInSeconds;
    return sum / qint64(n - 1);
}

std::optional<qint64> SessionManager::previousSessionSeconds() const {
    QMutexLocker lock(&mutex_);
    if (recentSessions_.size() < 2)
        return std::nullopt;
    return recentSessions_[recentSessions_.size() - 2].durationInSeconds;
}

qint64 SessionManager::recentSessionsCount() const {
    QMutexLocker lock(&mutex_);
    return recentSessions_.size();
}

QList<StoredSession> SessionManager::recentSessions() const {
    QMutexLocker lock(&mutex_);
    return recentSessions_;
}

bool SessionManager::isMeasuring() const {
    return sessionDurationUpdater_->isActive();
}

QByteArray SessionManager::encodeSessions(const QList<StoredSession>& sessions) {
    // The toolkit's compact JSON of these records, members in name order
    // (kDurationMember, kStartedAtMember), written directly: the list is
    // encoded again at every tick.
    QByteArray bytes;
    bytes.reserve(2 + sessions.size() * 32);
    bytes += '[';
    for (const StoredSession& session : sessions) {
        if (bytes.size() > 1)
            bytes += ',';
        bytes += "{\"dn\":";
        bytes += QByteArray::number(session.durationInSeconds);
        bytes += ",\"st\":";
        bytes += QByteArray::number(qint64(std::trunc(session.startedAt)));
        bytes += '}';
    }
    bytes += ']';
    return bytes;
}

std::optional<QList<StoredSession>> SessionManager::decodeSessions(const QByteArray& bytes) {
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isArray())
        return std::nullopt;
    QList<StoredSession> sessions;
    for (const QJsonValue& value : document.array()) {
        const QJsonObject object = value.toObject();
        const QJsonValue startedAt = object.value(kStartedAtMember);
        const QJsonValue duration = object.value(kDurationMember);
        if (!value.isObject() || !startedAt.isDouble() || !duration.isDouble())
            return std::nullopt;
        const double seconds = duration.toDouble();
        if (seconds != std::trunc(seconds))
            return std::nullopt;
        sessions.append({startedAt.toDouble(), duration.toInteger()});
    }
    return sessions;
}

QString SessionManager::dayString(const QDateTime& moment) {
    return moment.toLocalTime().date().toString(Qt::ISODate);
}

} // namespace analytics
