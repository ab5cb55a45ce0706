// The part of the editor bridge that lives on the server thread: the loopback
// listeners, the handshakes, the open connections, the ping timer and the
// recording state last broadcast. Every member runs on that thread only;
// WebSocketServer reaches it through queued calls.
#pragma once

#include "bridge/TcpListener.h"
#include "bridge/WebSocketServer.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class ClientFrameReader;
class QTcpSocket;
class QTimer;
class QWebSocket;
class QWebSocketServer;

class WebSocketServerCore : public QObject {
    Q_OBJECT
public:
    explicit WebSocketServerCore(WebSocketServer::Settings settings);
    ~WebSocketServerCore() override;

    void start();
    void broadcast(const QString& event);
    void stop();

signals:
    // A listener could not listen; the owner calls start() again later.
    void restartWanted();
    // Another program holds the port at a loopback address (held), or no
    // longer; otherUser is the holder's uid when it is another user's, else -1.
    void portHeldChanged(bool held, qint64 otherUser);

private:
    // An open client: its WebSocket, the TCP socket under it, whose output
    // buffer tells how far behind the client is, and the reader of what the
    // client sends.
    struct Connection {
        QWebSocket* socket;
        QTcpSocket* transport;
        std::shared_ptr<ClientFrameReader> reader;
    };
    enum class Refusal { ClientCap, DescriptorReserve };

    bool isListeningOn(const QHostAddress& address) const;
    void tellPortHolder(const QList<QHostAddress>& held);
    bool isFromAnotherUser(int descriptor);
    std::optional<TcpListener::Failure> listenOn(const QHostAddress& address);
    void reportListenerFailure(const QString& description);
    void closeListeners();
    // Takes a connection a listener accepted, as its bare descriptor.
    void acceptConnection(int descriptor);
    void reportAcceptFailure(const QString& error);
    std::optional<Refusal> refusalReason();
    void refuse(int descriptor, Refusal reason);
    void handleNewConnection();
    QTcpSocket* takePendingHandshake(const QWebSocket* socket);
    // Reads what a client sent: its frames once its connection is open.
    void readFrames(QTcpSocket* transport);
    void refuseFramesBeforeHandshake(QTcpSocket* socket);
    void sendCurrentState(const Connection& connection);
    bool sendFrame(const Connection& connection, const QByteArray& frame);
    void flushOrDrop(const Connection& connection);
    void removeConnection(QWebSocket* socket);
    void startPingTimer();
    void pingAllConnections();

    const WebSocketServer::Settings settings_;

    QWebSocketServer* handshaker_ = nullptr; // upgrades accepted sockets; never listens itself
    QList<TcpListener*> listeners_;
    QList<QPointer<QTcpSocket>> pendingHandshakes_;
    QList<Connection> connections_; // in order of arrival
    QTimer* pingTimer_ = nullptr;
    bool isRecording_ = false;
    // Logged once each time new connections start being refused or cannot be accepted.
    std::optional<Refusal> refusing_;
    bool acceptFailing_ = false;
    // The other user last refused, and whether it was logged that some
    // connection's user could not be told.
    std::optional<uid_t> refusedUser_;
    bool ownerUnknownLogged_ = false;
    // The port's holder as last told: held, and the holder when another user.
    std::optional<std::optional<uid_t>> portHolder_;
};
