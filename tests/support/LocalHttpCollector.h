// A small HTTP/1.1 server on 127.0.0.1 that stands in for remote services in
// tests: it records every request (method, path, version, headers, body) and
// answers each with a chosen status and body, or, when silent, never answers.
// It runs on the thread that made it, so spin that thread's event loop
// (waitUntil) while a client talks to it. Keep-alive connections are served.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrl>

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

    QList<Request> requests() const;
    int requestCount() const;
    void clearRequests();

private:
    void accept();
    void readFrom(QTcpSocket* socket);
    int nextStatus();

    QTcpServer server_;
    QHash<QTcpSocket*, QByteArray> buffers_;
    mutable QMutex mutex_;
    QList<Request> requests_;
    std::deque<int> queued_;
    int status_ = 200;
    QByteArray responseBody_;
    QByteArray contentType_ = "application/json";
    bool silent_ = false;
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
