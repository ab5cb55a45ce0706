#include "platform/crashreport/Envelope.h"

#include "platform/crashreport/Dsn.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUuid>

#include <cstdlib>
#include <cxxabi.h>

namespace platform::crashreport {
namespace {

QString levelName(CrashEvent::Level level) {
    switch (level) {
    case CrashEvent::Level::Info:
        return QStringLiteral("info");
    case CrashEvent::Level::Warning:
        return QStringLiteral("warning");
    case CrashEvent::Level::Error:
        return QStringLiteral("error");
    case CrashEvent::Level::Fatal:
        return QStringLiteral("fatal");
    }
    return QStringLiteral("error");
}

QString demangle(const QString& symbol) {
    int status = -1;
    char* readable = abi::__cxa_demangle(symbol.toLatin1().constData(), nullptr, nullptr, &status);
    QString result = status == 0 && readable ? QString::fromLatin1(readable) : symbol;
    std::free(readable);
    return result;
}

// One backtrace symbol line: "module(symbol+0x1a) [0x5566]", "module(+0x1a) [0x5566]",
// "module() [0x5566]" or "[0x5566]".
QJsonObject frameFromSymbolLine(const QString& line) {
    static const QRegularExpression withModule(
        QStringLiteral(R"(^(.*)\(([^()]*)\)\s*\[(0x[0-9a-fA-F]+)\]\s*$)"));
    static const QRegularExpression addressOnly(QStringLiteral(R"(^\s*\[(0x[0-9a-fA-F]+)\]\s*$)"));
    QJsonObject frame;
    if (const auto match = withModule.match(line); match.hasMatch()) {
        frame[QStringLiteral("instruction_addr")] = match.captured(3).toLower();
        const QString module = QFileInfo(match.captured(1).trimmed()).fileName();
        if (!module.isEmpty())
            frame[QStringLiteral("package")] = module;
        QString symbol = match.captured(2);
        const qsizetype offset = symbol.lastIndexOf(QRegularExpression(QStringLiteral("[+-]0x")));
        if (offset >= 0)
            symbol.truncate(offset);
        if (!symbol.isEmpty())
            frame[QStringLiteral("function")] = demangle(symbol);
    } else if (const auto address = addressOnly.match(line); address.hasMatch()) {
        frame[QStringLiteral("instruction_addr")] = address.captured(1).toLower();
    } else {
        frame[QStringLiteral("function")] = line.trimmed();
    }
    return frame;
}

QJsonObject stacktrace(const QStringList& lines) {
    return QJsonObject{{QStringLiteral("frames"), stackFrames(lines)}};
}

QJsonObject contexts() {
    const QJsonObject os{
        {QStringLiteral("name"), QStringLiteral("Linux")},
        {QStringLiteral("version"), QSysInfo::prettyProductName()},
        {QStringLiteral("kernel_version"), QSysInfo::kernelVersion()},
    };
    const QJsonObject device{{QStringLiteral("arch"), QSysInfo::currentCpuArchitecture()}};
    return QJsonObject{{QStringLiteral("os"), os}, {QStringLiteral("device"), device}};
}

QJsonObject sdk() {
    return QJsonObject{{QStringLiteral("name"), QLatin1String(kClientName)},
                       {QStringLiteral("version"), QLatin1String(kClientVersion)}};
}

} // namespace

QString newEventId() {
    return QUuid::createUuid().toString(QUuid::Id128);
}

QJsonArray stackFrames(const QStringList& symbolLines) {
    QJsonArray frames;
    for (auto line = symbolLines.crbegin(); line != symbolLines.crend(); ++line) {
        if (!line->trimmed().isEmpty())
            frames.append(frameFromSymbolLine(*line));
    }
    return frames;
}

QByteArray eventPayload(const CrashEvent& event, const QString& eventId, const QDateTime& time,
                        const EventContext& context) {
    QJsonObject payload{
        {QStringLiteral("event_id"), eventId},
        {QStringLiteral("timestamp"), time.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("platform"), QStringLiteral("native")},
        {QStringLiteral("level"), levelName(event.level)},
        {QStringLiteral("logger"), QStringLiteral("veilstone")},
        {QStringLiteral("contexts"), contexts()},
        {QStringLiteral("sdk"), sdk()},
    };
    if (!context.release.isEmpty())
        payload[QStringLiteral("release")] = context.release;
    if (!context.environment.isEmpty())
        payload[QStringLiteral("environment")] = context.environment;
    if (!event.message.isEmpty())
        payload[QStringLiteral("message")] =
            QJsonObject{{QStringLiteral("formatted"), event.message}};
    if (!event.extra.isEmpty())
        payload[QStringLiteral("extra")] = QJsonObject::fromVariantMap(event.extra);

    if (!event.exceptionType.isEmpty()) {
        QJsonObject exception{
            {QStringLiteral("type"), event.exceptionType},
            {QStringLiteral("value"), event.exceptionValue},
        };
        if (!event.mechanism.isEmpty())
            exception[QStringLiteral("mechanism")] =
                QJsonObject{{QStringLiteral("type"), event.mechanism},
                            {QStringLiteral("handled"), event.handled}};
        if (!event.stackFrames.isEmpty())
            exception[QStringLiteral("stacktrace")] = stacktrace(event.stackFrames);
        payload[QStringLiteral("exception")] =
            QJsonObject{{QStringLiteral("values"), QJsonArray{exception}}};
    } else if (!event.stackFrames.isEmpty()) {
        const QJsonObject thread{
            {QStringLiteral("current"), true},
            {QStringLiteral("crashed"), event.level == CrashEvent::Level::Fatal},
            {QStringLiteral("stacktrace"), stacktrace(event.stackFrames)},
        };
        payload[QStringLiteral("threads")] =
            QJsonObject{{QStringLiteral("values"), QJsonArray{thread}}};
    }
    return QJsonDocument(payload).toJson(QJsonDocument::Compact);
}

QByteArray envelope(const QString& eventId, const QByteArray& payload) {
    const QJsonObject header{{QStringLiteral("event_id"), eventId}, {QStringLiteral("sdk"), sdk()}};
    const QJsonObject itemHeader{
        {QStringLiteral("type"), QStringLiteral("event")},
        {QStringLiteral("content_type"), QStringLiteral("application/json")},
        {QStringLiteral("length"), qint64(payload.size())}};
    return QJsonDocument(header).toJson(QJsonDocument::Compact) + '\n' +
           QJsonDocument(itemHeader).toJson(QJsonDocument::Compact) + '\n' + payload + '\n';
}

} // namespace platform::crashreport
