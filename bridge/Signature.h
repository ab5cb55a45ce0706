// Signed records for the editor extensions: a one-member JSON object plus the
// HMAC-SHA-256 of its value, written without whitespace or escaping.
#pragma once

#include <QByteArray>

namespace bridge {

// 64 lower-case hexadecimal digits of HMAC-SHA-256(key, message).
QByteArray hmacSha256Hex(const QByteArray& message, const QByteArray& key);

// {"<member>":"<value>","hmac":"<hmacSha256Hex(value, key)>"}. The value is
// inserted verbatim, so it must not need JSON escaping.
QByteArray signedRecord(const QByteArray& member, const QByteArray& value, const QByteArray& key);

} // namespace bridge
