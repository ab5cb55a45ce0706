#include "analytics/LogHandler.h"

#include <cstdio>

Q_LOGGING_CATEGORY(lcSignalHarbor, "SignalHarbor.LogHandler")

namespace analytics {

std::optional<LogHandler::LogLevel> LogHandler::levelFromRawValue(int rawValue) {
    switch (rawValue) {
    case 0:
        return LogLevel::debug;
    case 1:
        return LogLevel::info;
    case 2:
        return LogLevel::error;
    default:
        return std::nullopt;
    }
}

QString LogHandler::description(LogLevel level) {
    switch (level) {
    case LogLevel::debug:
        return QStringLiteral("DEBUG");
    case LogLevel::info:
        return QStringLiteral("INFO");
    case LogLevel::error:
        return QStringLiteral("ERROR");
    }
    return QString();
}

LogHandler::LogHandler(LogLevel level, Output output)
    : logLevel(level)
    , handler(std::move(output)) {
}

void LogHandler::log(LogLevel level, const QString& message) const {
    if (writes(level))
        handler(level, message);
}

LogHandler LogHandler::standard(LogLevel level) {
    return LogHandler(level, &LogHandler::systemLogOutput);
}

void LogHandler::systemLogOutput(LogLevel level, const QString& message) {
    switch (level) {
    case LogLevel::debug:
        qCDebug(lcSignalHarbor).noquote() << message;
        break;
    case LogLevel::info:
        qCInfo(lcSignalHarbor).noquote() << message;
        break;
    case LogLevel::error:
        qCCritical(lcSignalHarbor).noquote() << message;
        break;
    }
}

void LogHandler::standardOutput(LogLevel level, const QString& message) {
    const QByteArray line = QByteArrayLiteral("[SignalHarbor: ") + description(level).toUtf8() +
                            QByteArrayLiteral("] ") + message.toUtf8() + '\n';
    // One write per line keeps lines from different threads whole.
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace analytics
