// SHA-256 digests written as 64 lower-case hexadecimal digits: the salted hash
// that stands for the user in every record, and the suite-name digest.
#pragma once

#include <QByteArray>
#include <QString>

namespace analytics {

struct CryptoHashing {
    // Digest of the UTF-8 bytes of string followed by salt (no separator).
    static QString sha256(const QString& string, const QString& salt);
    // Digest of the given bytes.
    static QString commonCryptoSha256(const QByteArray& strData);
};

} // namespace analytics
