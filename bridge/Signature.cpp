#include "bridge/Signature.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

namespace bridge {

QByteArray hmacSha256Hex(const QByteArray& message, const QByteArray& key) {
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256).toHex();
}

QByteArray signedRecord(const QByteArray& member, const QByteArray& value, const QByteArray& key) {
    return "{\"" + member + "\":\"" + value + "\",\"hmac\":\"" + hmacSha256Hex(value, key) + "\"}";
}

} // namespace bridge
