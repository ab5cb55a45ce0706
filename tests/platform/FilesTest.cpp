// The file writer every agent file goes through: each failed step leaves the
// old file byte for byte and no temporary behind, links are replaced rather
// than written through, appends fail whole, and reads stay within their bound.
#include "platform/Files.h"
#include "platform/Folders.h"
#include "tests/support/FullDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

    files::ReadFailure failure;
    EXPECT_FALSE(files::readTail(path(QStringLiteral("missing")), 4, &failure));
    EXPECT_EQ(failure.kind, files::ReadFailure::Kind::missing);
    EXPECT_EQ(failure.description, QString::fromLocal8Bit(std::strerror(ENOENT)));
}

TEST_F(FilesTest, ReadWholeTakesAFileUpToItsBoundAndRefusesALargerOneUnread) {
    writeAll(path(), "0123456789");
    EXPECT_EQ(files::readWhole(path(), 10), QByteArray("0123456789"));
    EXPECT_EQ(files::checkReadable(path(), 10), std::nullopt);

    files::ReadFailure failure;
    EXPECT_EQ(files::readWhole(path(), 9, &failure), std::nullopt);
    EXPECT_EQ(failure.kind, files::ReadFailure::Kind::tooLarge);
    EXPECT_EQ(failure.description, QStringLiteral("larger than 9 bytes"));
    EXPECT_EQ(files::checkReadable(path(), 9)->kind, files::ReadFailure::Kind::tooLarge);
    EXPECT_EQ(files::checkReadable(path(QStringLiteral("missing")), 9)->kind,
              files::ReadFailure::Kind::missing);
}

// Whatever is planted where the agent reads a file of its own: every reader
// returns at once, refusing it, and says what it found.
TEST_F(FilesTest, EveryReaderRefusesWhatIsNotARegularFileWithoutWaiting) {
    const QString fifo = path(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A writer holds the pipe open, as a process feeding it would.
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const QString socket = path(QStringLiteral("socket"));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, QFile::encodeName(socket).constData(),
                 sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    ASSERT_TRUE(QFile::link(fifo, path(QStringLiteral("link to the pipe"))));
    writeAll(path(QStringLiteral("file")), "mine");
    ASSERT_TRUE(QFile::link(path(QStringLiteral("file")), path(QStringLiteral("link"))));

    struct Row {
        const char* name;
        QString kind;
    };
    const Row rows[] = {
        {"fifo", QStringLiteral("a named pipe")},
        {"socket", QStringLiteral("a socket")},
        {"folder", QStringLiteral("a folder")},
        {"link to the pipe", QStringLiteral("a named pipe")},
        {"/dev/null", QStringLiteral("a character device")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString at = row.name[0] == '/' ? QString::fromLatin1(row.name)
                                              : path(QString::fromLatin1(row.name));
        const QString expected = QStringLiteral("not a regular file (%1)").arg(row.kind);
        files::ReadFailure failure;
        EXPECT_EQ(files::readWhole(at, 1024, &failure), std::nullopt);
        EXPECT_EQ(failure.kind, files::ReadFailure::Kind::notRegular);
        EXPECT_EQ(failure.description, expected);
        EXPECT_EQ(files::readTail(at, 1024, &failure), std::nullopt);
        EXPECT_EQ(failure.description, expected);
        EXPECT_EQ(files::checkReadable(at, 1024)->description, expected);
    }
    // A link is followed to a file, unless the reader asks otherwise.
    EXPECT_EQ(files::readTail(path(QStringLiteral("link")), 10)->bytes, "mine");
    files::ReadFailure failure;
    EXPECT_EQ(files::readTail(path(QStringLiteral("link")), 10, &failure, {.followLinks = false}),
              std::nullopt);
    EXPECT_EQ(failure.description, QStringLiteral("not a regular file (a symbolic link)"));
    ::close(writer);
    ::close(listener);
}

TEST_F(FilesTest, PrivateFilesAndTheirNewFoldersAreTheUsersAloneWhateverTheUmask) {
    const mode_t saved = ::umask(022);
    writeAll(path(), "written readable by others");
    ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), 0644), 0);
    EXPECT_EQ(files::writeWhole(path(), "new", {.isPrivate = true}), std::nullopt);
    EXPECT_EQ(modeOf(path()), mode_t(0600));
    EXPECT_EQ(files::appendWhole(path(QStringLiteral("log")), "record"), std::nullopt);
    EXPECT_EQ(modeOf(path(QStringLiteral("log"))), mode_t(0600));

    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("shared")));
    ASSERT_EQ(::chmod(QFile::encodeName(path(QStringLiteral("shared"))).constData(), 0755), 0);
    EXPECT_TRUE(platform::folders::makePrivatePath(path(QStringLiteral("shared/a/b"))));
    ::umask(saved);
    EXPECT_EQ(modeOf(path(QStringLiteral("shared"))), mode_t(0755)) << "left as it was";
    EXPECT_EQ(modeOf(path(QStringLiteral("shared/a"))), mode_t(0700));
    EXPECT_EQ(modeOf(path(QStringLiteral("shared/a/b"))), mode_t(0700));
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
