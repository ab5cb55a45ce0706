#include "tests/analytics/AnalyticsTestSupport.h"

#include "analytics/SignalCache.h"
#include "tests/support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUrl>

#include <functional>

#include <sys/stat.h>

using namespace analyticstest;
using analytics::SignalCache;
using analytics::SignalPostBody;

namespace {

class AnalyticsSignalCache : public AnalyticsTest {
protected:
    QString path = SignalCache::fileURL();
    CapturedLog log;

    std::unique_ptr<SignalCache>
    makeCache(int capacity = SignalCache::maximumNumberOfCachedSignals) {
        return std::make_unique<SignalCache>(log.handler(), path, capacity);
    }
    void writeCacheFile(const QList<SignalPostBody>& records) {
        analyticstest::writeCacheFile(path, records);
    }
    QStringList typesInFile() const { return typesInCacheFile(path); }
};

QStringList typesOf(const QList<SignalPostBody>& records) {
    QStringList types;
    for (const SignalPostBody& record : records)
        types.append(record.type);
    return types;
}

} // namespace

TEST_F(AnalyticsSignalCache, LivesInTheUsersCacheFolder) {
    EXPECT_EQ(path, home.file(".cache/telemetrysignalcache"));
}

TEST_F(AnalyticsSignalCache, PopsOldestFirstInBatchesOfAtMostAHundred) {
    auto cache = makeCache();
    cache->push(makeRecords(250));
    const auto first = cache->pop();
    const auto second = cache->pop();
    const auto third = cache->pop();
    EXPECT_EQ(first.records.size(), 100);
    EXPECT_EQ(second.records.size(), 100);
    EXPECT_EQ(third.records.size(), 50);
    EXPECT_EQ(first.records.first().type, "s0");
    EXPECT_EQ(second.records.first().type, "s100");
    EXPECT_EQ(third.records.last().type, "s249");
    EXPECT_TRUE(cache->pop().records.isEmpty());
    EXPECT_EQ(cache->count(), 0);
    EXPECT_EQ(cache->pendingCount(), 250);
}

TEST_F(AnalyticsSignalCache, FailedBatchGoesBackBehindNewerRecordsAndDeliveredOnesAreGone) {
    auto cache = makeCache();
    cache->push(makeRecords(2, "old"));
    const auto failed = cache->pop();
    cache->push(makeRecords(2, "new"));
    cache->finish(failed.id, false);
    const auto next = cache->pop();
    EXPECT_EQ(typesOf(next.records), (QStringList{"new0", "new1", "old0", "old1"}));
    cache->finish(next.id, true);
    cache->finish(next.id, false); // a second outcome changes nothing
    EXPECT_EQ(cache->pendingCount(), 0);
}

TEST_F(AnalyticsSignalCache, BackupWritesTheFileAndTheNextCacheLoadsAndDeletesIt) {
    auto cache = makeCache();
    cache->push(makeRecords(5));
    ASSERT_TRUE(cache->backupCache());
    EXPECT_EQ(cache->pendingCount(), 0);
    EXPECT_EQ(typesInFile(), (QStringList{"s0", "s1", "s2", "s3", "s4"}));
    const qint64 size = QFileInfo(path).size();
    EXPECT_TRUE(log.contains(
        Level::info, QStringLiteral("Saved Telemetry cache %1 bytes of 5 signals").arg(size)));

    log.clear();
    auto next = makeCache();
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(log.messages(Level::info),
              (QStringList{"Loading Telemetry cache from: " + QUrl::fromLocalFile(path).toString(),
                           "Loaded 5 signals"}));
    const auto batch = next->pop();
    EXPECT_EQ(batch.records, makeRecords(5));
}

TEST_F(AnalyticsSignalCache, UnreadableFilesAreDeletedAndReported) {
    const struct {
        const char* name;
        QByteArray content;
    } cases[] = {{"zero bytes", ""},
                 {"cut short", R"([{"type":"a")"},
                 {"not a list", R"({"type":"a"})"},
                 {"binary", QByteArray("\x00\xff\xfe", 3)}};
    for (const auto& c : cases) {
        log.clear();
        QDir().mkpath(QFileInfo(path).absolutePath());
        writeFile(path, c.content);
        auto cache = makeCache();
        EXPECT_EQ(cache->count(), 0) << c.name;
        EXPECT_FALSE(QFile::exists(path)) << c.name;
        ASSERT_EQ(log.messages(Level::error).size(), 1) << c.name;
        EXPECT_TRUE(
            log.messages(Level::error)[0].startsWith("Discarded the Telemetry cache file: "));
    }
}

TEST_F(AnalyticsSignalCache, APipeAtItsPathIsNotWaitedOnAndTheBackupIsPrivateWhateverTheUmask) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    LogCapture platformLog("com.tallowbrooker.veilstone.platform");
    auto cache = makeCache();
    EXPECT_EQ(cache->count(), 0);
    EXPECT_EQ(platformLog.countStartingWith("warning: Refusing to read " + path), 1);

    const mode_t umask = ::umask(022);
    cache->push(makeRecords(2));
    const bool written = cache->backupCache();
    ::umask(umask);
    ASSERT_TRUE(written);
    EXPECT_EQ(typesInFile(), (QStringList{"s0", "s1"}));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(AnalyticsSignalCache, ARecordThatFailsToDecodeIsReportedAndTheOthersKept) {
    QJsonArray array;
    array.append(makeRecord("first").toCacheJson());
    QJsonObject broken = makeRecord("broken").toCacheJson();
    broken.remove("sessionID");
    array.append(broken);
    array.append(42);
    array.append(makeRecord("last").toCacheJson());
    QDir().mkpath(QFileInfo(path).absolutePath());
    writeFile(path, QJsonDocument(array).toJson());

    auto cache = makeCache();
    EXPECT_EQ(typesOf(cache->pop().records), (QStringList{"first", "last"}));
    EXPECT_EQ(log.messages(Level::error),
              (QStringList{"Discarded cached signal 1: sessionID is missing",
                           "Discarded cached signal 2: not an object"}));
    EXPECT_TRUE(log.contains(Level::info, "Loaded 2 signals"));
}

TEST_F(AnalyticsSignalCache, OfAnOversizedFileOnlyTheNewestRecordsAreRead) {
    // Each record carries the characters that begin a record, inside a text.
    QList<SignalPostBody> records = makeRecords(40);
    for (SignalPostBody& record : records)
        record.payload.insert(QStringLiteral("note"), QStringLiteral(R"(a ,{"b": 1} z)"));
    const struct {
        const char* name;
        std::function<void()> write;
    } files[] = {
        {"written by a backup",
         [&] {
             auto writer = makeCache();
             writer->push(records);
             ASSERT_TRUE(writer->backupCache());
         }},
        {"indented", [&] { writeCacheFile(records); }},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        file.write();
        log.clear();
        const qint64 size = QFileInfo(path).size();
        const QString cut = QStringLiteral("Telemetry cache file is %1 bytes: read its newest "
                                           "signals, dropped the older ones")
                                .arg(size);

        // Its last quarter holds some 10 records, all of which fit.
        SignalCache quarter(log.handler(), path, SignalCache::maximumNumberOfCachedSignals,
                            size / 4);
        const QStringList loaded = typesOf(quarter.pop().records);
        EXPECT_GE(loaded.size(), 5);
        EXPECT_LE(loaded.size(), 10);
        EXPECT_EQ(loaded, typesOf(records).mid(40 - loaded.size())) << "the newest, in order";
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_EQ(log.messages(Level::error), QStringList(cut));

        // Only as many as the cache holds are read.
        file.write();
        log.clear();
        SignalCache small(log.handler(), path, 3, size / 2);
        EXPECT_EQ(typesOf(small.pop().records), (QStringList{"s37", "s38", "s39"}));
        EXPECT_EQ(log.messages(Level::error), QStringList(cut));
    }
}

TEST_F(AnalyticsSignalCache, KeepsAtMostItsCapacityDroppingTheOldest) {
    auto cache = makeCache(3);
    cache->push(makeRecords(5));
    EXPECT_EQ(log.messages(Level::error),
              QStringList{"Telemetry cache is full: dropped the 2 oldest signals"});
    const auto batch = cache->pop();
    EXPECT_EQ(typesOf(batch.records), (QStringList{"s2", "s3", "s4"}));
    cache->push(makeRecords(3, "n"));
    cache->finish(batch.id, false);
    EXPECT_EQ(cache->count(), 3);

    writeCacheFile(makeRecords(4, "f"));
    auto loaded = makeCache(3);
    EXPECT_EQ(typesOf(loaded->pop().records), (QStringList{"f1", "f2", "f3"}));
}

TEST_F(AnalyticsSignalCache, BackupIncludesBatchesInFlightWhoseLateOutcomeIsThenIgnored) {
    auto cache = makeCache();
    cache->push(makeRecords(3, "flight"));
    const auto inFlight = cache->pop();
    cache->push(makeRecords(2, "queued"));
    ASSERT_TRUE(cache->backupCache());
    EXPECT_EQ(typesInFile(), (QStringList{"flight0", "flight1", "flight2", "queued0", "queued1"}));

    cache->finish(inFlight.id, false);
    EXPECT_EQ(cache->pendingCount(), 0);
}

TEST_F(AnalyticsSignalCache, BackupKeepsRecordsAnEarlierBackupLeftInTheFile) {
    auto cache = makeCache();
    cache->push(makeRecords(2, "mine"));
    // Written meanwhile by another manager of this process going away.
    writeCacheFile(makeRecords(2, "earlier"));
    ASSERT_TRUE(cache->backupCache());
    EXPECT_EQ(typesInFile(), (QStringList{"earlier0", "earlier1", "mine0", "mine1"}));
}

TEST_F(AnalyticsSignalCache, AFailedWriteKeepsTheRecords) {
    // The cache folder is a file, so nothing can be written under it.
    writeFile(home.file(".cache"), "in the way");
    auto cache = makeCache();
    cache->push(makeRecords(2));
    EXPECT_FALSE(cache->backupCache());
    EXPECT_TRUE(log.contains(Level::error, "Error saving Telemetry cache"));
    EXPECT_EQ(cache->count(), 2);
}

TEST_F(AnalyticsSignalCache, WithoutALogHandlerNothingIsWritten) {
    writeFile(home.file("broken"), "{");
    SignalCache cache(std::nullopt, home.file("broken"), 1);
    cache.push(makeRecords(3));
    EXPECT_TRUE(cache.backupCache());
    EXPECT_TRUE(log.entries().isEmpty());
}
