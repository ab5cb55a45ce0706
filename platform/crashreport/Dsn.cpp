#include "platform/crashreport/Dsn.h"

#include <QHostAddress>

namespace platform::crashreport {
namespace {

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

std::optional<Dsn> fail(QString* problem, const QString& why) {
    if (problem)
        *problem = why;
    return std::nullopt;
}

} // namespace

std::optional<Dsn> Dsn::parse(const QString& text, QString* problem) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid())
        return fail(problem, QStringLiteral("not a valid address"));

    Dsn dsn;
    dsn.text = text.trimmed();
    dsn.scheme = url.scheme().toLower();
    dsn.publicKey = url.userName();
    dsn.host = url.host();
    dsn.port = url.port();
    if (dsn.host.isEmpty())
        return fail(problem, QStringLiteral("no host"));
    if (dsn.publicKey.isEmpty())
        return fail(problem, QStringLiteral("no public key"));
    if (dsn.scheme != QLatin1String("https") &&
        !(dsn.scheme == QLatin1String("http") && isLoopbackHost(dsn.host)))
        return fail(problem, QStringLiteral("only https is accepted for a remote host"));

    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    dsn.projectId = path.mid(slash + 1);
    dsn.pathPrefix = slash > 0 ? path.left(slash) : QString();
    if (dsn.projectId.isEmpty())
        return fail(problem, QStringLiteral("no project identifier"));
    return dsn;
}

bool Dsn::isLoopback() const {
    return isLoopbackHost(host);
}

QUrl Dsn::envelopeUrl() const {
    QUrl url;
    url.setScheme(scheme);
    url.setHost(host);
    url.setPort(port);
    url.setPath(pathPrefix + QStringLiteral("/api/") + projectId + QStringLiteral("/envelope/"));
    return url;
}

QByteArray Dsn::authHeader() const {
    return QByteArrayLiteral("Sentry sentry_version=7, sentry_client=") + kClientName + '/' +
           kClientVersion + QByteArrayLiteral(", sentry_key=") + publicKey.toUtf8();
}

} // namespace platform::crashreport
