#include "analytics/CryptoHashing.h"

#include <QCryptographicHash>

namespace analytics {

QString CryptoHashing::sha256(const QString& string, const QString& salt) {
    return commonCryptoSha256((string + salt).toUtf8());
}

QString CryptoHashing::commonCryptoSha256(const QByteArray& strData) {
    return QString::fromLatin1(
        QCryptographicHash::hash(strData, QCryptographicHash::Sha256).toHex());
}

} // namespace analytics
