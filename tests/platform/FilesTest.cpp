// The file writer every agent file goes through: each failed step leaves the
// old file byte for byte and no temporary behind, links are replaced rather
// than written through, appends fail whole, and reads stay within their bound.
#include "platform/Files.h"
#include "tests/support/FullDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace files = platform::files;
using files::Step;

namespace {

const QString kDiskFull = QString::fromLocal8Bit(std::strerror(ENOSPC));

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

mode_t modeOf(const QString& path) {
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

class FilesTest : public ::testing::Test {
protected:
    ~FilesTest() override { files::failStepForTesting(std::nullopt); }
    QString path(const QString& name = QStringLiteral("state")) const { return dir.filePath(name); }
    QStringList entries() const {
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    QTemporaryDir dir;
};

struct FailedStep {
    Step step;
    bool appendToo; // the step exists for appends as well
    const char* name;
};

void PrintTo(const FailedStep& failed, std::ostream* out) {
    *out << failed.name;
}

class FilesFailedStep : public FilesTest, public ::testing::WithParamInterface<FailedStep> {};

TEST_P(FilesFailedStep, LeavesTheOldFileByteForByteAndNoTemporary) {
    writeAll(path(), "old state");
    files::failStepForTesting(GetParam().step);
    EXPECT_EQ(files::writeWhole(path(), QByteArray(10000, 'n')), kDiskFull);
    EXPECT_EQ(readAll(path()), "old state");
    EXPECT_EQ(entries(), QStringList{"state"});

    EXPECT_EQ(files::writeWhole(path(QStringLiteral("fresh")), "new"), kDiskFull);
    EXPECT_EQ(entries(), QStringList{"state"}) << "a failed first write leaves nothing";

    if (GetParam().appendToo) {
        EXPECT_EQ(files::appendWhole(path(), QByteArray(10000, 'n')), kDiskFull);
        EXPECT_EQ(readAll(path()), "old state") << "a failed append is cut back";
    }

    files::failStepForTesting(std::nullopt);
    EXPECT_EQ(files::writeWhole(path(), "new state"), std::nullopt);
    EXPECT_EQ(readAll(path()), "new state");
    EXPECT_EQ(entries(), QStringList{"state"});
}

INSTANTIATE_TEST_SUITE_P(Steps, FilesFailedStep,
                         ::testing::Values(FailedStep{Step::create, true, "create"},
                                           FailedStep{Step::write, true, "write"},
                                           FailedStep{Step::sync, true, "sync"},
                                           FailedStep{Step::close, false, "close"},
                                           FailedStep{Step::rename, false, "rename"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FilesTest, ALinkAtThePathIsReplacedAndItsTargetLeftAlone) {
    const QString notes = path(QStringLiteral("notes.txt"));
    writeAll(notes, "my notes");
    ASSERT_TRUE(QFile::link(notes, path()));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("nowhere")), path(QStringLiteral("dangling"))));

    EXPECT_EQ(files::writeWhole(path(), "flag"), std::nullopt);
    EXPECT_FALSE(QFileInfo(path()).isSymLink());
    EXPECT_EQ(readAll(path()), "flag");
    EXPECT_EQ(readAll(notes), "my notes");

    EXPECT_EQ(files::appendWhole(path(QStringLiteral("dangling")), "log"), std::nullopt);
    EXPECT_FALSE(QFileInfo(path(QStringLiteral("dangling"))).isSymLink());
    EXPECT_EQ(readAll(path(QStringLiteral("dangling"))), "log");
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("nowhere"))));

    ASSERT_TRUE(QFile::remove(path()));
    ASSERT_TRUE(QFile::link(notes, path()));
    EXPECT_EQ(files::appendWhole(path(), "log"), std::nullopt);
    EXPECT_EQ(readAll(path()), "log");
    EXPECT_EQ(readAll(notes), "my notes");
}

TEST_F(FilesTest, ThroughLinkRewritesTheTargetAndKeepsItsMode) {
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("dotfiles")));
    const QString real = path(QStringLiteral("dotfiles/settings.json"));
    writeAll(real, "{}");
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0640), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("dotfiles/settings.json"), path()));

    EXPECT_EQ(files::writeWhole(path(), "{\"a\": 1}", {.throughLink = true}), std::nullopt);
    EXPECT_TRUE(QFileInfo(path()).isSymLink());
    EXPECT_EQ(readAll(real), "{\"a\": 1}");
    EXPECT_EQ(modeOf(real), mode_t(0640));
}

TEST_F(FilesTest, AReplacedFileKeepsItsModeAndANewOneFollowsTheUmask) {
    writeAll(path(), "old");
    ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), 0600), 0);
    EXPECT_EQ(files::writeWhole(path(), "new"), std::nullopt);
    EXPECT_EQ(modeOf(path()), mode_t(0600));

    const mode_t saved = ::umask(022);
    EXPECT_EQ(files::writeWhole(path(QStringLiteral("fresh")), "new"), std::nullopt);
    ::umask(saved);
    EXPECT_EQ(modeOf(path(QStringLiteral("fresh"))), mode_t(0644));
}

TEST_F(FilesTest, SomethingThatIsNotAFileIsRefusedWithoutWaiting) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(path()).constData(), 0600), 0);
    EXPECT_TRUE(files::appendWhole(path(), "log"));
    EXPECT_FALSE(files::readTail(path(), 100));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    EXPECT_TRUE(files::writeWhole(path(QStringLiteral("folder")), "x"));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("folder"))).isDir());
    EXPECT_EQ(entries(), QStringList{"state"});
}

TEST_F(FilesTest, AppendsAddToTheEnd) {
    EXPECT_EQ(files::appendWhole(path(), "one\n"), std::nullopt);
    EXPECT_EQ(files::appendWhole(path(), "two\n"), std::nullopt);
    EXPECT_EQ(readAll(path()), "one\ntwo\n");
}

TEST_F(FilesTest, ReadTailGivesAtMostTheLastBytesAndTheWholeSize) {
    writeAll(path(), "0123456789");
    const auto whole = files::readTail(path(), 100);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->bytes, "0123456789");
    EXPECT_TRUE(whole->isWhole());

    const auto tail = files::readTail(path(), 4);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->bytes, "6789");
    EXPECT_EQ(tail->fileSize, 10);
    EXPECT_FALSE(tail->isWhole());

    QString error;
    EXPECT_FALSE(files::readTail(path(QStringLiteral("missing")), 4, &error));
    EXPECT_EQ(error, QString::fromLocal8Bit(std::strerror(ENOENT)));
}

// A real full disk, where this machine lets the test mount one.
TEST_F(FilesTest, AFullFileSystemFailsEveryWriteAndKeepsTheOldBytes) {
    if (!testsupport::FullDisk::canMount())
        GTEST_SKIP() << "no tmpfs can be mounted here; the failed-step cases stand in";
    testsupport::FullDisk disk(dir.path());
    ASSERT_EQ(disk.kind(), testsupport::FullDisk::Kind::mounted);
    writeAll(path(), "old state");
    disk.fill();

    EXPECT_EQ(files::writeWhole(path(), QByteArray(10000, 'n')), kDiskFull);
    EXPECT_EQ(files::appendWhole(path(), QByteArray(10000, 'n')), kDiskFull);
    EXPECT_EQ(readAll(path()), "old state");
    EXPECT_EQ(entries(), QStringList({".filler", "state"}));
}

} // namespace
