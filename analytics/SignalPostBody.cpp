#include "analytics/SignalPostBody.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QTimeZone>

#include <cmath>

namespace analytics {
namespace {

const QDateTime& referenceDate() {
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return date;
}

QJsonObject toJson(const SignalPostBody& record, const QJsonValue& receivedAt) {
    QJsonObject payload;
    for (auto it = record.payload.begin(); it != record.payload.end(); ++it)
        payload.insert(it.key(), it.value());
    QJsonObject object{{QStringLiteral("receivedAt"), receivedAt},
                       {QStringLiteral("appID"), record.appID},
                       {QStringLiteral("clientUser"), record.clientUser},
                       {QStringLiteral("sessionID"), record.sessionID},
                       {QStringLiteral("type"), record.type},
                       {QStringLiteral("payload"), payload},
                       {QStringLiteral("isTestMode"), record.isTestMode}};
    if (record.floatValue)
        object.insert(QStringLiteral("floatValue"), *record.floatValue);
    return object;
}

bool readText(const QJsonObject& object, const char* key, QString* out, QString* error) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString()) {
        if (error)
            *error =
                QStringLiteral("%1 is %2")
                    .arg(QLatin1String(key), value.isUndefined() ? QStringLiteral("missing")
                                                                 : QStringLiteral("not a text"));
        return false;
    }
    *out = value.toString();
    return true;
}

QString quoted(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

bool SignalPostBody::operator==(const SignalPostBody& other) const {
    return receivedAt == other.receivedAt && appID == other.appID &&
           clientUser == other.clientUser && sessionID == other.sessionID && type == other.type &&
           floatValue == other.floatValue && payload == other.payload &&
           isTestMode == other.isTestMode;
}

QJsonObject SignalPostBody::toRequestJson() const {
    return toJson(*this, telemetryDateString(receivedAt));
}

QJsonObject SignalPostBody::toCacheJson() const {
    return toJson(*this, referenceDateSeconds(receivedAt));
}

std::optional<SignalPostBody> SignalPostBody::fromCacheJson(const QJsonValue& value,
                                                            QString* error) {
    if (!value.isObject()) {
        if (error)
            *error = QStringLiteral("not an object");
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    SignalPostBody record;
    const QJsonValue receivedAt = object.value(QStringLiteral("receivedAt"));
    if (!receivedAt.isDouble()) {
        if (error)
            *error = QStringLiteral("receivedAt is not a number");
        return std::nullopt;
    }
    const std::optional<QDateTime> moment = fromReferenceDateSeconds(receivedAt.toDouble());
    if (!moment) {
        if (error)
            *error = QStringLiteral("receivedAt is out of range");
        return std::nullopt;
    }
    record.receivedAt = *moment;
    if (!readText(object, "appID", &record.appID, error) ||
        !readText(object, "clientUser", &record.clientUser, error) ||
        !readText(object, "sessionID", &record.sessionID, error) ||
        !readText(object, "type", &record.type, error) ||
        !readText(object, "isTestMode", &record.isTestMode, error))
        return std::nullopt;
    const QJsonValue floatValue = object.value(QStringLiteral("floatValue"));
    if (floatValue.isDouble()) {
        record.floatValue = floatValue.toDouble();
    } else if (!floatValue.isUndefined() && !floatValue.isNull()) {
        if (error)
            *error = QStringLiteral("floatValue is not a number");
        return std::nullopt;
    }
    const QJsonValue payload = object.value(QStringLiteral("payload"));
    if (!payload.isObject()) {
        if (error)
            *error = QStringLiteral("payload is not an object");
        return std::nullopt;
    }
    const QJsonObject entries = payload.toObject();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (!it.value().isString()) {
            if (error)
                *error = QStringLiteral("payload value of %1 is not a text").arg(it.key());
            return std::nullopt;
        }
        record.payload.insert(it.key(), it.value().toString());
    }
    return record;
}

QString SignalPostBody::description() const {
    QStringList entries;
    for (auto it = payload.begin(); it != payload.end(); ++it)
        entries.append(quoted(it.key()) + QStringLiteral(": ") + quoted(it.value()));
    return QStringLiteral("SignalPostBody(receivedAt: ") + telemetryDateString(receivedAt) +
           QStringLiteral(", appID: ") + quoted(appID) + QStringLiteral(", clientUser: ") +
           quoted(clientUser) + QStringLiteral(", sessionID: ") + quoted(sessionID) +
           QStringLiteral(", type: ") + quoted(type) + QStringLiteral(", floatValue: ") +
           (floatValue ? QStringLiteral("Optional(%1)").arg(*floatValue) : QStringLiteral("nil")) +
           QStringLiteral(", payload: [") + entries.join(QStringLiteral(", ")) +
           QStringLiteral("], isTestMode: ") + quoted(isTestMode) + QLatin1Char(')');
}

QByteArray encodeRequestBody(const QList<SignalPostBody>& records) {
    QJsonArray array;
    for (const SignalPostBody& record : records)
        array.append(record.toRequestJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QString telemetryDateString(const QDateTime& moment) {
    return QLocale(QLocale::English, QLocale::UnitedStates)
               .toString(moment.toUTC(), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) +
           QStringLiteral("+0000");
}

double referenceDateSeconds(const QDateTime& moment) {
    return double(referenceDate().msecsTo(moment)) / 1000.0;
}

std::optional<QDateTime> fromReferenceDateSeconds(double seconds) {
    // About 300,000 years either side: far beyond any real record, well inside qint64 ms.
    constexpr double kLimit = 1e13;
    if (!std::isfinite(seconds) || std::fabs(seconds) > kLimit)
        return std::nullopt;
    return referenceDate().addMSecs(qint64(std::llround(seconds * 1000.0)));
}

} // namespace analytics
