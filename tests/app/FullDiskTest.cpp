// Every file the agent writes, on a full disk: each write fails, says so where
// its owner reports failures, and leaves the earlier file byte for byte. The
// disk is a small tmpfs where the test may mount one, and the file writer's
// failure seam everywhere (so a machine that forbids mounts still runs it).
#include "tests/support/FullDisk.h"
#include "analytics/DefaultsSuite.h"
#include "analytics/SignalCache.h"
#include "app/CrashGuard.h"
#include "bridge/FlagFileManager.h"
#include "platform/AutostartLoginItem.h"
#include "platform/CrashReporter.h"
#include "platform/UserDefaults.h"
#include "platform/crashreport/Outbox.h"
#include "tests/support/QtPrinting.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>

#include <gtest/gtest.h>

#include <functional>

using testsupport::FullDisk;

namespace {

// Every message logged while it lives, from any thread.
class Messages {
public:
    // The static pointer is set before the handler is installed. The handler that was in place is
    // kept so that the destructor can put it back.
    Messages() {
        current = this;
        previous_ = qInstallMessageHandler(&Messages::handler);
    }
    // Restores the earlier handler, then clears the pointer that handler() reads.
    ~Messages() {
        qInstallMessageHandler(previous_);
        current = nullptr;
    }
    // The lines are joined with newlines, so a searched part may also span two consecutive
    // messages.
    bool contains(const QString& part) const {
        QMutexLocker lock(&mutex_);
        return lines_.join(QLatin1Char('\n')).contains(part);
    }
    void add(const QString& line) {
        QMutexLocker lock(&mutex_);
        lines_ << line;
    }

private:
    // Static so that it fits QtMessageHandler. Messages are only recorded and are not passed to
    // the previous handler, so they stay out of the test output.
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message) {
        if (Messages* messages = current)
            messages->add(message);
    }
    // Atomic because Qt may call the handler from any thread.
    static inline std::atomic<Messages*> current{nullptr};
    mutable QMutex mutex_;
    QStringList lines_;
    QtMessageHandler previous_ = nullptr;
};

// A file that cannot be opened reads as a marker that matches no expected content, so the
// comparison fails and shows a value.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// An ASSERT in this void helper returns only from the helper; the calling test goes on after a
// failure here.
void writeAll(const QString& path, const QByteArray& bytes) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Hidden and system files are included so that a leftover temporary file shows up. Sorting lets
// two listings compare equal whatever order the iterator visits them in.
QStringList filesUnder(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

// Only the time and the type vary between records. The 6000-character payload makes each
// serialised record several kilobytes long.
analytics::SignalPostBody record(const QString& type) {
    analytics::SignalPostBody body;
    body.receivedAt = QDateTime::currentDateTimeUtc();
    body.appID = QStringLiteral("3F0B7C2A-91D4-4E6B-A8C5-D27E0F19B4A6");
    body.clientUser = QString(64, QLatin1Char('a'));
    body.sessionID = QStringLiteral("session");
    body.type = type;
    body.payload = {{QStringLiteral("detail"), QString(6000, QLatin1Char('d'))}};
    body.isTestMode = QStringLiteral("false");
    return body;
}

class FullDiskTest : public ::testing::TestWithParam<FullDisk::Kind> {};

TEST_P(FullDiskTest, EveryFileKeepsItsOldBytesAndTheFailureIsTold) {
    if (GetParam() == FullDisk::Kind::mounted && !FullDisk::canMount())
        GTEST_SKIP() << "no tmpfs can be mounted here; the injected case stands in";
    testsupport::TempHome home;
    // The assertion shows that the disk really is of the requested kind and did not fall back to
    // the other one.
    FullDisk disk(home.path(), GetParam());
    ASSERT_EQ(disk.kind(), GetParam());

    const QString program = home.file(QStringLiteral("bin/veilstone"));
    writeAll(program, "#!/bin/sh\n");
    QStringList analyticsErrors;
    // Errors the cache logs are collected in analyticsErrors, which the analytics cache row checks
    // later.
    analytics::SignalCache cache(
        analytics::LogHandler(analytics::LogHandler::LogLevel::error,
                              [&](auto, const QString& message) { analyticsErrors << message; }),
        analytics::SignalCache::fileURL());
    // The record is pushed before the disk is filled, so it is held in memory and is not yet on
    // disk.
    cache.push(record(QStringLiteral("new")));
    const QString suiteName = QStringLiteral("com.signalharbor.0123456789ab");

    // One file per row. old is written before the disk fills, write attempts the update on the
    // full disk, and failureTold checks that the owner reported the failure in its usual place.
    struct Row {
        const char* name;
        QString path;
        QByteArray old;
        std::function<void()> write;
        std::function<bool()> failureTold;
    };
    StdoutCapture printed;
    Messages messages;
    std::vector<Row> rows = {
        {"flag file", home.file(QStringLiteral(".veilstone/recording")),
         R"({"ts":"2024-03-05T07:08:09Z","hmac":"f523f1827947607d7b1dc463858fbc35a081307d5ffeb60b293dcd6aaff06469"})",
         [&] { FlagFileManager(home.path()).setIsRecording(true); },
         [&] { return printed.text().startsWith("Veilstone: Failed to create flag file: "); }},
        {"crash sentinel", crashguard::sentinelPath(), "pid=1",
         [] { crashguard::checkAndCreateSentinel(); },
         [&] { return messages.contains(QStringLiteral("Cannot write the crash sentinel")); }},
        {"crash log", crashguard::crashLogPath(), "[2024-03-05T07:08:09Z] an earlier crash\n",
         [] { crashguard::writeCrashReport(QString(9000, QLatin1Char('s'))); },
         [&] { return messages.contains(QStringLiteral("Cannot write the crash log")); }},
        {"crash report", platform::CrashReporter::outboxFolder() + QStringLiteral("/old.envelope"),
         "an unsent report",
         [] {
             // Stores a 9000-byte report under a 32-character identifier, next to the old envelope
             // in the same outbox folder.
             platform::crashreport::Outbox(platform::CrashReporter::outboxFolder())
                 .store(QString(32, QLatin1Char('e')), QByteArray(9000, 'e'));
         },
         [&] { return messages.contains(QStringLiteral("Cannot store crash report")); }},
        {"login item", platform::AutostartLoginItem::entryPath(),
         "[Desktop Entry]\nType=Application\nHidden=true\n",
         [&] {
             // registerService returns an outcome instead of logging it, so its description is
             // added to the messages to be checked like the other rows.
             const auto outcome = platform::AutostartLoginItem(program).registerService();
             messages.add(outcome.succeeded() ? QStringLiteral("written")
                                              : outcome.error().description);
         },
         [&] { return messages.contains(QStringLiteral("could not be written")); }},
        {"analytics settings", analytics::DefaultsSuite::filePathFor(suiteName),
         "{\n    \"defaultUserIdentifier\": \"OLD\"\n}\n",
         [&] {
             // The value is 9000 characters long, so the defaults file would grow well past its
             // old contents.
             analytics::DefaultsSuite::open(suiteName)->setValue(
                 QStringLiteral("defaultUserIdentifier"), QString(9000, QLatin1Char('N')));
             // Waits for the pending write, so the failure has been reported before the rows are
             // checked.
             analytics::DefaultsSuite::waitForWrites();
         },
         [&] { return messages.contains(QStringLiteral("Could not write defaults file")); }},
        {"analytics cache", analytics::SignalCache::fileURL(),
         QJsonDocument(QJsonArray{record(QStringLiteral("old")).toCacheJson()})
             .toJson(QJsonDocument::Compact),
         [&] { cache.backupCache(); },
         [&] { return analyticsErrors.contains(QStringLiteral("Error saving Telemetry cache")); }},
    };
    // The preferences are written by the toolkit's own settings writer, which
    // the injected failures do not reach.
    if (disk.kind() == FullDisk::Kind::mounted) {
        // This row is added only on a mounted disk, since an injected failure would not stop this
        // write.
        const QString preferences = home.file(QStringLiteral(".config/Veilstone/Veilstone.conf"));
        rows.push_back(
            {"preferences", preferences, "[General]\nlaunchAtLogin=true\n",
             [preferences] {
                 platform::UserDefaults::inFile(preferences)
                     ->setValue(QStringLiteral("cooldown"), QString(9000, QLatin1Char('c')));
             },
             [&] { return messages.contains(QStringLiteral("Could not save preferences")); }});
    }
    // Every old file is written while there is still room. The listing is taken after the fill, so
    // it includes whatever the fill itself left.
    for (const Row& row : rows)
        writeAll(row.path, row.old);
    disk.fill();
    const QStringList before = filesUnder(home.path());

    // All writes run first, then each row is checked under its own name, so one failing row still
    // reports on the others.
    for (const Row& row : rows)
        row.write();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(readAll(row.path), row.old);
        EXPECT_TRUE(row.failureTold());
    }
    // Comparing full sorted listings catches a temporary file or a new report that a failed write
    // left behind.
    EXPECT_EQ(filesUnder(home.path()), before) << "no temporary file or new report is left";
    // The single record pushed before the fill is still held by the cache after its save failed.
    EXPECT_EQ(cache.count(), 1) << "the records stay in memory";
}

INSTANTIATE_TEST_SUITE_P(Disks, FullDiskTest,
                         ::testing::Values(FullDisk::Kind::mounted, FullDisk::Kind::injected),
                         [](const auto& info) {
                             // Names the two instances in test output, for example
                             // FullDiskTest.EveryFileKeepsItsOldBytesAndTheFailureIsTold/tmpfs.
                             return info.param == FullDisk::Kind::mounted ? "tmpfs" : "injected";
                         });

} // namespace
