// The preferences file. QSettings reads it, and the lock file beside it,
// whole and with reads that wait: a pipe planted at either path would hold
// the agent for good, a huge file delay every start.
#include "platform/UserDefaults.h"
#include "tests/support/LogCapture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace {

const QString kKey = QStringLiteral("launchAtLoginEnabled");

bool plantPipe(const QString& at) {
    return ::mkfifo(QFile::encodeName(at).constData(), 0644) == 0;
}

TEST(UserDefaultsFile, APipeOrAHugeFileIsDeletedUnreadAndThePreferencesStartAfresh) {
    const struct {
        const char* name;
        const char* planted; // beside the preferences file
        std::function<bool(const QString&)> plant;
    } rows[] = {
        {"a pipe for the file", "Veilstone.conf", plantPipe},
        {"a pipe for its lock", "Veilstone.conf.lock", plantPipe},
        {"a 64 MiB file", "Veilstone.conf",
         [](const QString& at) {
             QFile file(at);
             return file.open(QIODevice::WriteOnly) && file.resize(64 * 1024 * 1024);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Veilstone.conf"));
        const QString planted = dir.filePath(QString::fromLatin1(row.planted));
        ASSERT_TRUE(row.plant(planted));
        LogCapture log("com.tallowbrooker.veilstone.platform");

        QElapsedTimer clock;
        clock.start();
        const auto defaults = platform::UserDefaults::inFile(path);
        EXPECT_FALSE(defaults->contains(kKey));
        EXPECT_LT(clock.elapsed(), 500);
        EXPECT_EQ(log.countStartingWith("warning: Refusing to read " + planted), 1);
        EXPECT_EQ(log.count("warning: Deleted " + planted + "; the preferences start afresh"), 1);

        defaults->setValue(kKey, false);
        EXPECT_TRUE(QFileInfo(path).isFile());
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".lock")));
        EXPECT_EQ(platform::UserDefaults::inFile(path)->object(kKey).toBool(), false);
    }
}

TEST(UserDefaultsFile, APipePlantedWhileTheAgentRunsDoesNotHoldItsNextSave) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Veilstone.conf"));
    const auto defaults = platform::UserDefaults::inFile(path);
    defaults->setValue(kKey, true);
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(plantPipe(path));

    defaults->setValue(QStringLiteral("nudge_shown_com.microsoft.VSCode"), 1.5);
    EXPECT_TRUE(QFileInfo(path).isFile());
    // What the file held went with it; the new value is kept.
    const auto reread = platform::UserDefaults::inFile(path);
    EXPECT_FALSE(reread->contains(kKey));
    EXPECT_EQ(reread->object(QStringLiteral("nudge_shown_com.microsoft.VSCode")).toDouble(), 1.5);
}

} // namespace
