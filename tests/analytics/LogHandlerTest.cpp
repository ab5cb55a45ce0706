#include "tests/analytics/AnalyticsTestSupport.h"

#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

using namespace analyticstest;

namespace {

// Runs body with standard output sent to a file and returns what was printed.
QByteArray captureStandardOutput(const std::function<void()>& body) {
    QTemporaryFile file;
    EXPECT_TRUE(file.open());
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(file.handle(), STDOUT_FILENO);
    body();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    file.seek(0);
    return file.readAll();
}

} // namespace

TEST(AnalyticsLogHandler, WritesMessagesAtOrAboveItsLevel) {
    struct Case {
        Level handlerLevel;
        Level messageLevel;
        bool written;
    };
    const Case cases[] = {
        {Level::debug, Level::debug, true},  {Level::debug, Level::info, true},
        {Level::debug, Level::error, true},  {Level::info, Level::debug, false},
        {Level::info, Level::info, true},    {Level::info, Level::error, true},
        {Level::error, Level::debug, false}, {Level::error, Level::info, false},
        {Level::error, Level::error, true},
    };
    for (const Case& c : cases) {
        QStringList written;
        const LogHandler handler(c.handlerLevel,
                                 [&](Level, const QString& message) { written.append(message); });
        handler.log(c.messageLevel, QStringLiteral("m"));
        EXPECT_EQ(!written.isEmpty(), c.written)
            << int(c.handlerLevel) << " handler, " << int(c.messageLevel) << " message";
    }
}

TEST(AnalyticsLogHandler, LevelsFromRawValuesAndTheirDescriptions) {
    EXPECT_EQ(LogHandler::levelFromRawValue(0), Level::debug);
    EXPECT_EQ(LogHandler::levelFromRawValue(1), Level::info);
    EXPECT_EQ(LogHandler::levelFromRawValue(2), Level::error);
    EXPECT_EQ(LogHandler::levelFromRawValue(3), std::nullopt);
    EXPECT_EQ(LogHandler::levelFromRawValue(-1), std::nullopt);
    EXPECT_EQ(LogHandler::description(Level::debug), "DEBUG");
    EXPECT_EQ(LogHandler::description(Level::info), "INFO");
    EXPECT_EQ(LogHandler::description(Level::error), "ERROR");
}

TEST(AnalyticsLogHandler, StandardOutputPrintsOneLinePerMessageWithTheMessageTakenLiterally) {
    const QByteArray printed = captureStandardOutput([] {
        LogHandler::standardOutput(Level::debug, QStringLiteral("Sending 3 signals"));
        LogHandler::standardOutput(Level::error, QStringLiteral("100% %s %n done"));
    });
    EXPECT_EQ(printed, "[SignalHarbor: DEBUG] Sending 3 signals\n"
                       "[SignalHarbor: ERROR] 100% %s %n done\n");
}

TEST(AnalyticsLogHandler, StandardHandlerWritesToTheClientsLogCategory) {
    QtLogCapture capture;
    const LogHandler handler = LogHandler::standard(Level::info);
    handler.log(Level::debug, QStringLiteral("dropped"));
    handler.log(Level::info, QStringLiteral("Loaded 5 signals"));
    handler.log(Level::error, QStringLiteral("50% %s"));

    const auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].type, QtInfoMsg);
    EXPECT_EQ(messages[0].text, "Loaded 5 signals");
    EXPECT_EQ(messages[1].type, QtCriticalMsg);
    EXPECT_EQ(messages[1].text, "50% %s");
}
