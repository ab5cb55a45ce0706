#include "bridge/WebSocketServerCore.h"

#include "bridge/ClientFrameReader.h"
#include "bridge/Signature.h"
#include "bridge/TcpListener.h"
#include "platform/ErrorReporting.h"
#include "platform/Logging.h"

#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>
#include <QtEndian>

#include <algorithm>
#include <memory>
#include <utility>

#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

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

// A final, unmasked frame, as a server sends it.
QByteArray serverFrame(ClientFrameReader::Opcode opcode, const QByteArray& message) {
    QByteArray frame(1, char(0x80 | opcode));
    const auto length = quint64(message.size());
    if (length < 126) {
        frame.append(char(length));
    } else if (length <= 0xFFFF) {
        frame.append(char(126));
        for (int shift = 8; shift >= 0; shift -= 8)
            frame.append(char((length >> shift) & 0xFF));
    } else {
        frame.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((length >> shift) & 0xFF));
    }
    return frame + message;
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

WebSocketServerCore::WebSocketServerCore(WebSocketServer::Settings settings)
    : settings_(std::move(settings)) {
}

WebSocketServerCore::~WebSocketServerCore() {
    // The children close their sockets as they go; none of that reaches us.
    for (QObject* child : findChildren<QObject*>())
        child->disconnect(this);
}

void WebSocketServerCore::start() {
    if (!handshaker_) {
        handshaker_ = new QWebSocketServer(QString(), QWebSocketServer::NonSecureMode, this);
        connect(handshaker_, &QWebSocketServer::originAuthenticationRequired, this,
                [](QWebSocketCorsAuthenticator* request) {
                    request->setAllowed(isOriginAllowed(request->origin()));
                });
        connect(handshaker_, &QWebSocketServer::newConnection, this,
                &WebSocketServerCore::handleNewConnection);
    }

    // Each loopback address serves as soon as it listens; one that another
    // program holds is tried again later while the other keeps serving.
    std::optional<TcpListener::Failure> failure;
    QList<QHostAddress> held;
    bool opened = false;
    for (const QHostAddress& address :
         {QHostAddress(QHostAddress::LocalHost), settings_.ipv6Loopback}) {
        if (isListeningOn(address))
            continue;
        const auto attempt = listenOn(address);
        opened = opened || !attempt;
        if (!attempt || (address == settings_.ipv6Loopback && isAddressMissing(attempt->code)))
            continue;
        if (isCreationError(attempt->code)) {
            closeListeners();
            qCCritical(lcWebSocket, "Failed to create WebSocket listener: %s",
                       qUtf8Printable(attempt->description));
            platform::errors::capture(QStringLiteral("WebSocketServer"), attempt->description);
            return;
        }
        if (!failure)
            failure = attempt;
        if (attempt->code == QAbstractSocket::AddressInUseError)
            held.append(address);
    }
    // A retry that still finds one address taken says so without repeating
    // that the other listens.
    if (opened || (!failure && !listeners_.isEmpty()))
        qCInfo(lcWebSocket, "WebSocket server listening on port %hu", settings_.port);
    tellPortHolder(held);
    if (failure)
        reportListenerFailure(failure->description);
    startPingTimer();
}

void WebSocketServerCore::tellPortHolder(const QList<QHostAddress>& held) {
    // Another user's program there may tell this user's editors what it
    // likes, signed as this agent signs: the user is told who holds it.
    std::optional<std::optional<uid_t>> holder;
    if (!held.isEmpty()) {
        holder.emplace();
        for (const QHostAddress& address : held) {
            const platform::sockets::Owner owner =
                settings_.listenerOwner ? settings_.listenerOwner(address, settings_.port)
                                        : platform::sockets::Owner{};
            if (owner.uid && *owner.uid != settings_.user && !*holder)
                *holder = owner.uid;
        }
    }
    if (holder == portHolder_)
        return;
    if (holder && *holder && (!portHolder_ || *portHolder_ != *holder))
        qCWarning(lcWebSocket,
                  "WebSocket port %hu is held by a program of another user (uid %u): this "
                  "user's editors may be talking to it; the flag file still tells them",
                  settings_.port, unsigned(**holder));
    portHolder_ = holder;
    emit portHeldChanged(holder.has_value(), holder && *holder ? qint64(**holder) : -1);
}

bool WebSocketServerCore::isListeningOn(const QHostAddress& address) const {
    return std::any_of(listeners_.begin(), listeners_.end(),
                       [&](const TcpListener* listener) { return listener->address() == address; });
}

std::optional<TcpListener::Failure> WebSocketServerCore::listenOn(const QHostAddress& address) {
    auto* listener = new TcpListener(this);
    if (auto failure = listener->listen(address, settings_.port)) {
        delete listener;
        return failure;
    }
    // The listener goes with this object, and with it these calls.
    listener->onConnection = [this](int descriptor) { acceptConnection(descriptor); };
    listener->onAcceptFailed = [this](const QString& error) { reportAcceptFailure(error); };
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

void WebSocketServerCore::acceptConnection(int descriptor) {
    acceptFailing_ = false;
    // Told from the bare descriptor: another user's connection, however many
    // come, costs no socket object, and one already gone costs nothing more.
    if (isFromAnotherUser(descriptor)) {
        ::close(descriptor);
        return;
    }
    if (const auto refusal = refusalReason()) {
        refuse(descriptor, *refusal);
        return;
    }
    refusing_.reset();
    // Held by us, not the listener, so it outlives a listener a restart replaces.
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(descriptor);
        delete socket;
        return;
    }
    // Frames are small and wanted at once: none waits for the previous one's acknowledgement.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    pendingHandshakes_.append(socket);
    // Connected ahead of the WebSocket made at the handshake, so once the
    // connection is open each arrival is read here first: the socket's own
    // reading finds nothing left, and no frame a client failed to mask
    // gets past. Until then the handshake request is the handshaker's.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrames(socket); });
    QTimer::singleShot(settings_.handshakeTimeout, socket, [this, socket] {
        if (pendingHandshakes_.removeAll(socket) > 0)
            socket->abort();
    });
    // Replies to the opening handshake, asks isOriginAllowed, and deletes
    // the socket when it disconnects.
    handshaker_->handleConnection(socket);
}

void WebSocketServerCore::reportAcceptFailure(const QString& error) {
    // The listener has paused itself; the connections wait in the system's queue.
    if (!std::exchange(acceptFailing_, true))
        qCWarning(lcWebSocket, "WebSocket server cannot accept connections: %s",
                  qUtf8Printable(error));
}

void WebSocketServerCore::refuseFramesBeforeHandshake(QTcpSocket* socket) {
    // The request is the handshaker's to read. A client waits for the reply
    // before it sends a frame, so bytes behind the request are refused with it.
    const QByteArray waiting = socket->peek(kMaxIncomingSize);
    const qsizetype end = waiting.indexOf("\r\n\r\n");
    if (end < 0 || waiting.size() == end + 4)
        return;
    qCWarning(lcWebSocket, "WebSocket client sent frames before its handshake was answered; "
                           "closing its connection");
    pendingHandshakes_.removeAll(socket);
    socket->abort();
}

bool WebSocketServerCore::isFromAnotherUser(int descriptor) {
    if (!settings_.peerOwner)
        return false;
    const platform::sockets::Owner owner = settings_.peerOwner(descriptor);
    if (!owner.known) {
        if (!std::exchange(ownerUnknownLogged_, true))
            qCWarning(lcWebSocket, "Cannot tell which user a WebSocket connection comes from; "
                                   "serving it");
        return false;
    }
    if (owner.uid == settings_.user)
        return false;
    // Another user's, or gone already.
    if (owner.uid && refusedUser_ != owner.uid) {
        refusedUser_ = owner.uid;
        qCWarning(lcWebSocket, "Refusing WebSocket connections from another user (uid %u)",
                  unsigned(*owner.uid));
    }
    return true;
}

std::optional<WebSocketServerCore::Refusal> WebSocketServerCore::refusalReason() {
    pendingHandshakes_.removeAll(nullptr);
    // The connection just accepted is not counted yet.
    if (connections_.size() + pendingHandshakes_.size() >= settings_.maxClients)
        return Refusal::ClientCap;
    // Its descriptor is.
    if (settings_.availableDescriptors &&
        settings_.availableDescriptors() < settings_.descriptorReserve)
        return Refusal::DescriptorReserve;
    return std::nullopt;
}

void WebSocketServerCore::refuse(int descriptor, Refusal reason) {
    if (refusing_ != reason) {
        refusing_ = reason;
        if (reason == Refusal::ClientCap)
            qCWarning(lcWebSocket,
                      "WebSocket client limit of %ld reached; refusing new connections",
                      long(settings_.maxClients));
        else
            qCWarning(lcWebSocket,
                      "Fewer than %lld file descriptors left; refusing new WebSocket connections",
                      qlonglong(settings_.descriptorReserve));
    }
    ::close(descriptor);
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
        QTcpSocket* transport = takePendingHandshake(socket);
        if (!transport) {
            // Not one this server accepted (its handshake timed out meanwhile).
            socket->abort();
            socket->deleteLater();
            continue;
        }
        transport->setParent(socket);

        qCInfo(lcWebSocket, "New WebSocket client connected");
        const Connection connection{socket, transport,
                                    std::make_shared<ClientFrameReader>(kMaxIncomingSize)};
        connections_.append(connection);
        connect(socket, &QWebSocket::disconnected, this,
                [this, socket] { removeConnection(socket); });

        qCInfo(lcWebSocket, "WebSocket client ready");
        sendCurrentState(connection);
        // Frames that came right behind the handshake.
        readFrames(transport);
    }
}

void WebSocketServerCore::readFrames(QTcpSocket* transport) {
    const auto open =
        std::find_if(connections_.cbegin(), connections_.cend(),
                     [&](const Connection& entry) { return entry.transport == transport; });
    if (open == connections_.cend()) {
        refuseFramesBeforeHandshake(transport);
        return;
    }
    // A copy: closing the connection may change the list.
    const Connection connection = *open;
    ClientFrameReader& reader = *connection.reader;
    char chunk[16 * 1024];
    qint64 got = 0;
    while ((got = connection.transport->read(chunk, sizeof chunk)) > 0) {
        if (reader.failure())
            continue; // the connection is closing; what else comes is dropped
        for (const ClientFrameReader::Control& control : reader.read(chunk, got)) {
            if (control.opcode == ClientFrameReader::Ping) {
                sendFrame(connection, serverFrame(ClientFrameReader::Pong, control.payload));
            } else {
                // A close: answered with the client's own code, then the
                // connection ends.
                const auto code = control.payload.size() >= 2
                                      ? QWebSocketProtocol::CloseCode(
                                            qFromBigEndian<quint16>(control.payload.constData()))
                                      : QWebSocketProtocol::CloseCodeNormal;
                connection.socket->close(code);
                return;
            }
        }
        if (const auto& failure = reader.failure()) {
            qCWarning(lcWebSocket, "WebSocket client sent %s; closing its connection",
                      qUtf8Printable(failure->reason));
            connection.socket->close(failure->code, failure->reason);
            return;
        }
    }
    // Once its frames have been answered, a client that sends and never
    // reads is found by what it owes.
    flushOrDrop(connection);
}

void WebSocketServerCore::sendCurrentState(const Connection& connection) {
    const QByteArray message =
        messageFor(isRecording_ ? kStartEvent : QStringLiteral("recording:stop"));
    if (connection.socket->sendTextMessage(QString::fromUtf8(message)) != message.size())
        qCCritical(lcWebSocket, "Send current state failed: %s",
                   qUtf8Printable(connection.socket->errorString()));
    flushOrDrop(connection);
}

void WebSocketServerCore::broadcast(const QString& event) {
    isRecording_ = event == kStartEvent;
    const QByteArray frame = serverFrame(ClientFrameReader::Text, messageFor(event));
    // A failed send may drop a connection from the list while we walk it.
    const QList<Connection> recipients = connections_;
    for (const Connection& connection : recipients) {
        if (!sendFrame(connection, frame))
            qCCritical(lcWebSocket, "Send failed: %s",
                       qUtf8Printable(connection.socket->errorString()));
    }
}

bool WebSocketServerCore::sendFrame(const Connection& connection, const QByteArray& frame) {
    if (connection.socket->state() != QAbstractSocket::ConnectedState)
        return false;
    // Each client has its frame as soon as the loop reaches it, not after the
    // last one. While nothing waits in the socket's own buffer the frame goes
    // straight to the system, which spares the event loop a write notifier
    // switched on and off per client; what the system does not take is
    // queued behind it as usual. An error is left for that write to report.
    QTcpSocket* transport = connection.transport;
    qint64 sent = 0;
    if (transport->bytesToWrite() == 0) {
        const ssize_t written = ::send(int(transport->socketDescriptor()), frame.constData(),
                                       size_t(frame.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        sent = qMax<qint64>(0, written);
    }
    if (sent < frame.size()) {
        transport->write(frame.constData() + sent, frame.size() - sent);
        flushOrDrop(connection);
    }
    return true;
}

void WebSocketServerCore::flushOrDrop(const Connection& connection) {
    QTcpSocket* transport = connection.transport;
    if (transport->state() != QAbstractSocket::ConnectedState)
        return;
    transport->flush();
    // What the system would not take: the client is not reading it.
    const qint64 unsent = transport->bytesToWrite();
    if (unsent <= settings_.maxUnsentBytes)
        return;
    qCWarning(lcWebSocket, "WebSocket client stopped reading; dropped with %lld bytes unsent",
              qlonglong(unsent));
    transport->abort();
}

void WebSocketServerCore::startPingTimer() {
    delete pingTimer_;
    pingTimer_ = new QTimer(this);
    connect(pingTimer_, &QTimer::timeout, this, &WebSocketServerCore::pingAllConnections);
    pingTimer_->start(settings_.pingInterval);
}

void WebSocketServerCore::pingAllConnections() {
    const QList<Connection> recipients = connections_;
    for (const Connection& connection : recipients) {
        if (connection.socket->state() == QAbstractSocket::ConnectedState) {
            connection.socket->ping();
            flushOrDrop(connection);
        } else {
            removeConnection(connection.socket);
        }
    }
}

void WebSocketServerCore::removeConnection(QWebSocket* socket) {
    connections_.removeIf([socket](const Connection& entry) { return entry.socket == socket; });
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
    for (const Connection& connection : std::exchange(connections_, {}))
        connection.socket->close(QWebSocketProtocol::CloseCodeGoingAway);
}
