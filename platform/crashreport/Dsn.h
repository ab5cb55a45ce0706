// A crash-reporting project's client key address (DSN): where events go and
// the public key that authenticates them.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace platform::crashreport {

struct Dsn {
    QString text;
    QString scheme;
    QString publicKey;
    QString host;
    int port = -1;      // -1: the scheme's default
    QString pathPrefix; // path before the project identifier, without trailing slash
    QString projectId;

    // Accepts https, or http for a loopback host. Fills problem on failure.
    static std::optional<Dsn> parse(const QString& text, QString* problem = nullptr);

    bool isLoopback() const;
    // <scheme>://<host>[:port]<prefix>/api/<project>/envelope/
    QUrl envelopeUrl() const;
    // Value of the X-Sentry-Auth header.
    QByteArray authHeader() const;
};

// Name and version the client reports itself with.
inline constexpr char kClientName[] = "veilstone.crash-reporter";
inline constexpr char kClientVersion[] = "1.0.0";

} // namespace platform::crashreport
