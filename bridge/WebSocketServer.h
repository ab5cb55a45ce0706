// The editor bridge: a WebSocket server on the loopback interface that tells
// connected editor extensions, with signed JSON text frames, whether a screen
// capture is detected. Each client gets the current state when its handshake
// completes and every later change; every client is pinged every 15 seconds.
//
// Its own thread runs every socket and timer; the public calls are made from
// the owner's thread (the main thread). start() waits until the listeners have
// been tried; the others return at once.
//
// It serves the user it runs as: connections from other users' programs are
// closed at once. What a client can cost is bounded: the number of clients,
// the descriptors they may take from the rest of the agent, and the output
// that may pile up for a client that stops reading.
#pragma once

#include "platform/Descriptors.h"
#include "platform/SocketOwners.h"

#include <QHostAddress>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

#include <unistd.h>

class WebSocketServerCore;

class WebSocketServer {
public:
    static constexpr quint16 kPort = 39271;
    // Each editor window's extension holds one connection; a few editors with
    // a handful of windows each stay far below this.
    static constexpr qsizetype kMaxClients = 64;

    struct Settings {
        quint16 port = kPort;
        std::chrono::milliseconds pingInterval{15000};
        // Wait before listening again after the listener failed (port in use).
        std::chrono::milliseconds restartDelay{5000};
        // A connection that has not finished its opening handshake by then is dropped.
        std::chrono::milliseconds handshakeTimeout{10000};
        // Listened on besides 127.0.0.1 when the machine has it.
        QHostAddress ipv6Loopback{QHostAddress::LocalHostIPv6};
        // Connections held at once, open or still in their handshake; more are refused.
        qsizetype maxClients = kMaxClients;
        // A client whose output the system will not take grows past this is
        // dropped: it has stopped reading (pings it sends are answered too).
        qint64 maxUnsentBytes = 1024 * 1024;
        // New connections are refused while fewer descriptors than this are
        // free, so the rest of the agent never runs out of them.
        qint64 descriptorReserve = 64;
        std::function<qint64()> availableDescriptors = platform::descriptors::available;
        // The bridge serves this user only: a connection another user's
        // program makes is closed before its handshake and counts for nothing.
        uid_t user = ::geteuid();
        // Who owns the far end of a connection, and who listens on a port.
        std::function<platform::sockets::Owner(int connectedSocket)> peerOwner =
            platform::sockets::peerOwner;
        std::function<platform::sockets::Owner(const QHostAddress&, quint16)> listenerOwner =
            platform::sockets::listenerOwner;
    };

    // Another program listens on the bridge's port at a loopback address, so
    // editors that connect there do not reach this agent.
    struct PortHeld {
        // The holder's user, when it is not this one.
        std::optional<uid_t> otherUser;
        bool operator==(const PortHeld&) const = default;
    };
    // Called on the owner's thread when the port comes to be held, when its
    // holder changes, and with nothing once every loopback address serves.
    std::function<void(const std::optional<PortHeld>&)> onPortHeldChanged;

    WebSocketServer()
        : WebSocketServer(Settings{}) {}
    explicit WebSocketServer(Settings settings);
    // Closes every connection and joins the server thread.
    ~WebSocketServer();

    WebSocketServer(const WebSocketServer&) = delete;
    WebSocketServer& operator=(const WebSocketServer&) = delete;

    // Opens the listeners and starts the ping timer; returns once the
    // listeners have been tried. Connections and listeners that are already
    // open stay open. A loopback address that cannot be listened on is
    // retried after restartDelay, for as long as that keeps failing, while
    // the other serves.
    void start();
    // Sends the signed message for event ("recording:start" or
    // "recording:stop") to every client and keeps it as the state new clients
    // receive.
    void broadcast(const QString& event);
    // Closes the listeners and every connection, and cancels a pending retry.
    void stop();

private:
    QThread thread_;
    WebSocketServerCore* core_; // lives on thread_; deleted there when it finishes
    QTimer restartTimer_;
    bool stopped_ = true;
};
