// The per-installation session statistics as the rest of the client sees them:
// the hook that starts a session when the session identifier changes, and the
// retention values every default payload reports. The shared keeper is made on
// first use (as the payload's first read does): a SessionManager unless a
// factory says otherwise.
//
// A keeper implements this interface and is made the shared one with
// setFactory or setShared. Every member is called on the main thread.
#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

namespace analytics {

class SessionStatistics {
public:
    virtual ~SessionStatistics() = default;

    // Begins a new session (the configuration's session identifier changed).
    virtual void startNewSession() = 0;
    // Average length of the stored sessions before the newest, in seconds; -1 with none.
    virtual qint64 averageSessionSeconds() const = 0;
    // Length of the second newest stored session; absent with fewer than two.
    virtual std::optional<qint64> previousSessionSeconds() const = 0;
    // Number of sessions stored for the last 90 days.
    virtual qint64 recentSessionsCount() const = 0;

    // The shared keeper, made by the factory on first use.
    static std::shared_ptr<SessionStatistics> shared();
    // Replaces the shared keeper; null drops it, so the next use asks the factory again.
    static void setShared(std::shared_ptr<SessionStatistics> statistics);
    // The factory of the shared keeper; an empty function restores the one that
    // makes a SessionManager. The factory must not call shared().
    static void setFactory(std::function<std::shared_ptr<SessionStatistics>()> factory);
};

// The keeper of an installation without session statistics.
class NoSessionStatistics final : public SessionStatistics {
public:
    void startNewSession() override {}
    qint64 averageSessionSeconds() const override { return -1; }
    std::optional<qint64> previousSessionSeconds() const override { return std::nullopt; }
    qint64 recentSessionsCount() const override { return 0; }
};

} // namespace analytics
