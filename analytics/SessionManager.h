// The per-installation usage statistics: how long the agent is active in each
// session, the sessions of the last 90 days, how many sessions aged out of that
// window, the date of the first session and the calendar days of use. It sends
// the first-install signal and feeds the retention values of every default
// payload. Everything is kept in the analytics defaults suite; without a suite
// reads give their defaults and writes are skipped.
//
// The shared keeper of SessionStatistics is one of these, made on first use.
// Its state lives on the main thread: startNewSession may be called from any
// thread and runs there; the 1-second duration timer and the activity
// observers run there too.
#pragma once

#include "analytics/SessionStatistics.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QTimer;

namespace platform {
class UserDefaults;
}

namespace analytics {

// One remembered session.
struct StoredSession {
    // Seconds since 1970-01-01 00:00:00 UTC.
    double startedAt = 0;
    // Active time in whole seconds.
    qint64 durationInSeconds = 0;

    bool operator==(const StoredSession&) const = default;
};

// Keys of the analytics defaults suite owned by the statistics.
inline constexpr const char* kRecentSessionsKey = "recentSessions";
inline constexpr const char* kDeletedSessionsCountKey = "deletedSessionsCount";
inline constexpr const char* kFirstSessionDateKey = "firstSessionDate";
inline constexpr const char* kDistinctDaysUsedKey = "distinctDaysUsed";

class SessionManager final : public QObject, public SessionStatistics {
    Q_OBJECT
public:
    // Loads the stored sessions and drops those that started 90 days ago or
    // earlier (adding their number to the deleted count), records today as a
    // day of use and starts observing the application's activity.
    SessionManager();
    ~SessionManager() override;

    // Begins a new session: the first-install signal when no session is
    // stored, then a fresh duration measured by the 1-second timer. The
    // previous session's entry simply stops growing.
    void startNewSession() override;

    // n stored sessions: -1 for none, the one duration for one, else the
    // average of all but the newest (truncated).
    qint64 averageSessionSeconds() const override;
    // The second newest session's duration; absent with fewer than two.
    std::optional<qint64> previousSessionSeconds() const override;
    qint64 recentSessionsCount() const override;

    QList<StoredSession> recentSessions() const;
    // Whether the duration timer is running.
    bool isMeasuring() const;

    // Adds the time since the last update to the running session and stores
    // its whole seconds once it reaches one second. The timer's action.
    void updateSessionDuration();

    // The stored form: a JSON array of {"st": whole seconds since 1970, "dn": seconds}.
    static QByteArray encodeSessions(const QList<StoredSession>& sessions);
    // Absent when the bytes are not such an array or any member is missing or mistyped.
    static std::optional<QList<StoredSession>> decodeSessions(const QByteArray& bytes);
    // A moment's calendar day in the local time zone, yyyy-MM-dd.
    static QString dayString(const QDateTime& moment);

private:
    void beginSession();
    void stopSessionTimer();
    void persistCurrentSessionIfNeeded();
    void updateDistinctDaysUsed();
    void handleDidEnterBackgroundNotification();
    void handleWillEnterForegroundNotification();

    mutable QMutex mutex_;
    QList<StoredSession> recentSessions_;
    // Absent until the first session starts.
    std::optional<double> currentSessionStartedAt_;
    double currentSessionDuration_ = 0;
    std::optional<double> sessionDurationLastUpdatedAt_;
    QTimer* sessionDurationUpdater_ = nullptr;
    // The suite the running session's entry was stored in, kept for the
    // rewrites of its growing duration while the suite's name stays.
    struct RunningSuite {
        std::shared_ptr<platform::UserDefaults> suite;
        QString name;
        quint64 generation = 0;
    };
    RunningSuite runningSuite_;
};

} // namespace analytics
