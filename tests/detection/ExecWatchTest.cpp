// The exec watch on programs the test installs into a folder of its own.
#include "detection/proc/ExecWatch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

class ExecWatchTest : public ::testing::Test {
protected:
    ExecWatchTest() { QDir().mkpath(bin()); }

    QString bin() const { return dir.filePath(QStringLiteral("bin")); }

    // Writes a program of the table (or any file) into the watched folder, by
    // a rename as package managers replace files.
    void install(const QString& name, const QByteArray& content = "#!/bin/sh\n") {
        const QString path = bin() + QLatin1Char('/') + name;
        QFile file(path + QStringLiteral(".new"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        ASSERT_EQ(::rename(QFile::encodeName(file.fileName()).constData(),
                           QFile::encodeName(path).constData()),
                  0);
    }

    // Opens a file as the kernel opens a program it execs.
    void open(const QString& name) {
        const int fd = ::open(QFile::encodeName(bin() + QLatin1Char('/') + name).constData(),
                              O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }

    QTemporaryDir dir;
};

TEST_F(ExecWatchTest, AProgramReplacedByRenameIsWatchedAgainAfterTheChange) {
    install(QStringLiteral("kooha"));
    install(QStringLiteral("code")); // an editor of the table: its start can begin no capture
    ExecWatch watch({{QFile::encodeName(bin())}, {}});
    ASSERT_TRUE(watch.isValid());
    EXPECT_EQ(watch.rewatch(), 1);

    open(QStringLiteral("code"));
    ExecWatch::Events events = watch.read();
    EXPECT_FALSE(events.opened);
    open(QStringLiteral("kooha"));
    events = watch.read();
    EXPECT_TRUE(events.opened);
    EXPECT_FALSE(events.changed);

    // An upgrade renames the new file over the old one: the old file's
    // watch goes with it, and the folder tells of the change.
    install(QStringLiteral("kooha"), "#!/bin/sh\n# 2.0\n");
    events = watch.read();
    EXPECT_TRUE(events.changed);
    EXPECT_EQ(watch.rewatch(), 1);
    open(QStringLiteral("kooha"));
    EXPECT_TRUE(watch.read().opened);

    // Other files arriving are changes, never launches.
    install(QStringLiteral("notes.txt"));
    open(QStringLiteral("notes.txt"));
    events = watch.read();
    EXPECT_TRUE(events.changed);
    EXPECT_FALSE(events.opened);
}

// While a capture runs the editors' programs are watched too; afterwards
// their starts are not launches again, but a file that is also a capture
// program's (one launcher behind both names) stays watched.
TEST_F(ExecWatchTest, EditorsProgramsAreWatchedOnlyWhileAsked) {
    install(QStringLiteral("kooha"));
    install(QStringLiteral("code"));
    ASSERT_TRUE(QFile::link(bin() + QStringLiteral("/kooha"), bin() + QStringLiteral("/cursor")));
    ExecWatch watch({{QFile::encodeName(bin())}, {}});
    ASSERT_TRUE(watch.isValid());
    EXPECT_EQ(watch.rewatch(), 1);
    watch.read(); // the link's arrival

    watch.watchOtherIdentified(true);
    open(QStringLiteral("code"));
    EXPECT_TRUE(watch.read().opened);
    EXPECT_EQ(watch.rewatch(), 3);

    watch.watchOtherIdentified(false);
    watch.read(); // the editor's watch removed
    open(QStringLiteral("code"));
    EXPECT_FALSE(watch.read().opened);
    open(QStringLiteral("cursor"));
    EXPECT_TRUE(watch.read().opened);
    EXPECT_EQ(watch.rewatch(), 1);
    EXPECT_TRUE(watch.isComplete());
}

// More events than the kernel queues: whatever was lost may have been a
// launch or an install, so both are told, and the watch goes on afterwards.
TEST_F(ExecWatchTest, AQueueOverflowCountsAsALaunchAndAChange) {
    QFile limit(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    const int queued = limit.open(QIODevice::ReadOnly) ? limit.readAll().trimmed().toInt() : 0;
    if (queued <= 0 || queued > 100000)
        GTEST_SKIP() << "the inotify queue holds " << queued << " events here";
    install(QStringLiteral("kooha"));
    ExecWatch watch({{QFile::encodeName(bin())}, {}});
    ASSERT_TRUE(watch.isValid());
    ASSERT_EQ(watch.rewatch(), 1);

    // Files arriving in the watched folder, each an event of its own.
    const QByteArray folder = QFile::encodeName(bin()) + "/file-";
    for (int i = 0; i <= queued; ++i) {
        const int fd = ::open((folder + QByteArray::number(i)).constData(),
                              O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    ExecWatch::Events events = watch.read();
    EXPECT_TRUE(events.opened);
    EXPECT_TRUE(events.changed);

    events = watch.read();
    EXPECT_FALSE(events.opened || events.changed) << "all taken";
    open(QStringLiteral("kooha"));
    events = watch.read();
    EXPECT_TRUE(events.opened);
    EXPECT_FALSE(events.changed);
}

} // namespace
} // namespace platform
