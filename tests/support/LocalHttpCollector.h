// A small HTTP/1.1 server on 127.0.0.1 that stands in for remote services in
// tests: it records every request (method, path, version, headers, body) and
// answers each with a chosen status and body, or, when silent, never answers.
// It runs on the thread that made it, so spin that thread's event loop
// (waitUntil) while a client talks to it. Keep-alive connections are served.
// Answers can be held back, made large without being held whole, or trickled
// a byte at a time, as by a slow or misbehaving service.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <chrono>
#include <deque>
#include <utility>

class QTcpSocket;

namespace testsupport {

class LocalHttpCollector {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QByteArray version; // "HTTP/1.1"
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // Header value by name, ignoring letter case; null when absent.
        QByteArray header(const QByteArray& name) const;
    };

    LocalHttpCollector();
    ~LocalHttpCollector();
    LocalHttpCollector(const LocalHttpCollector&) = delete;
    LocalHttpCollector& operator=(const LocalHttpCollector&) = delete;

    // Listens on 127.0.0.1 (port 0: any free port). False when that fails.
    bool listen(quint16 port = 0);
    // Stops listening and drops open connections.
    void close();
    quint16 port() const;
    // "http://127.0.0.1:<port>"
    QUrl baseUrl() const;

    // Status of every answer from now on (200 at first).
    void setStatus(int status);
    // Statuses of the next answers, before the one set with setStatus.
    void queueStatuses(const QList<int>& statuses);
    void setResponseBody(const QByteArray& body);
    // Content-Type of the answers ("application/json" at first).
    void setContentType(const QByteArray& contentType);
    // When silent, requests are read and recorded but never answered, as by a
    // server that hangs.
    void setSilent(bool silent);
    // Each answer goes out this long after its request arrived (0 at first).
    void setAnswerDelay(std::chrono::milliseconds delay);
    // Answers carry a body of this many bytes, made as the connection drains
    // instead of held whole (0, at first: the body of setResponseBody).
    void setGeneratedBodySize(qint64 bytes);
    // Answers go out one byte at a time, one every interval (0: at once): the
    // whole answer, or only its body after the status line and headers.
    enum class Trickle { wholeAnswer, bodyOnly };
    void setTrickle(std::chrono::milliseconds interval, Trickle part = Trickle::wholeAnswer);
    // Bytes of answers (status line, headers and body) handed to connections.
    qint64 bytesSent() const;

    QList<Request> requests() const;
    int requestCount() const;
    void clearRequests();

private:
    void accept();
    void readFrom(QTcpSocket* socket);
    int nextStatus();
    void answer(QTcpSocket* socket, const QByteArray& head, QByteArray body, qint64 generated);
    void trickle(QTcpSocket* socket, const QByteArray& head, const QByteArray& body,
                 qint64 generated);

    QTcpServer server_;
    QHash<QTcpSocket*, QByteArray> buffers_;
    mutable QMutex mutex_;
    QList<Request> requests_;
    std::deque<int> queued_;
    int status_ = 200;
    QByteArray responseBody_;
    QByteArray contentType_ = "application/json";
    bool silent_ = false;
    std::chrono::milliseconds delay_{0};
    qint64 generatedBodySize_ = 0;
    std::chrono::milliseconds trickleInterval_{0};
    Trickle tricklePart_ = Trickle::wholeAnswer;
    qint64 bytesSent_ = 0;
};

// The public key the test project addresses carry unless told otherwise.
inline constexpr char kDsnKey[] = "0123456789abcdef0123456789abcdef";

// The crash-reporting project address that sends to the collector:
// "http://<key>@127.0.0.1:<port>/<project>".
QString dsnFor(const LocalHttpCollector& collector,
               const QString& key = QString::fromLatin1(kDsnKey),
               const QString& project = QStringLiteral("42"));
// A project address on a loopback port where nothing listens.
QString unreachableDsn();

} // namespace testsupport
