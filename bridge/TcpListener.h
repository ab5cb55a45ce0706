// A TCP socket listening on one address, for the editor bridge. It hands
// over each connection it accepts as a bare descriptor, before anything is
// built for it, so that a connection the owner turns away costs next to
// nothing. It accepts a few connections per turn of its thread's event loop,
// so a flood of connections never holds up the rest of that thread. Lives on
// the thread that made it.
#pragma once

#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QSocketNotifier;
class QTimer;

class TcpListener : public QObject {
public:
    struct Failure {
        QAbstractSocket::SocketError code;
        QString description;
    };

    // Connections accepted per turn of the event loop.
    static constexpr int kBatch = 32;

    explicit TcpListener(QObject* parent = nullptr);
    // Stops listening. Connections already handed over are their owner's.
    ~TcpListener() override;

    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Listens on address and port (address reuse on, as after a restart);
    // the failure when it cannot. Called once.
    std::optional<Failure> listen(const QHostAddress& address, quint16 port);
    const QHostAddress& address() const { return address_; }

    // Takes each accepted connection: a connected, non-blocking,
    // close-on-exec descriptor that is the callee's to close. Unset, the
    // connection is closed.
    std::function<void(int descriptor)> onConnection;
    // Told when a connection cannot be accepted for want of descriptors or
    // memory, with the system's words; accepting pauses and resumes by itself
    // half a second later, the connection waiting in the system's queue.
    std::function<void(const QString& error)> onAcceptFailed;

private:
    void acceptBatch();
    void closeSocket();

    int socket_ = -1;
    QHostAddress address_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* retry_ = nullptr;
};
