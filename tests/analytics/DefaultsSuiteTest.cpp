#include "tests/analytics/AnalyticsTestSupport.h"

#include "analytics/DefaultsSuite.h"
#include "platform/Files.h"
#include "tests/support/LogCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>

#include <functional>

#include <sys/stat.h>

using namespace analyticstest;
using analytics::DefaultsSuite;

namespace {

class AnalyticsDefaultsSuite : public AnalyticsTest {};

const QString kSuite = QStringLiteral("com.signalharbor.1c8cc2dc14e7");

} // namespace

TEST_F(AnalyticsDefaultsSuite, ValuesAreReadableAtOnceAndReachTheFileInOrder) {
    const auto suite = DefaultsSuite::open(kSuite);
    EXPECT_EQ(suite->filePath(), home.file(".config/com.signalharbor.1c8cc2dc14e7.json"));
    for (int i = 0; i < 200; ++i) {
        suite->setValue(QStringLiteral("counter"), i);
        EXPECT_EQ(suite->object(QStringLiteral("counter")).toInt(), i);
    }
    suite->setValue(QStringLiteral("defaultUserIdentifier"), QStringLiteral("ABC"));
    // Another handle on the same suite sees the same values.
    EXPECT_EQ(DefaultsSuite::open(kSuite)->object(QStringLiteral("defaultUserIdentifier")), "ABC");
    suite->remove(QStringLiteral("defaultUserIdentifier"));
    EXPECT_FALSE(suite->contains(QStringLiteral("defaultUserIdentifier")));

    DefaultsSuite::waitForWrites();
    const QJsonObject stored = QJsonDocument::fromJson(readFile(suite->filePath())).object();
    EXPECT_EQ(stored.value("counter").toInt(), 199);
    EXPECT_FALSE(stored.contains("defaultUserIdentifier"));
    EXPECT_TRUE(QDir(home.file(".config")).entryList({"*.json*"}, QDir::Files | QDir::Hidden) ==
                QStringList{"com.signalharbor.1c8cc2dc14e7.json"});
}

TEST_F(AnalyticsDefaultsSuite, EveryKindOfValueSurvivesTheFile) {
    const QVariantMap values{
        {"text", QStringLiteral("grüße")},
        {"count", qint64(1) << 40},
        {"negative", -3},
        {"ratio", 0.25},
        {"flag", true},
        {"days", QStringList{"2026-12-01", "2026-12-02"}},
        {"data", QByteArray("[{\"st\":1,\"dn\":2}]\0\xff", 20)},
    };
    {
        const auto suite = DefaultsSuite::open(kSuite);
        for (auto it = values.begin(); it != values.end(); ++it)
            suite->setValue(it.key(), it.value());
        DefaultsSuite::waitForWrites();
    }
    // A later run reads the file: here, the same file copied to a new home.
    const QByteArray written = readFile(home.file(".config/" + kSuite + ".json"));
    testsupport::TempHome later;
    QDir().mkpath(later.file(".config"));
    writeFile(later.file(".config/" + kSuite + ".json"), written);
    const auto reread = DefaultsSuite::open(kSuite);
    EXPECT_EQ(reread->object("text").toString(), values["text"].toString());
    EXPECT_EQ(reread->object("count").toLongLong(), qint64(1) << 40);
    EXPECT_EQ(reread->object("negative").toLongLong(), -3);
    EXPECT_EQ(reread->object("ratio").toDouble(), 0.25);
    EXPECT_EQ(reread->object("flag").toBool(), true);
    EXPECT_EQ(reread->object("days").toStringList(), values["days"].toStringList());
    EXPECT_EQ(reread->object("data").toByteArray(), values["data"].toByteArray());
    EXPECT_EQ(reread->object("data").typeId(), QMetaType::QByteArray);
}

TEST_F(AnalyticsDefaultsSuite, AnUnreadableFileStartsEmpty) {
    QDir().mkpath(home.file(".config"));
    writeFile(home.file(".config/" + kSuite + ".json"), "{ not json");
    const auto suite = DefaultsSuite::open(kSuite);
    EXPECT_FALSE(suite->contains(QStringLiteral("anything")));
    suite->setValue(QStringLiteral("k"), QStringLiteral("v"));
    DefaultsSuite::waitForWrites();
    EXPECT_EQ(QJsonDocument::fromJson(readFile(suite->filePath())).object().value("k").toString(),
              "v");
}

// Planted at the suite's path, a pipe would hold the agent for good and a
// huge file delay every start; neither is read, and the suite's own file
// takes its place at the first write, private whatever the umask.
TEST_F(AnalyticsDefaultsSuite, APipeOrAHugeFileIsNotReadAndGivesWayToThePrivateFile) {
    const struct {
        const char* name;
        std::function<bool(const QString&)> plant;
    } rows[] = {
        {"a named pipe",
         [](const QString& at) { return ::mkfifo(QFile::encodeName(at).constData(), 0644) == 0; }},
        {"a 64 MiB file",
         [](const QString& at) {
             QFile file(at);
             return file.open(QIODevice::WriteOnly) && file.resize(64 * 1024 * 1024);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TempHome fresh;
        const QString path = DefaultsSuite::filePathFor(kSuite);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        ASSERT_TRUE(row.plant(path));
        LogCapture log("com.tallowbrooker.veilstone.platform");

        QElapsedTimer clock;
        clock.start();
        const auto suite = DefaultsSuite::open(kSuite);
        EXPECT_LT(clock.elapsed(), 500);
        EXPECT_FALSE(suite->contains(QStringLiteral("defaultUserIdentifier")));
        EXPECT_EQ(log.countStartingWith("warning: Refusing to read " + path), 1);

        const mode_t saved = ::umask(022);
        suite->setValue(QStringLiteral("defaultUserIdentifier"), QStringLiteral("ABC"));
        DefaultsSuite::waitForWrites();
        ::umask(saved);
        EXPECT_EQ(QJsonDocument::fromJson(readFile(path)).object().value("defaultUserIdentifier"),
                  QStringLiteral("ABC"));
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

TEST_F(AnalyticsDefaultsSuite, DeferredValuesWaitForTheDelayOrTheNextWrite) {
    const auto suite = DefaultsSuite::open(kSuite);
    const auto stored = [&] {
        return QJsonDocument::fromJson(readFile(suite->filePath())).object();
    };
    const auto restoreDelay = qScopeGuard(
        [] { DefaultsSuite::setDeferredWriteDelay(DefaultsSuite::kDeferredWriteDelay); });

    // A value set every tick is readable at once and written once, a delay later.
    DefaultsSuite::setDeferredWriteDelay(std::chrono::milliseconds(1500));
    suite->setValue(QStringLiteral("user"), QStringLiteral("A"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return stored().contains("user"); }));
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    for (int tick = 1; tick <= 5; ++tick) {
        suite->setValueDeferred(QStringLiteral("duration"), tick);
        EXPECT_EQ(suite->object(QStringLiteral("duration")).toInt(), tick);
    }
    EXPECT_FALSE(stored().contains("duration"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return stored().contains("duration"); },
                                       std::chrono::seconds(30)));
    EXPECT_GE(sinceFirst.elapsed(), 1500);
    EXPECT_EQ(stored().value("duration").toInt(), 5);

    // A write that cannot wait takes the deferred values with it.
    DefaultsSuite::setDeferredWriteDelay(std::chrono::hours(1));
    suite->setValueDeferred(QStringLiteral("duration"), 6);
    testsupport::spin(std::chrono::milliseconds(100));
    EXPECT_EQ(stored().value("duration").toInt(), 5);
    suite->setValue(QStringLiteral("user"), QStringLiteral("B"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return stored().value("user") == "B"; }));
    EXPECT_EQ(stored().value("duration").toInt(), 6);

    // So does waiting for the writes.
    suite->setValueDeferred(QStringLiteral("duration"), 7);
    DefaultsSuite::waitForWrites();
    EXPECT_EQ(stored().value("duration").toInt(), 7);
}

TEST_F(AnalyticsDefaultsSuite, DeferredValuesAreWrittenWhenTheApplicationQuits) {
    // The delay is a minute: only the quit can have written the value.
    QProcess probe;
    probe.start(
        QStringLiteral(ANALYTICS_PROBE),
        {QStringLiteral("defer"), kSuite, QStringLiteral("duration"), QStringLiteral("42")});
    ASSERT_TRUE(probe.waitForFinished(30'000));
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    const QJsonObject stored =
        QJsonDocument::fromJson(readFile(DefaultsSuite::filePathFor(kSuite))).object();
    EXPECT_EQ(stored.value("duration").toString(), "42");
}

TEST_F(AnalyticsDefaultsSuite, DeferredValuesAreWrittenWhenTheApplicationIsAboutToQuit) {
    // An agent that loses its display runs its quit road and ends without
    // destroying the application object: the quit notice alone must write.
    const auto suite = DefaultsSuite::open(kSuite);
    const auto restoreDelay = qScopeGuard(
        [] { DefaultsSuite::setDeferredWriteDelay(DefaultsSuite::kDeferredWriteDelay); });
    DefaultsSuite::setDeferredWriteDelay(std::chrono::hours(1));
    suite->setValueDeferred(QStringLiteral("duration"), 9);
    QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection);
    const QJsonObject stored = QJsonDocument::fromJson(readFile(suite->filePath())).object();
    EXPECT_EQ(stored.value("duration").toInt(), 9);
}

TEST_F(AnalyticsDefaultsSuite, OnlyChangesThatMustSurviveAreForcedToDisk) {
    // With every sync failing, a write that syncs keeps the old file; one that
    // leaves its bytes to the system's write-back goes through.
    const auto suite = DefaultsSuite::open(kSuite);
    const auto stored = [&] {
        return QJsonDocument::fromJson(readFile(suite->filePath())).object();
    };
    const auto restore = qScopeGuard([] {
        platform::files::failStepForTesting(std::nullopt);
        DefaultsSuite::setDeferredWriteDelay(DefaultsSuite::kDeferredWriteDelay);
    });
    DefaultsSuite::setDeferredWriteDelay(std::chrono::hours(1));
    suite->setValue(QStringLiteral("user"), QStringLiteral("A"));
    DefaultsSuite::waitForWrites();
    platform::files::failStepForTesting(platform::files::Step::sync);

    suite->setValueDeferred(QStringLiteral("duration"), 11);
    DefaultsSuite::waitForWrites();
    EXPECT_EQ(stored().value("duration").toInt(), 11) << "a running length is not synced";

    suite->setValue(QStringLiteral("user"), QStringLiteral("B"));
    suite->setValueDeferred(QStringLiteral("duration"), 12);
    DefaultsSuite::waitForWrites();
    EXPECT_EQ(stored().value("user").toString(), "A") << "a user change is synced";
    EXPECT_EQ(stored().value("duration").toInt(), 11);
}
