// The single-instance guard: where its lock and socket live whatever
// XDG_RUNTIME_DIR says, and how much a connection to its socket can ask for.
#include "app/SingleInstance.h"
#include "tests/support/QtPrinting.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Another user's id, for folders this user must not trust (root can make them).
constexpr uid_t kSomeoneElse = 65534;

class SingleInstanceTest : public ::testing::Test {
protected:
    // Saves XDG_RUNTIME_DIR, which the tests set and unset, and writes it back in the destructor.
    SingleInstanceTest()
        : savedRuntime_(qgetenv("XDG_RUNTIME_DIR")) {}
    ~SingleInstanceTest() override { qputenv("XDG_RUNTIME_DIR", savedRuntime_); }

    // A folder under the home with the given mode.
    QString folder(const QString& name, mode_t mode = 0700) const {
        // mkpath creates missing parents with the default mode. chmod then applies the given mode
        // to the last folder only.
        const QString path = home.file(name);
        QDir().mkpath(path);
        ::chmod(QFile::encodeName(path).constData(), mode);
        return path;
    }
    QString fallback() const { return home.file(QStringLiteral(".local/state/veilstone")); }

    testsupport::TempHome home;

private:
    QByteArray savedRuntime_;
};

struct Owner {
    uid_t uid;
    mode_t mode;
};

// lstat reports a link itself instead of its target. st_mode is masked to the permission and
// special bits. The zero-initialised struct means a failed lstat gives uid 0 and mode 0.
Owner ownerOf(const QString& path) {
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return {info.st_uid, mode_t(info.st_mode & 07777)};
}

TEST_F(SingleInstanceTest, TheLockFolderIsAlwaysAPrivateFolderOfThisUser) {
    // Root can write to any folder, so when running as root the unwritable case hands the folder
    // to another user instead.
    const bool root = ::geteuid() == 0;
    struct Row {
        const char* name;
        std::function<QString()> runtimeDir; // null: XDG_RUNTIME_DIR unset
        bool usesRuntimeDir;
    };
    const Row rows[] = {
        {"a folder of this user", [&] { return folder(QStringLiteral("run")); }, true},
        {"unset", nullptr, false},
        {"relative", [] { return QStringLiteral("run"); }, false},
        {"missing", [&] { return home.file(QStringLiteral("nowhere")); }, false},
        {"a regular file",
         [&] {
             // The file is created empty and closed when the lambda returns, so only its path is
             // passed on.
             QFile file(home.file(QStringLiteral("file")));
             file.open(QIODevice::WriteOnly);
             return file.fileName();
         },
         false},
        {root ? "another user's folder" : "a folder this user cannot write",
         [&] {
             const QString path = folder(QStringLiteral("theirs"), 0500);
             if (root)
                 ::chown(QFile::encodeName(path).constData(), kSomeoneElse, kSomeoneElse);
             return path;
         },
         false},
        {"its veilstone folder is a link",
         [&] {
             const QString run = folder(QStringLiteral("run2"));
             // The veilstone entry inside an otherwise proper folder is a link to another folder.
             QFile::link(folder(QStringLiteral("elsewhere")), run + QStringLiteral("/veilstone"));
             return run;
         },
         false},
    };
    // Only the first row may use the runtime folder, which then becomes runtime/veilstone. Every
    // other row falls back under the home. In every case the chosen folder must be a real folder
    // owned by this user with mode 0700.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString runtime;
        if (row.runtimeDir) {
            runtime = row.runtimeDir();
            qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
        } else {
            qunsetenv("XDG_RUNTIME_DIR");
        }
        const QString chosen = SingleInstance::runtimeFolder();
        EXPECT_EQ(chosen, row.usesRuntimeDir ? runtime + QStringLiteral("/veilstone") : fallback());
        EXPECT_FALSE(QFileInfo(chosen).isSymLink());
        const Owner owner = ownerOf(chosen);
        EXPECT_EQ(owner.uid, ::geteuid());
        EXPECT_EQ(owner.mode, mode_t(0700));
    }
}

TEST_F(SingleInstanceTest, AnOwnFolderOpenToOthersIsClosedAndAForeignOneNeverUsed) {
    qunsetenv("XDG_RUNTIME_DIR");
    // An existing fallback folder with mode 0755 is reused, and its mode is tightened to 0700.
    folder(QStringLiteral(".local/state/veilstone"), 0755);
    EXPECT_EQ(SingleInstance::runtimeFolder(), fallback());
    EXPECT_EQ(ownerOf(fallback()).mode, mode_t(0700));

    // A link planted in its place: no folder is safe, so none is given.
    ASSERT_TRUE(QDir(fallback()).removeRecursively());
    const QString elsewhere = folder(QStringLiteral("elsewhere"), 0755);
    ASSERT_TRUE(QFile::link(elsewhere, fallback()));
    // An empty string is returned instead of following the link. The target's mode stays 0755, and
    // the guard built next creates nothing inside it.
    EXPECT_EQ(SingleInstance::runtimeFolder(), QString());
    EXPECT_EQ(ownerOf(elsewhere).mode, mode_t(0755));
    SingleInstance unguarded; // listens nowhere
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

TEST_F(SingleInstanceTest, EachConnectionCarriesOneShortRequest) {
    qunsetenv("XDG_RUNTIME_DIR");
    SingleInstance instance;
    int reopens = 0;
    instance.onReopen = [&] { ++reopens; };
    // Both the socket and, in the other test, the lock live in the folder that runtimeFolder()
    // chooses.
    const QString socketPath = SingleInstance::runtimeFolder() + QStringLiteral("/agent.sock");

    // Connects, writes, then waits up to ten seconds for the agent to close the connection, so
    // each send is one complete request before counting.
    const auto send = [&](const QByteArray& bytes) {
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        EXPECT_TRUE(socket.waitForConnected(5000));
        socket.write(bytes);
        socket.flush();
        EXPECT_TRUE(testsupport::waitUntil(
            [&] { return socket.state() == QLocalSocket::UnconnectedState; }, 10s))
            << "the agent ends every connection after its request";
    };
    // 2000 "reopen" lines on one connection trigger a single reopen.
    send(QByteArray("reopen\n").repeated(2000));
    EXPECT_EQ(reopens, 1) << "a flood on one connection is one request";
    // 1000 bytes with no newline trigger nothing. A following normal request still works, which
    // shows the server is still serving.
    send(QByteArray(1000, 'x'));
    EXPECT_EQ(reopens, 1) << "a line longer than any request is dropped";
    send("reopen\n");
    EXPECT_EQ(reopens, 2);
}

} // namespace
