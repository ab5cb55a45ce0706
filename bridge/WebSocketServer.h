// The editor bridge: a WebSocket server on the loopback interface that tells
// connected editor extensions, with signed JSON text frames, whether a screen
// capture is detected. Each client gets the current state when its handshake
// completes and every later change; every client is pinged every 15 seconds.
//
// Its own thread runs every socket and timer; the public calls are made from
// the owner's thread (the main thread) and return at once.
#pragma once

#include <QHostAddress>
#include <QThread>
#include <QTimer>

#include <chrono>

class WebSocketServerCore;

class WebSocketServer {
public:
    static constexpr quint16 kPort = 39271;

    struct Settings {
        quint16 port = kPort;
        std::chrono::milliseconds pingInterval{15000};
        // Wait before listening again after the listener failed (port in use).
        std::chrono::milliseconds restartDelay{5000};
        // A connection that has not finished its opening handshake by then is dropped.
        std::chrono::milliseconds handshakeTimeout{10000};
        // Listened on besides 127.0.0.1 when the machine has it.
        QHostAddress ipv6Loopback{QHostAddress::LocalHostIPv6};
    };

    WebSocketServer()
        : WebSocketServer(Settings{}) {}
    explicit WebSocketServer(Settings settings);
    // Closes every connection and joins the server thread.
    ~WebSocketServer();

    WebSocketServer(const WebSocketServer&) = delete;
    WebSocketServer& operator=(const WebSocketServer&) = delete;

    // Opens the listeners and starts the ping timer. Connections that are
    // already open stay open. When the listener fails it is retried after
    // restartDelay, for as long as it keeps failing.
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
