#include "tests/support/LocalHttpCollector.h"

#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace testsupport {
namespace {

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

QString dsnAt(quint16 port, const QString& key, const QString& project) {
    return QStringLiteral("http://%1@127.0.0.1:%2/%3").arg(key).arg(port).arg(project);
}

} // namespace

QByteArray LocalHttpCollector::Request::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return QByteArray();
}

LocalHttpCollector::LocalHttpCollector() {
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { accept(); });
}

LocalHttpCollector::~LocalHttpCollector() {
    close();
}

bool LocalHttpCollector::listen(quint16 port) {
    return server_.listen(QHostAddress::LocalHost, port);
}

void LocalHttpCollector::close() {
    server_.close();
    const QList<QTcpSocket*> sockets = buffers_.keys();
    buffers_.clear();
    for (QTcpSocket* socket : sockets) {
        socket->disconnect();
        socket->abort();
        socket->deleteLater();
    }
}

quint16 LocalHttpCollector::port() const {
    return server_.serverPort();
}

QUrl LocalHttpCollector::baseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

void LocalHttpCollector::setStatus(int status) {
    QMutexLocker lock(&mutex_);
    status_ = status;
}

void LocalHttpCollector::queueStatuses(const QList<int>& statuses) {
    QMutexLocker lock(&mutex_);
    queued_.insert(queued_.end(), statuses.begin(), statuses.end());
}

void LocalHttpCollector::setResponseBody(const QByteArray& body) {
    QMutexLocker lock(&mutex_);
    responseBody_ = body;
}

void LocalHttpCollector::setContentType(const QByteArray& contentType) {
    QMutexLocker lock(&mutex_);
    contentType_ = contentType;
}

void LocalHttpCollector::setSilent(bool silent) {
    QMutexLocker lock(&mutex_);
    silent_ = silent;
}

void LocalHttpCollector::setAnswerDelay(std::chrono::milliseconds delay) {
    QMutexLocker lock(&mutex_);
    delay_ = delay;
}

void LocalHttpCollector::setGeneratedBodySize(qint64 bytes) {
    QMutexLocker lock(&mutex_);
    generatedBodySize_ = bytes;
}

void LocalHttpCollector::setTrickle(std::chrono::milliseconds interval, Trickle part) {
    QMutexLocker lock(&mutex_);
    trickleInterval_ = interval;
    tricklePart_ = part;
}

qint64 LocalHttpCollector::bytesSent() const {
    QMutexLocker lock(&mutex_);
    return bytesSent_;
}

QList<LocalHttpCollector::Request> LocalHttpCollector::requests() const {
    QMutexLocker lock(&mutex_);
    return requests_;
}

int LocalHttpCollector::requestCount() const {
    QMutexLocker lock(&mutex_);
    return int(requests_.size());
}

void LocalHttpCollector::clearRequests() {
    QMutexLocker lock(&mutex_);
    requests_.clear();
}

int LocalHttpCollector::nextStatus() {
    QMutexLocker lock(&mutex_);
    if (queued_.empty())
        return status_;
    const int status = queued_.front();
    queued_.pop_front();
    return status;
}

void LocalHttpCollector::accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        buffers_.insert(socket, QByteArray());
        QObject::connect(socket, &QTcpSocket::readyRead, socket,
                         [this, socket] { readFrom(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
            buffers_.remove(socket);
            socket->deleteLater();
        });
    }
}

void LocalHttpCollector::readFrom(QTcpSocket* socket) {
    if (!buffers_.contains(socket))
        return;
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    // Serve every complete request in the buffer.
    for (;;) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        Request request;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.path = requestLine.value(1);
        request.version = requestLine.value(2);
        qsizetype contentLength = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = lines[i].left(colon).trimmed();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                contentLength = value.toLongLong();
        }
        const qsizetype bodyStart = headerEnd + 4;
        if (buffer.size() < bodyStart + contentLength)
            return;
        request.body = buffer.mid(bodyStart, contentLength);
        buffer.remove(0, bodyStart + contentLength);

        QByteArray body;
        QByteArray contentType;
        qint64 generated = 0;
        std::chrono::milliseconds delay{0};
        {
            QMutexLocker lock(&mutex_);
            requests_.append(request);
            if (silent_)
                continue;
            body = responseBody_;
            contentType = contentType_;
            generated = generatedBodySize_;
            delay = delay_;
        }
        const int status = nextStatus();
        const qint64 bodySize = generated > 0 ? generated : body.size();
        const QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' +
                                reasonPhrase(status) + "\r\nContent-Type: " + contentType +
                                "\r\nContent-Length: " + QByteArray::number(bodySize) + "\r\n\r\n";
        if (delay.count() > 0)
            QTimer::singleShot(delay, socket, [this, socket, head, body, generated] {
                answer(socket, head, body, generated);
            });
        else
            answer(socket, head, body, generated);
    }
}

void LocalHttpCollector::answer(QTcpSocket* socket, const QByteArray& head, QByteArray body,
                                qint64 generated) {
    std::chrono::milliseconds interval;
    {
        QMutexLocker lock(&mutex_);
        interval = trickleInterval_;
    }
    const auto count = [this](qint64 bytes) {
        QMutexLocker lock(&mutex_);
        bytesSent_ += bytes;
    };
    if (interval.count() > 0) {
        trickle(socket, head, body, generated);
        return;
    }
    socket->write(head + body);
    count(head.size() + body.size());
    if (generated <= 0)
        return;
    // The body is made a piece at a time as the client takes it, so neither
    // side needs to hold it whole.
    static constexpr qint64 kPiece = 64 * 1024;
    auto remaining = std::make_shared<qint64>(generated);
    const auto fill = [socket, remaining, count] {
        while (*remaining > 0 && socket->bytesToWrite() < 4 * kPiece) {
            const qint64 piece = std::min(kPiece, *remaining);
            socket->write(QByteArray(piece, 'x'));
            *remaining -= piece;
            count(piece);
        }
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, fill);
    fill();
}

void LocalHttpCollector::trickle(QTcpSocket* socket, const QByteArray& head, const QByteArray& body,
                                 qint64 generated) {
    std::chrono::milliseconds interval;
    QByteArray fixed = head + body;
    {
        QMutexLocker lock(&mutex_);
        interval = trickleInterval_;
        if (tricklePart_ == Trickle::bodyOnly) {
            socket->write(head);
            bytesSent_ += head.size();
            fixed = body;
        }
    }
    // A byte at each tick: of the fixed part, then of the generated body.
    auto* timer = new QTimer(socket);
    auto sent = std::make_shared<qint64>(0);
    const qint64 total = fixed.size() + std::max<qint64>(generated, 0);
    QObject::connect(timer, &QTimer::timeout, socket, [this, socket, timer, sent, fixed, total] {
        if (*sent >= total) {
            timer->deleteLater();
            return;
        }
        socket->write(*sent < fixed.size() ? fixed.mid(*sent, 1) : QByteArray(1, 'x'));
        ++*sent;
        QMutexLocker lock(&mutex_);
        ++bytesSent_;
    });
    timer->start(interval);
}

QString dsnFor(const LocalHttpCollector& collector, const QString& key, const QString& project) {
    return dsnAt(collector.port(), key, project);
}

QString unreachableDsn() {
    // A port that was free a moment ago: nothing listens there now.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return dsnAt(port, QString::fromLatin1(kDsnKey), QStringLiteral("42"));
}

} // namespace testsupport
