/*
 * Tests the manager that marks recording with a signed timestamp file under a home folder.
 * setIsRecording writes or removes that file, keepFlag puts a missing one back while recording,
 * and removeFlag deletes it without changing the state. The fixture supplies the clock through a
 * lambda that reads the `now` field, and it routes error reports into `reports` through the error
 * sink. Each test sets `now` before a write, then checks the file bytes, reports, log lines and
 * stdout. A parameterised suite repeats the full-disk and read-only checks on a mounted tmpfs and
 * on an injected write failure.
 */
#include "bridge/FlagFileManager.h"

#include "platform/ErrorReporting.h"
#include "tests/support/FullDisk.h"
#include "tests/support/LogCapture.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// HMAC-SHA-256 under the flag key, computed independently of this code.
constexpr char kSignedAt20240305[] =
    R"({"ts":"2024-03-05T07:08:09Z","hmac":"f523f1827947607d7b1dc463858fbc35a081307d5ffeb60b293dcd6aaff06469"})";
constexpr char kSignedAt20311231[] =
    R"({"ts":"2031-12-31T23:59:59Z","hmac":"ad89ec749fc27bd8667a1d984db48250c09791d70db6a62aed330de38e064379"})";

// A missing or unreadable file comes back empty, so it simply compares unequal to any expected
// content.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Report {
    QString domain, description;
};

// The constructor sends every error report into `reports`. The destructor sets an empty sink so
// that no later report writes into this fixture after it is destroyed.
class FlagFileManagerTest : public ::testing::Test {
protected:
    FlagFileManagerTest() {
        platform::errors::setSink([this](const QString& domain, const QString& description) {
            reports.push_back({domain, description});
        });
    }
    ~FlagFileManagerTest() override { platform::errors::setSink({}); }

    // The lambda captures this and reads `now` on every call, so changing `now` between calls
    // changes the next timestamp. A manager made here must not outlive the fixture.
    FlagFileManager manager(const QString& homeFolder) {
        return FlagFileManager(homeFolder, [this] { return now; });
    }

    testsupport::TempHome home;
    // Starts as an invalid QDateTime, so each test sets it before the first write.
    QDateTime now;
    std::vector<Report> reports;
};

TEST_F(FlagFileManagerTest, WritesTheSignedTimestampInUtcToWholeSeconds) {
    struct Case {
        const char* name;
        QDateTime time;
    };
    const QDate day(2024, 3, 5);
    // All three cases must give the same bytes. 09:08:09 at +02:00 becomes 07:08:09Z, and
    // 07:08:09.999 becomes :09, not :10.
    const Case cases[] = {
        {"utc", QDateTime(day, QTime(7, 8, 9), QTimeZone::utc())},
        {"fraction dropped, not rounded", QDateTime(day, QTime(7, 8, 9, 999), QTimeZone::utc())},
        {"offset converted to Z", QDateTime(day, QTime(9, 8, 9), QTimeZone(2 * 3600))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the marker folder so that each case starts with no flag file.
        QDir(home.file(".veilstone")).removeRecursively();
        now = c.time;
        FlagFileManager flags = manager(home.path());

        flags.setIsRecording(true);

        EXPECT_TRUE(flags.isRecording());
        EXPECT_EQ(flags.flagPath(), home.file(".veilstone/recording"));
        const QByteArray text = readAll(flags.flagPath());
        EXPECT_EQ(text, kSignedAt20240305);
        EXPECT_EQ(text.size(), 103);
    }
    EXPECT_TRUE(reports.empty());
}

TEST_F(FlagFileManagerTest, DefaultHomeAndClockGiveAWellFormedFile) {
    // Built with no home and no clock. The test expects its directory under the fixture's home and
    // its timestamp from the real clock.
    FlagFileManager flags;
    EXPECT_EQ(flags.directoryPath(), home.file(".veilstone"));

    flags.setIsRecording(true);

    const QByteArray text = readAll(flags.flagPath());
    ASSERT_EQ(text.size(), 103) << text.constData();
    const QDateTime written =
        QDateTime::fromString(QString::fromLatin1(text.mid(7, 20)), Qt::ISODate);
    // The real clock was used, so the written time only has to fall within five seconds of now.
    EXPECT_LE(qAbs(written.secsTo(QDateTime::currentDateTimeUtc())), 5);
    EXPECT_TRUE(text.endsWith("\"}"));
}

TEST_F(FlagFileManagerTest, RecordingAgainReplacesTheFileWhole) {
    FlagFileManager flags = manager(home.path());
    now = QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9), QTimeZone::utc());
    flags.setIsRecording(true);
    struct stat before {};
    ASSERT_EQ(stat(QFile::encodeName(flags.flagPath()).constData(), &before), 0);

    now = QDateTime(QDate(2031, 12, 31), QTime(23, 59, 59), QTimeZone::utc());
    flags.setIsRecording(true);

    EXPECT_EQ(readAll(flags.flagPath()), kSignedAt20311231);
    // A new file renamed over the old one, not the old one rewritten in place.
    struct stat after {};
    ASSERT_EQ(stat(QFile::encodeName(flags.flagPath()).constData(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
    // Only the flag file is left, so no temporary file from the replacing write stays beside it.
    EXPECT_EQ(QDir(flags.directoryPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"recording"});
}

// The write replaces the link itself and never writes through it. Removal then deletes the file
// that replaced the link, and the link's target stays untouched throughout.
TEST_F(FlagFileManagerTest, ALinkPlantedAtTheFlagPathIsReplacedAndItsTargetKept) {
    const QString notes = home.file("notes.txt");
    QFile file(notes);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("my notes");
    file.close();
    FlagFileManager flags = manager(home.path());
    ASSERT_TRUE(QDir().mkpath(flags.directoryPath()));
    ASSERT_TRUE(QFile::link(notes, flags.flagPath()));
    now = QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9), QTimeZone::utc());

    flags.setIsRecording(true);
    EXPECT_EQ(readAll(notes), "my notes");
    EXPECT_FALSE(QFileInfo(flags.flagPath()).isSymLink());
    EXPECT_EQ(readAll(flags.flagPath()), kSignedAt20240305);

    flags.setIsRecording(false);
    EXPECT_FALSE(QFileInfo::exists(flags.flagPath()));
    EXPECT_EQ(readAll(notes), "my notes");
    EXPECT_TRUE(reports.empty());
}

// A folder at the flag file's path would refuse every write. It is set aside
// whole under a free name beside it, once, and the flag file takes its place.
TEST_F(FlagFileManagerTest, AFolderAtTheFlagPathIsSetAsideWithItsContents) {
    struct Case {
        const char* name;
        QStringList taken;   // names beside the flag path already in use
        QString aside;       // where the folder goes
        bool firstRecording; // the first state set: a start finds no capture first
    };
    // In the second case, recording.folder and recording.folder-2 are taken, so the folder goes to
    // the first free suffix, -3. In the third case, a removal is the first call that meets the
    // folder.
    const Case cases[] = {
        {"free name", {}, "recording.folder", true},
        {"that name taken", {"recording.folder", "recording.folder-2"}, "recording.folder-3", true},
        {"found by a removal", {}, "recording.folder", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(home.file(".veilstone")).removeRecursively();
        FlagFileManager flags = manager(home.path());
        ASSERT_TRUE(QDir().mkpath(flags.flagPath() + "/inner"));
        QFile kept(flags.flagPath() + "/inner/notes.txt");
        ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
        kept.write("my notes");
        kept.close();
        for (const QString& name : c.taken) {
            QFile other(flags.directoryPath() + "/" + name);
            ASSERT_TRUE(other.open(QIODevice::WriteOnly));
            other.write(name.toUtf8());
        }
        now = QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9), QTimeZone::utc());
        LogCapture log("com.tallowbrooker.veilstone.app");
        StdoutCapture output;

        // Four calls meet the path, yet the log must hold exactly one warning. The folder is moved
        // once, and later calls find the ordinary flag file.
        flags.setIsRecording(c.firstRecording);
        flags.keepFlag();
        flags.setIsRecording(false);
        flags.setIsRecording(true);

        EXPECT_EQ(readAll(flags.flagPath()), kSignedAt20240305);
        const QString aside = flags.directoryPath() + "/" + c.aside;
        EXPECT_EQ(readAll(aside + "/inner/notes.txt"), "my notes");
        for (const QString& name : c.taken)
            EXPECT_EQ(readAll(flags.directoryPath() + "/" + name), name.toUtf8());
        // Setting the folder aside only logs a warning. It neither prints nor reports an error.
        EXPECT_EQ(output.text(), QByteArray());
        EXPECT_TRUE(reports.empty());
        EXPECT_EQ(log.lines(),
                  QStringList{QStringLiteral("warning: A folder stood at the flag file's path; it "
                                             "is set aside as ") +
                              aside})
            << log.lines().join(u'\n').toStdString();
    }
}

TEST_F(FlagFileManagerTest, NotRecordingRemovesTheFileAndAMissingFileIsQuiet) {
    StdoutCapture output;
    FlagFileManager flags = manager(home.path());
    now = QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9), QTimeZone::utc());

    // Removing a file that was never written prints nothing and reports nothing.
    flags.setIsRecording(false);
    flags.removeFlag();
    EXPECT_FALSE(QFileInfo::exists(flags.flagPath()));

    flags.setIsRecording(true);
    flags.setIsRecording(false);
    EXPECT_FALSE(flags.isRecording());
    EXPECT_FALSE(QFileInfo::exists(flags.flagPath()));

    // Removal at exit leaves the state alone.
    flags.setIsRecording(true);
    flags.removeFlag();
    EXPECT_TRUE(flags.isRecording());
    EXPECT_FALSE(QFileInfo::exists(flags.flagPath()));

    EXPECT_EQ(output.text(), QByteArray());
    EXPECT_TRUE(reports.empty());
}

TEST_F(FlagFileManagerTest, AFailedWriteIsPrintedAndReported) {
    struct Case {
        const char* name;
        const char* plainFile;  // made a regular file before writing
        const char* homeFolder; // under the temporary home; null for the home itself
    };
    // In the first case the marker folder's path is a plain file. In the second, the home itself
    // is a plain file, so the folder beneath it cannot be made.
    const Case cases[] = {
        {"marker folder is a regular file", ".veilstone", nullptr},
        {"home is a regular file, so the folder cannot be made", "home", "home"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        QFile plain(home.file(c.plainFile));
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
        plain.write("x");
        plain.close();
        FlagFileManager flags = manager(c.homeFolder ? home.file(c.homeFolder) : home.path());
        now = QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9), QTimeZone::utc());

        StdoutCapture output;
        flags.setIsRecording(true);
        const QByteArray printed = output.text();

        EXPECT_TRUE(flags.isRecording());
        // The plain file that blocked the write keeps its content, so the failure did not
        // overwrite it.
        EXPECT_EQ(readAll(plain.fileName()), "x");
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].domain, "FlagFileManager");
        EXPECT_FALSE(reports[0].description.isEmpty());
        // The printed line carries the same description as the report, followed by a newline.
        EXPECT_EQ(printed, "Veilstone: Failed to create flag file: " +
                               reports[0].description.toUtf8() + "\n");
        plain.remove();
    }
}

// A full disk, then room again, while recording: the flag file the disk
// refused comes back at the next pass, and so does one removed by hand. A
// removal that fails on a read-only home is logged. On a small tmpfs where
// the test may mount one, through the file writer's failure seam elsewhere.
class FlagFileOnADiskTest : public FlagFileManagerTest,
                            public ::testing::WithParamInterface<testsupport::FullDisk::Kind> {
protected:
    // The mounted kind needs tmpfs mount rights and is skipped without them. The injected kind
    // always runs.
    void SetUp() override {
        if (GetParam() == testsupport::FullDisk::Kind::mounted &&
            !testsupport::FullDisk::canMount())
            GTEST_SKIP() << "no tmpfs can be mounted here; the injected case stands in";
        // The disk is the marker folder itself.
        ASSERT_TRUE(QDir().mkpath(home.file(".veilstone")));
        disk = std::make_unique<testsupport::FullDisk>(home.file(".veilstone"), GetParam());
        // Confirms that the disk helper gave the kind asked for, so a skipped mount cannot pass as
        // the mounted case.
        ASSERT_EQ(disk->kind(), GetParam());
    }

    std::unique_ptr<testsupport::FullDisk> disk;
};

TEST_P(FlagFileOnADiskTest, AFlagFileRefusedWhileRecordingComesBackAtTheNextPass) {
    FlagFileManager flags = manager(home.path());
    now = QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9), QTimeZone::utc());
    LogCapture log("com.tallowbrooker.veilstone.app");
    disk->fill();

    StdoutCapture output;
    flags.setIsRecording(true);
    EXPECT_FALSE(QFileInfo::exists(flags.flagPath()));
    EXPECT_TRUE(output.text().startsWith("Veilstone: Failed to create flag file: "));
    EXPECT_EQ(reports.size(), 1u);

    // Passes while the disk stays full: the same failure is not told again.
    flags.keepFlag();
    flags.keepFlag();
    EXPECT_FALSE(QFileInfo::exists(flags.flagPath()));
    EXPECT_EQ(output.text().count("Failed to create flag file"), 1);
    EXPECT_EQ(reports.size(), 1u);

    disk->makeRoom();
    // With room again, the next pass writes the file and logs once that it was missing.
    flags.keepFlag();
    EXPECT_EQ(readAll(flags.flagPath()), kSignedAt20240305);
    EXPECT_EQ(log.countStartingWith(QStringLiteral("info: The flag file was missing")), 1);

    // Present: a pass leaves it as it is.
    struct stat before {};
    ASSERT_EQ(stat(QFile::encodeName(flags.flagPath()).constData(), &before), 0);
    flags.keepFlag();
    struct stat after {};
    ASSERT_EQ(stat(QFile::encodeName(flags.flagPath()).constData(), &after), 0);
    // An unchanged inode shows that a pass leaves an existing file alone and does not rewrite it.
    EXPECT_EQ(before.st_ino, after.st_ino);

    // Removed by hand while recording: back at the next pass.
    ASSERT_TRUE(QFile::remove(flags.flagPath()));
    flags.keepFlag();
    // `now` has not moved, so the restored file has the same bytes as before.
    EXPECT_EQ(readAll(flags.flagPath()), kSignedAt20240305);

    // Not recording: a pass writes nothing.
    flags.setIsRecording(false);
    flags.keepFlag();
    EXPECT_FALSE(QFileInfo::exists(flags.flagPath()));
    // Throughout the test, the only report is the first refused write.
    EXPECT_EQ(reports.size(), 1u);
}

TEST_P(FlagFileOnADiskTest, ARemovalRefusedByAReadOnlyHomeIsLogged) {
    FlagFileManager flags = manager(home.path());
    now = QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9), QTimeZone::utc());
    flags.setIsRecording(true);
    ASSERT_TRUE(QFileInfo::exists(flags.flagPath()));
    LogCapture log("com.tallowbrooker.veilstone.app");
    // Makes the marker folder read-only, so the coming removal fails.
    disk->makeReadOnly();

    // The failed removal leaves the file in place. It logs a single warning that names the path,
    // and no other line.
    flags.setIsRecording(false);
    EXPECT_TRUE(QFileInfo::exists(flags.flagPath()));
    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("warning: Cannot remove the flag file ") +
                                    flags.flagPath()))
        << lines[0].toStdString();
}

INSTANTIATE_TEST_SUITE_P(Disks, FlagFileOnADiskTest,
                         ::testing::Values(testsupport::FullDisk::Kind::mounted,
                                           testsupport::FullDisk::Kind::injected),
                         [](const auto& info) {
                             // Names the instances after the kind of disk, so a failure shows
                             // which disk it happened on.
                             return info.param == testsupport::FullDisk::Kind::mounted ? "tmpfs"
                                                                                       : "injected";
                         });

} // namespace
