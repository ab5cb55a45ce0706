#include "bridge/WebSocketServerCore.h"

#include "bridge/Signature.h"
#include "platform/ErrorReporting.h"
#include "platform/Logging.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

#include <utility>

namespace {

// The messages' own key; the flag file uses another.
constexpr char kMessageKey[] = "Gv2_rt_8815_q7d!bK4wF";
const QString kStartEvent = QStringLiteral("recording:start");

// Nothing a client sends is used, so no frame or message larger than this is
// buffered for it; a client that tries is disconnected.
constexpr qint64 kMaxIncomingSize = 64 * 1024;

QByteArray messageFor(const QString& event) {
    return bridge::signedRecord("event", event.toUtf8(), kMessageKey);
}

// A browser tags every WebSocket opened by a page with the page's origin
// ("null" for sandboxed and opaque pages). Editor extensions send none, or one
// of their own scheme. Refusing web origins keeps any site open in a browser
// from learning when the user is recording.
bool isOriginAllowed(const QString& origin) {
    const QString value = origin.trimmed();
    if (value.isEmpty())
        return true;
    if (value.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0)
        return false;
    const QString scheme = QUrl(value).scheme().toLower();
    return scheme != QLatin1String("http") && scheme != QLatin1String("https");
}

// Conditions no retry mends: the listener cannot be made at all.
bool isCreationError(QAbstractSocket::SocketError error) {
    return error == QAbstractSocket::SocketAccessError ||
           error == QAbstractSocket::UnsupportedSocketOperationError;
}

// The machine has no IPv6 loopback; IPv4 alone serves.
bool isAddressMissing(QAbstractSocket::SocketError error) {
    return error == QAbstractSocket::SocketAddressNotAvailableError ||
           error == QAbstractSocket::UnsupportedSocketOperationError;
}

} // namespace

WebSocketServerCore::WebSocketServerCore(quint16 port, QHostAddress ipv6Loopback,
                                         std::chrono::milliseconds pingInterval,
                                         std::chrono::milliseconds handshakeTimeout)
    : port_(port)
    , ipv6Loopback_(std::move(ipv6Loopback))
    , pingInterval_(pingInterval)
    , handshakeTimeout_(handshakeTimeout) {
}

WebSocketServerCore::~WebSocketServerCore() {
    // The children close their sockets as they go; none of that reaches us.
    for (QObject* child : findChildren<QObject*>())
        child->disconnect(this);
}

void WebSocketServerCore::start() {
    closeListeners();
    if (!handshaker_) {
        handshaker_ = new QWebSocketServer(QString(), QWebSocketServer::NonSecureMode, this);
        connect(handshaker_, &QWebSocketServer::originAuthenticationRequired, this,
                [](QWebSocketCorsAuthenticator* request) {
                    request->setAllowed(isOriginAllowed(request->origin()));
                });
        connect(handshaker_, &QWebSocketServer::newConnection, this,
                &WebSocketServerCore::handleNewConnection);
    }

    if (const auto failure = listenOn(QHostAddress(QHostAddress::LocalHost))) {
        if (isCreationError(failure->code)) {
            qCCritical(lcWebSocket, "Failed to create WebSocket listener: %s",
                       qUtf8Printable(failure->description));
            platform::errors::capture(QStringLiteral("WebSocketServer"), failure->description);
            return;
        }
        reportListenerFailure(failure->description);
    } else if (const auto failure6 = listenOn(ipv6Loopback_);
               failure6 && !isAddressMissing(failure6->code)) {
        closeListeners();
        reportListenerFailure(failure6->description);
    } else {
        qCInfo(lcWebSocket, "WebSocket server listening on port %hu", port_);
    }
    startPingTimer();
}

std::optional<WebSocketServerCore::ListenFailure>
WebSocketServerCore::listenOn(const QHostAddress& address) {
    auto* listener = new QTcpServer(this);
    if (!listener->listen(address, port_)) {
        ListenFailure failure{listener->serverError(), listener->errorString()};
        delete listener;
        return failure;
    }
    connect(listener, &QTcpServer::newConnection, this,
            [this, listener] { acceptConnections(listener); });
    listeners_.append(listener);
    return std::nullopt;
}

void WebSocketServerCore::reportListenerFailure(const QString& description) {
    qCCritical(lcWebSocket, "WebSocket server failed: %s", qUtf8Printable(description));
    emit restartWanted();
}

void WebSocketServerCore::closeListeners() {
    qDeleteAll(std::exchange(listeners_, {}));
}

void WebSocketServerCore::acceptConnections(QTcpServer* listener) {
    while (QTcpSocket* socket = listener->nextPendingConnection()) {
        // Held by us, not the listener, so it outlives a listener a restart replaces.
        socket->setParent(this);
        pendingHandshakes_.removeAll(nullptr);
        pendingHandshakes_.append(socket);
        QTimer::singleShot(handshakeTimeout_, socket, [this, socket] {
            if (pendingHandshakes_.removeAll(socket) > 0)
                socket->abort();
        });
        // Replies to the opening handshake, asks isOriginAllowed, and deletes
        // the socket when it disconnects.
        handshaker_->handleConnection(socket);
    }
}

QTcpSocket* WebSocketServerCore::takePendingHandshake(const QWebSocket* socket) {
    // Open connections to one listening port differ in their peer's address and port.
    for (qsizetype i = 0; i < pendingHandshakes_.size(); ++i) {
        QTcpSocket* candidate = pendingHandshakes_.at(i);
        if (candidate && candidate->peerPort() == socket->peerPort() &&
            candidate->peerAddress() == socket->peerAddress()) {
            pendingHandshakes_.removeAt(i);
            return candidate;
        }
    }
    return nullptr;
}

void WebSocketServerCore::handleNewConnection() {
    while (QWebSocket* socket = handshaker_->nextPendingConnection()) {
        // The handshaker hands the socket over unowned; ours until removed.
        socket->setParent(this);
        if (QTcpSocket* transport = takePendingHandshake(socket))
            transport->setParent(socket);
        socket->setMaxAllowedIncomingFrameSize(kMaxIncomingSize);
        socket->setMaxAllowedIncomingMessageSize(kMaxIncomingSize);

        qCInfo(lcWebSocket, "New WebSocket client connected");
        connections_.append(socket);
        connect(socket, &QWebSocket::disconnected, this,
                [this, socket] { removeConnection(socket); });
        // What the client sends is read and dropped: nothing listens for its messages.

        qCInfo(lcWebSocket, "WebSocket client ready");
        sendCurrentState(socket);
    }
}

void WebSocketServerCore::sendCurrentState(QWebSocket* socket) {
    const QByteArray message =
        messageFor(isRecording_ ? kStartEvent : QStringLiteral("recording:stop"));
    if (socket->sendTextMessage(QString::fromUtf8(message)) != message.size())
        qCCritical(lcWebSocket, "Send current state failed: %s",
                   qUtf8Printable(socket->errorString()));
}

void WebSocketServerCore::broadcast(const QString& event) {
    isRecording_ = event == kStartEvent;
    const QByteArray message = messageFor(event);
    const QString text = QString::fromUtf8(message);
    // A failed send may drop a connection from the list while we walk it.
    const QList<QWebSocket*> recipients = connections_;
    for (QWebSocket* socket : recipients) {
        if (socket->sendTextMessage(text) != message.size())
            qCCritical(lcWebSocket, "Send failed: %s", qUtf8Printable(socket->errorString()));
    }
}

void WebSocketServerCore::startPingTimer() {
    delete pingTimer_;
    pingTimer_ = new QTimer(this);
    connect(pingTimer_, &QTimer::timeout, this, &WebSocketServerCore::pingAllConnections);
    pingTimer_->start(pingInterval_);
}

void WebSocketServerCore::pingAllConnections() {
    const QList<QWebSocket*> recipients = connections_;
    for (QWebSocket* socket : recipients) {
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->ping();
        else
            removeConnection(socket);
    }
}

void WebSocketServerCore::removeConnection(QWebSocket* socket) {
    connections_.removeAll(socket);
    socket->disconnect(this);
    if (socket->state() == QAbstractSocket::ConnectedState)
        socket->close();
    qCInfo(lcWebSocket, "WebSocket client disconnected (%ld remaining)", long(connections_.size()));
    socket->deleteLater();
}

void WebSocketServerCore::stop() {
    delete std::exchange(pingTimer_, nullptr);
    closeListeners();
    for (const QPointer<QTcpSocket>& pending : std::exchange(pendingHandshakes_, {})) {
        if (pending)
            pending->abort();
    }
    // Each closed connection reports its disconnection, and is let go, as it happens.
    for (QWebSocket* socket : std::exchange(connections_, {}))
        socket->close(QWebSocketProtocol::CloseCodeGoingAway);
}
