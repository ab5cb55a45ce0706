#include "platform/X11Connection.h"

#include "platform/Logging.h"

#include <QSocketNotifier>

#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <pthread.h>
#include <xcb/xcbext.h>

namespace platform::x11 {

SigpipeGuard::SigpipeGuard() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe, &saved_);
}

SigpipeGuard::~SigpipeGuard() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    if (!wasPending_) {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1) {
            const timespec zero{0, 0};
            sigtimedwait(&pipe, nullptr, &zero);
        }
    }
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

Batch::~Batch() {
    for (size_t i = collected_; i < sequences_.size(); ++i)
        xcb_discard_reply(connection_, sequences_[i]);
    for (void* reply : replies_)
        std::free(reply);
}

size_t Batch::add(unsigned sequence) {
    sequences_.push_back(sequence);
    replies_.push_back(nullptr);
    return sequences_.size() - 1;
}

bool Batch::wait(const QDeadlineTimer& deadline) {
    {
        SigpipeGuard guard;
        if (xcb_flush(connection_) <= 0)
            return false;
    }
    const int fd = xcb_get_file_descriptor(connection_);
    while (collected_ < sequences_.size()) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(connection_, sequences_[collected_], &reply, &error)) {
            std::free(error);
            replies_[collected_++] = reply; // null for a request the server refused
            continue;
        }
        if (xcb_connection_has_error(connection_))
            return false;
        const qint64 remaining = deadline.remainingTime();
        if (remaining == 0)
            return false;
        pollfd ready{fd, POLLIN, 0};
        ::poll(&ready, 1, int(remaining < 0 ? 1000 : remaining));
    }
    return !xcb_connection_has_error(connection_);
}

std::pair<const uint32_t*, int> values32(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 32)
        return {nullptr, 0};
    return {static_cast<const uint32_t*>(xcb_get_property_value(reply)),
            xcb_get_property_value_length(reply) / 4};
}

std::unique_ptr<Connection> Connection::open(const QByteArray& display) {
    const QByteArray name = display.isEmpty() ? qgetenv("DISPLAY") : display;
    if (name.isEmpty())
        return nullptr;
    std::unique_ptr<Connection> connection(new Connection());
    connection->displayName_ = name;
    {
        SigpipeGuard guard;
        connection->connection_ = xcb_connect(name.constData(), &connection->screenNumber_);
    }
    if (connection->broken())
        return nullptr;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection->get()));
    for (int i = 0; i < connection->screenNumber_ && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return nullptr;
    connection->root_ = screens.data->root;
    return connection;
}

Connection::~Connection() {
    if (connection_)
        xcb_disconnect(connection_);
}

std::optional<std::vector<xcb_atom_t>>
Connection::internAtoms(std::span<const char* const> names, const QDeadlineTimer& deadline) const {
    Batch batch(connection_);
    for (const char* name : names)
        batch.add(xcb_intern_atom(connection_, 0, uint16_t(std::strlen(name)), name).sequence);
    if (!batch.wait(deadline))
        return std::nullopt;
    std::vector<xcb_atom_t> atoms;
    atoms.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const auto* reply = batch.reply<xcb_intern_atom_reply_t>(i);
        if (!reply)
            return std::nullopt;
        atoms.push_back(reply->atom);
    }
    return atoms;
}

ConnectionKeeper::ConnectionKeeper(QByteArray display, std::chrono::milliseconds retryInterval)
    : display_(std::move(display))
    , retryInterval_(retryInterval) {
}

Connection* ConnectionKeeper::get(bool* opened) {
    if (opened)
        *opened = false;
    if (connection_ && !connection_->broken())
        return connection_.get();
    if (connection_) {
        qCInfo(lcPlatform) << "The X server went away";
        connection_.reset();
    }
    if (sinceAttempt_.isValid() && sinceAttempt_.elapsed() < retryInterval_.count())
        return nullptr;
    sinceAttempt_.start();
    connection_ = Connection::open(display_);
    if (connection_ && opened)
        *opened = true;
    return connection_.get();
}

WatchedConnection::WatchedConnection(QByteArray display, std::chrono::milliseconds retryInterval)
    : keeper_(std::move(display), retryInterval) {
}

WatchedConnection::~WatchedConnection() {
    stopWatching(); // before the connection and its socket go
}

Connection* WatchedConnection::get(bool* opened) {
    bool fresh = false;
    Connection* x = keeper_.get(&fresh);
    if (!x || fresh)
        stopWatching();
    if (opened)
        *opened = fresh;
    return x;
}

void WatchedConnection::drop() {
    stopWatching();
    keeper_.drop();
}

void WatchedConnection::watch(QObject* context, std::function<void()> handler) {
    stopWatching();
    Connection* x = keeper_.current();
    if (!x)
        return;
    notifier_ =
        new QSocketNotifier(xcb_get_file_descriptor(x->get()), QSocketNotifier::Read, context);
    QObject::connect(notifier_, &QSocketNotifier::activated, context, std::move(handler));
}

void WatchedConnection::stopWatching() {
    delete notifier_.data();
}

bool WatchedConnection::readEvents(
    const std::function<bool(const xcb_generic_event_t& event)>& relevant) {
    Connection* x = current();
    if (!x || !isWatching())
        return false;
    bool any = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(x->get())) {
        any |= relevant(*event);
        std::free(event);
    }
    if (x->broken()) {
        stopWatching();
        any = true;
    }
    return any;
}

} // namespace platform::x11
