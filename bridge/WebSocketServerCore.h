// The part of the editor bridge that lives on the server thread: the loopback
// listeners, the handshakes, the open connections, the ping timer and the
// recording state last broadcast. Every member runs on that thread only;
// WebSocketServer reaches it through queued calls.
#pragma once

#include <QAbstractSocket>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QTimer;
class QWebSocket;
class QWebSocketServer;

class WebSocketServerCore : public QObject {
    Q_OBJECT
public:
    WebSocketServerCore(quint16 port, QHostAddress ipv6Loopback,
                        std::chrono::milliseconds pingInterval,
                        std::chrono::milliseconds handshakeTimeout);
    ~WebSocketServerCore() override;

    void start();
    void broadcast(const QString& event);
    void stop();

signals:
    // The listener could not listen; the owner calls start() again later.
    void restartWanted();

private:
    struct ListenFailure {
        QAbstractSocket::SocketError code;
        QString description;
    };
    std::optional<ListenFailure> listenOn(const QHostAddress& address);
    void reportListenerFailure(const QString& description);
    void closeListeners();
    void acceptConnections(QTcpServer* listener);
    void handleNewConnection();
    QTcpSocket* takePendingHandshake(const QWebSocket* socket);
    void sendCurrentState(QWebSocket* socket);
    void removeConnection(QWebSocket* socket);
    void startPingTimer();
    void pingAllConnections();

    const quint16 port_;
    const QHostAddress ipv6Loopback_;
    const std::chrono::milliseconds pingInterval_;
    const std::chrono::milliseconds handshakeTimeout_;

    QWebSocketServer* handshaker_ = nullptr; // upgrades accepted sockets; never listens itself
    QList<QTcpServer*> listeners_;
    QList<QPointer<QTcpSocket>> pendingHandshakes_;
    QList<QWebSocket*> connections_; // in order of arrival
    QTimer* pingTimer_ = nullptr;
    bool isRecording_ = false;
};
