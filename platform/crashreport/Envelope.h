// Turns a crash event into the service's JSON event and wraps it in an
// envelope: a header line, an item header line and the event on one line.
#pragma once

#include "platform/CrashReporter.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QString>

namespace platform::crashreport {

// What every event of a run carries besides its own content.
struct EventContext {
    QString release;
    QString environment;
};

// 32 lower-case hexadecimal digits.
QString newEventId();

QByteArray eventPayload(const CrashEvent& event, const QString& eventId, const QDateTime& time,
                        const EventContext& context);
QByteArray envelope(const QString& eventId, const QByteArray& payload);

// Stack frames from backtrace symbol lines (innermost first) in the service's
// order (outermost first). Only a module's file name is kept, never its folder.
QJsonArray stackFrames(const QStringList& symbolLines);

} // namespace platform::crashreport
