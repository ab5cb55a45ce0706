#include "tests/e2e/BridgeClient.h"

#include "tests/support/TestSupport.h"

#include <QMessageAuthenticationCode>
#include <QUrl>

using namespace std::chrono_literals;

namespace testsupport {

QByteArray expectedFrame(const QByteArray& event) {
    const QByteArray hmac =
        QMessageAuthenticationCode::hash(event, "Gv2_rt_8815_q7d!bK4wF", QCryptographicHash::Sha256)
            .toHex();
    return "{\"event\":\"" + event + "\",\"hmac\":\"" + hmac + "\"}";
}

BridgeClient::BridgeClient() {
    QObject::connect(&socket_, &QWebSocket::textMessageReceived,
                     [this](const QString& text) { frames << text.toUtf8(); });
}

bool BridgeClient::connectToAgent() {
    return waitUntil(
        [&] {
            if (socket_.state() == QAbstractSocket::UnconnectedState)
                socket_.open(QUrl(QStringLiteral("ws://127.0.0.1:39271")));
            spin(50ms);
            return socket_.state() == QAbstractSocket::ConnectedState;
        },
        15s);
}

bool BridgeClient::waitForFrame(const QByteArray& frame, std::chrono::milliseconds timeout) {
    return waitUntil([&] { return frames.contains(frame); }, timeout);
}

} // namespace testsupport
