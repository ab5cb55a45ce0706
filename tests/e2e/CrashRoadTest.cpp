// A crash as the user meets it: the killed agent leaves its record and
// sentinel, the next start reports the crash and shows the notice, and a clean
// stop leaves nothing for the start after.
#include "tests/support/AgentProcess.h"
#include "tests/support/LocalHttpCollector.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace std::chrono_literals;
using testsupport::AgentProcess;
using testsupport::LocalHttpCollector;
using testsupport::waitUntil;

namespace {

// The agent prints this once its bridge is up; startAgent waits up to 15 s for it, so each run is
// serving before the test signals it.
const QString kListening = QStringLiteral("WebSocket server listening");
// The notice the start after a crash prints; the third run checks it is absent after a clean stop.
const QString kNotice = QStringLiteral("Alert: Veilstone завершился неожиданно");

class CrashRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // dsn is built from the collector's address, so the test stops here if it cannot listen.
        ASSERT_TRUE(service.listen());
        dsn = testsupport::dsnFor(service);
    }
    // Both paths lie under the one temporary home every AgentProcess is given, so later runs, and
    // the test, see what earlier runs left.
    QString sentinel() const { return home.filePath(QStringLiteral(".veilstone/crash_sentinel")); }
    QString crashLog() const {
        return home.filePath(QStringLiteral(".local/state/Veilstone-crash.log"));
    }
    bool startAgent(AgentProcess& agent) {
        // Sends the agent's crash reports to the local collector instead of any outside service.
        agent.environment().insert(QStringLiteral("SENTRY_DSN"), dsn);
        return agent.start() && agent.waitForOutput(kListening, 15s);
    }

    QTemporaryDir home;
    LocalHttpCollector service;
    QString dsn;
};

TEST_F(CrashRoadTest, CrashIsRecordedReportedAtNextStartAndAnnouncedOnce) {
    {
        AgentProcess agent(home.path());
        ASSERT_TRUE(startAgent(agent)) << agent.output().toStdString();
        // SIGSEGV makes the agent crash, and the run must end as a crash exit.
        ASSERT_TRUE(agent.stop(SIGSEGV));
        EXPECT_EQ(agent.exitStatus(), QProcess::CrashExit);
    }
    EXPECT_TRUE(QFile::exists(sentinel())) << "a crashed run must leave its sentinel";
    QFile log(crashLog());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString record = QString::fromUtf8(log.readAll());
    // The record must start with a bracketed UTC timestamp and the signal with its description,
    // then a stack trace with at least one non-empty line.
    const QRegularExpression pattern(QStringLiteral(
        R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] Fatal signal: SIGSEGV \(segmentation fault\)\nStack trace:\n.+\n)"));
    EXPECT_TRUE(pattern.match(record).hasMatch()) << record.toStdString();

    {
        AgentProcess agent(home.path());
        ASSERT_TRUE(startAgent(agent)) << agent.output().toStdString();
        EXPECT_TRUE(agent.output().contains(kNotice)) << agent.output().toStdString();
        // The earlier crash is reported after start, so the test waits up to 10 s for a first
        // request.
        EXPECT_TRUE(waitUntil([&] { return service.requestCount() > 0; }, 10s))
            << agent.output().toStdString();
        bool reported = false;
        for (const LocalHttpCollector::Request& request : service.requests())
            reported |= request.path == "/api/42/envelope/" && request.body.contains("SIGSEGV");
        EXPECT_TRUE(reported) << "the crash of the earlier run reaches the service";
        ASSERT_TRUE(agent.stop(SIGTERM));
        EXPECT_EQ(agent.exitCode(), 0);
    }
    EXPECT_FALSE(QFile::exists(sentinel())) << "a clean stop removes the sentinel";

    {
        AgentProcess agent(home.path());
        ASSERT_TRUE(startAgent(agent)) << agent.output().toStdString();
        // Gives a late notice half a second to appear before checking that none did.
        testsupport::spin(500ms);
        EXPECT_FALSE(agent.output().contains(kNotice)) << "after a clean stop nothing is shown";
        ASSERT_TRUE(agent.stop(SIGTERM));
    }
}

} // namespace
