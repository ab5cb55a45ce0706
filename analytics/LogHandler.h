// The analytics client's diagnostics: a lowest level paired with an output.
// The client writes every message through the handler of its configuration and
// never logs directly.
#pragma once

#include <QLoggingCategory>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

// The system-log stand-in of the client: subsystem "SignalHarbor", category "LogHandler".
Q_DECLARE_LOGGING_CATEGORY(lcSignalHarbor)

namespace analytics {

struct LogHandler {
    enum class LogLevel : int { debug = 0, info = 1, error = 2 };

    // No level for a raw value other than 0, 1 or 2.
    static std::optional<LogLevel> levelFromRawValue(int rawValue);
    // "DEBUG", "INFO" or "ERROR".
    static QString description(LogLevel level);

    // Called with the level and the message; may be called from any thread.
    using Output = std::function<void(LogLevel, const QString&)>;

    LogLevel logLevel = LogLevel::info;
    Output handler;

    LogHandler(LogLevel level, Output output);

    // Hands the message to the output when level is at least logLevel.
    void log(LogLevel level, const QString& message) const;
    bool writes(LogLevel level) const { return handler && level >= logLevel; }

    // The default handler of a configuration: the system log (the Qt category above).
    static LogHandler standard(LogLevel level);

    // Outputs. The message is always an argument, never a format.
    static void systemLogOutput(LogLevel level, const QString& message);
    // One line on standard output: "[SignalHarbor: LEVEL] message".
    static void standardOutput(LogLevel level, const QString& message);
};

// Writes through an optional handler; the text is built only when it will be written.
template <typename MakeText>
void log(const std::optional<LogHandler>& handler, LogHandler::LogLevel level,
         MakeText&& makeText) {
    if (handler && handler->writes(level))
        handler->handler(level, std::forward<MakeText>(makeText)());
}

} // namespace analytics
