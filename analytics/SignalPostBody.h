// One analytics signal as it travels: a flat record with the app identifier,
// the hashed user, the session, the signal name, an optional number and the
// text payload. Two JSON forms: the request form (receivedAt as
// "yyyy-MM-ddTHH:mm:ss+0000") and the cache-file form (receivedAt as seconds
// since 2001-01-01 00:00:00 UTC).
#pragma once

#include "analytics/SignalParameters.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>

#include <optional>

namespace analytics {

struct SignalPostBody {
    QDateTime receivedAt;
    QString appID;
    QString clientUser;
    QString sessionID;
    QString type;
    std::optional<double> floatValue;
    SignalParameters payload;
    QString isTestMode;

    bool operator==(const SignalPostBody& other) const;

    QJsonObject toRequestJson() const;
    QJsonObject toCacheJson() const;
    // Fails (with the reason in error) on a missing required key or a wrong
    // type; keys other than the eight fields are ignored.
    static std::optional<SignalPostBody> fromCacheJson(const QJsonValue& value,
                                                       QString* error = nullptr);

    // One line: the type name, then every field as name and value.
    QString description() const;
};

// The request body: a compact JSON array of records in the request form.
QByteArray encodeRequestBody(const QList<SignalPostBody>& records);

// "yyyy-MM-ddTHH:mm:ss+0000" in UTC, whatever the local time zone.
QString telemetryDateString(const QDateTime& moment);

// The cache file's date form: seconds since 2001-01-01 00:00:00 UTC.
double referenceDateSeconds(const QDateTime& moment);
// Absent for a value no date can have.
std::optional<QDateTime> fromReferenceDateSeconds(double seconds);

} // namespace analytics
