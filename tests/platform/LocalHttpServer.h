// A small HTTP/1.1 responder on a loopback port for tests: it records every
// request and answers each with the preset status and an empty JSON body.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

namespace testsupport {

class LocalHttpServer : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    LocalHttpServer();
    ~LocalHttpServer() override;

    quint16 port() const;
    // http://<key>@127.0.0.1:<port>/<project>
    QString dsn(const QString& key = QStringLiteral("0123456789abcdef0123456789abcdef"),
                const QString& project = QStringLiteral("42")) const;

    int status = 200;
    QList<Request> requests;

private:
    void accept();
    void read(QTcpSocket* socket);

    QTcpServer* server_;
    QHash<QTcpSocket*, QByteArray> buffers_;
};

// A loopback address where nothing listens.
QString unreachableDsn();

} // namespace testsupport
