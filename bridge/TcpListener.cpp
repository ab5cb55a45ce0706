#include "bridge/TcpListener.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// How long accepting pauses when it ran out of descriptors.
constexpr auto kRetryDelay = 500ms;

// Connections the system holds for the listener until it accepts them, as
// many as Qt's own listeners let wait. A longer queue would not shorten an
// editor's wait under a flood of connections: it would let the flood run
// unchecked, and the editor's connection would wait behind all of it.
constexpr int kQueueLength = 50;

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// What a failure to make, bind or start the socket means to its owner.
QAbstractSocket::SocketError listenError(int error) {
    switch (error) {
    case EADDRINUSE:
        return QAbstractSocket::AddressInUseError;
    case EADDRNOTAVAIL:
        return QAbstractSocket::SocketAddressNotAvailableError;
    case EACCES:
    case EPERM:
        return QAbstractSocket::SocketAccessError;
    case EAFNOSUPPORT:
    case EPROTONOSUPPORT:
    case EINVAL:
        return QAbstractSocket::UnsupportedSocketOperationError;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return QAbstractSocket::SocketResourceError;
    default:
        return QAbstractSocket::UnknownSocketError;
    }
}

// Errors of accept() that leave nothing to accept until some resource frees up.
bool isOutOfResources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

} // namespace

TcpListener::TcpListener(QObject* parent)
    : QObject(parent) {
}

TcpListener::~TcpListener() {
    closeSocket();
}

std::optional<TcpListener::Failure> TcpListener::listen(const QHostAddress& address, quint16 port) {
    sockaddr_storage storage{};
    socklen_t size = 0;
    int family = AF_INET;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        v4.sin_addr.s_addr = htonl(address.toIPv4Address());
        size = sizeof v4;
    } else {
        family = AF_INET6;
        auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&v6.sin6_addr, bytes.c, sizeof bytes.c);
        size = sizeof v6;
    }

    socket_ = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (socket_ < 0 || ::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(socket_, reinterpret_cast<const sockaddr*>(&storage), size) != 0 ||
        ::listen(socket_, kQueueLength) != 0) {
        const int error = errno;
        closeSocket();
        return Failure{listenError(error), systemError(error)};
    }
    address_ = address;

    // Made through calls of its own: a sanitizer build checks an object's type
    // at the first call into it, which takes a descriptor, and the notifier
    // is called again just when none is left.
    notifier_ = new QSocketNotifier(QSocketNotifier::Read, this);
    notifier_->setSocket(socket_);
    notifier_->setEnabled(true);
    connect(notifier_, &QSocketNotifier::activated, this, &TcpListener::acceptBatch);
    retry_ = new QTimer(this);
    retry_->setSingleShot(true);
    connect(retry_, &QTimer::timeout, notifier_, [this] { notifier_->setEnabled(true); });
    return std::nullopt;
}

void TcpListener::acceptBatch() {
    // The rest waits for the next turn: the notifier fires again while the
    // queue holds connections.
    for (int i = 0; i < kBatch; ++i) {
        const int descriptor = ::accept4(socket_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor >= 0) {
            if (onConnection)
                onConnection(descriptor);
            else
                ::close(descriptor);
            continue;
        }
        const int error = errno;
        if (isOutOfResources(error)) {
            notifier_->setEnabled(false);
            retry_->start(kRetryDelay);
            if (onAcceptFailed)
                onAcceptFailed(systemError(error));
            return;
        }
        // A connection reset while it waited, an interrupted call: go on.
        if (error != EAGAIN && error != EWOULDBLOCK)
            continue;
        return;
    }
}

void TcpListener::closeSocket() {
    delete notifier_;
    notifier_ = nullptr;
    if (socket_ >= 0)
        ::close(socket_);
    socket_ = -1;
}
