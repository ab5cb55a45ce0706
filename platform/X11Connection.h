// Plumbing shared by the X11 backends that talk to the X server on a
// connection of their own, independently of Qt's platform: the connection
// with its screen's root window, kept open and opened again after the server
// went away, batches of requests whose replies are collected within a
// deadline, and a guard that keeps a write to a closed X socket from ending
// the process.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <csignal>
#include <xcb/xcb.h>

class QObject;
class QSocketNotifier;

namespace platform::x11 {

// Keeps a write to a closed X socket from raising SIGPIPE, which would end
// the process: the signal is blocked while requests go out and a SIGPIPE
// raised meanwhile is taken off the thread's pending set.
class SigpipeGuard {
public:
    SigpipeGuard();
    ~SigpipeGuard();
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t saved_;
    bool wasPending_ = false;
};

// The replies to a batch of requests, collected without blocking past a deadline.
class Batch {
public:
    explicit Batch(xcb_connection_t* connection)
        : connection_(connection) {}
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // Adds a request by its sequence number; returns its index for reply().
    size_t add(unsigned sequence);

    // Collects every reply; false when the deadline passed or the connection broke.
    bool wait(const QDeadlineTimer& deadline);

    // Null for a request the server refused.
    template <typename Reply> Reply* reply(size_t index) const {
        return static_cast<Reply*>(replies_[index]);
    }

private:
    xcb_connection_t* connection_;
    std::vector<unsigned> sequences_;
    std::vector<void*> replies_;
    size_t collected_ = 0;
};

// The values of a 32-bit property reply (atoms, windows, cardinals).
std::pair<const uint32_t*, int> values32(const xcb_get_property_reply_t* reply);

// A connection to an X display and the root window of its screen.
class Connection {
public:
    // Connects to display ($DISPLAY when empty); null when no server answers.
    static std::unique_ptr<Connection> open(const QByteArray& display);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    xcb_connection_t* get() const { return connection_; }
    xcb_window_t root() const { return root_; }
    int screenNumber() const { return screenNumber_; }
    const QByteArray& displayName() const { return displayName_; }
    bool broken() const { return xcb_connection_has_error(connection_) != 0; }

    // Interns the names in one round trip, in their order; none when the
    // server did not answer them all by the deadline.
    std::optional<std::vector<xcb_atom_t>> internAtoms(std::span<const char* const> names,
                                                       const QDeadlineTimer& deadline) const;

private:
    Connection() = default;

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    int screenNumber_ = 0;
    QByteArray displayName_;
};

// Holds one connection: opened on first use, and again after the X server
// went away, at most once per retry interval. Not thread-safe: the owner
// serialises its calls.
class ConnectionKeeper {
public:
    ConnectionKeeper(QByteArray display, std::chrono::milliseconds retryInterval);

    // The open connection, or a new one (then opened is set); null while
    // there is none.
    Connection* get(bool* opened = nullptr);
    // The connection as it is, broken or not; null when there is none.
    Connection* current() const { return connection_.get(); }
    // Forgets the connection, as when its owner could not set it up; the
    // next one waits for the retry interval.
    void drop() { connection_.reset(); }

private:
    QByteArray display_;
    std::chrono::milliseconds retryInterval_;
    std::unique_ptr<Connection> connection_;
    QElapsedTimer sinceAttempt_;
};

// Where and how patiently a watcher of the X server talks to it.
struct WatchOptions {
    QByteArray display; // an X display name; $DISPLAY when empty
    std::chrono::milliseconds timeout{200};
    std::chrono::milliseconds retryInterval{5000};
};

// A kept connection whose events are read from the event loop: a socket
// notifier runs the handler while the connection it watches is open, and
// goes before it.
class WatchedConnection {
public:
    WatchedConnection(QByteArray display, std::chrono::milliseconds retryInterval);
    ~WatchedConnection();
    WatchedConnection(const WatchedConnection&) = delete;
    WatchedConnection& operator=(const WatchedConnection&) = delete;

    // As ConnectionKeeper::get; a new or lost connection is watched no more.
    Connection* get(bool* opened = nullptr);
    Connection* current() const { return keeper_.current(); }
    void drop();

    // Runs handler (on context's thread) whenever the X server sent something.
    void watch(QObject* context, std::function<void()> handler);
    bool isWatching() const { return !notifier_.isNull(); }
    // A closed socket stays readable: stop once the connection broke.
    void stopWatching();

    // Reads every event that came in, asking relevant about each, and stops
    // watching once the connection broke. True when an event was relevant or
    // the connection broke; false also while nothing is watched.
    bool readEvents(const std::function<bool(const xcb_generic_event_t& event)>& relevant);

private:
    ConnectionKeeper keeper_;
    QPointer<QSocketNotifier> notifier_;
};

} // namespace platform::x11
