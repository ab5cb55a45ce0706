// Reads the envelopes the crash-report client sends or stores, for tests.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace testsupport {

struct ParsedEnvelope {
    QJsonObject header;
    QJsonObject itemHeader;
    QByteArray payloadBytes;
    QJsonObject payload;
};

// An envelope of one item: header line, item header line, payload line.
inline ParsedEnvelope parseEnvelope(const QByteArray& body) {
    const QList<QByteArray> lines = body.split('\n');
    ParsedEnvelope parsed;
    parsed.header = QJsonDocument::fromJson(lines.value(0)).object();
    parsed.itemHeader = QJsonDocument::fromJson(lines.value(1)).object();
    parsed.payloadBytes = lines.value(2);
    parsed.payload = QJsonDocument::fromJson(parsed.payloadBytes).object();
    return parsed;
}

// The event's first exception entry (empty when it has none).
inline QJsonObject firstException(const QJsonObject& payload) {
    return payload.value("exception").toObject().value("values").toArray().first().toObject();
}

} // namespace testsupport
