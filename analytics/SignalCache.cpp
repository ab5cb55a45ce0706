#include "analytics/SignalCache.h"

#include "analytics/AtomicFile.h"
#include "platform/Files.h"
#include "platform/Folders.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

namespace analytics {
namespace {

using Level = LogHandler::LogLevel;

bool isJsonSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Whether a record of the list, other than its first, starts at the "{" at
// index brace: a comma before it and a quotation mark after it, spaces allowed
// between. Records hold no lists, and a quotation mark inside a text is
// escaped, so that sequence occurs between records only.
bool startsRecord(const QByteArray& piece, qsizetype brace) {
    qsizetype before = brace - 1;
    while (before >= 0 && isJsonSpace(piece[before]))
        --before;
    qsizetype after = brace + 1;
    while (after < piece.size() && isJsonSpace(piece[after]))
        ++after;
    return before >= 0 && piece[before] == ',' && after < piece.size() && piece[after] == '"';
}

// Where the newest `count` whole records of a piece cut from the end of the
// list begin (fewer when it holds fewer); -1 when it holds none.
qsizetype startOfNewest(const QByteArray& piece, int count) {
    qsizetype start = -1;
    for (qsizetype brace = piece.lastIndexOf('{'); brace >= 0 && count > 0;
         brace = brace > 0 ? piece.lastIndexOf('{', brace - 1) : -1) {
        if (startsRecord(piece, brace)) {
            start = brace;
            --count;
        }
    }
    return start;
}

} // namespace

SignalCache::SignalCache(std::optional<LogHandler> logHandler, QString filePath, int capacity,
                         qint64 maxFileBytes)
    : logHandler_(std::move(logHandler))
    , filePath_(std::move(filePath))
    , capacity_(capacity)
    , maxFileBytes_(maxFileBytes) {
    log(logHandler_, Level::info, [&] {
        return QStringLiteral("Loading Telemetry cache from: ") +
               QUrl::fromLocalFile(filePath_).toString();
    });
    const std::optional<QList<SignalPostBody>> loaded = loadFile(true);
    if (!loaded)
        return;
    log(logHandler_, Level::info,
        [&] { return QStringLiteral("Loaded %1 signals").arg(loaded->size()); });
    cachedSignals_.assign(loaded->begin(), loaded->end());
    dropOldestBeyond(cachedSignals_, capacity_);
}

QString SignalCache::fileURL() {
    return platform::folders::cacheHome() + QStringLiteral("/telemetrysignalcache");
}

std::optional<QList<SignalPostBody>> SignalCache::loadFile(bool deleteAfterReading) {
    std::optional<platform::files::Tail> contents =
        platform::files::readTail(filePath_, maxFileBytes_);
    if (!contents)
        return std::nullopt;
    if (deleteAfterReading)
        QFile::remove(filePath_);
    const bool whole = contents->isWhole();
    QByteArray bytes = std::move(contents->bytes);
    if (!whole) {
        // Only the newest records the cache can hold are decoded.
        const qsizetype start = startOfNewest(bytes, capacity_);
        if (start < 0) {
            bytes.clear();
        } else {
            // In place: the comma (or space) before the record becomes the
            // list's opening bracket.
            bytes.remove(0, start - 1);
            bytes[0] = '[';
        }
        log(logHandler_, Level::error, [&] {
            return QStringLiteral("Telemetry cache file is %1 bytes: read its newest signals, "
                                  "dropped the older ones")
                .arg(contents->fileSize);
        });
    }

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (!document.isArray()) {
        log(logHandler_, Level::error, [&] {
            return QStringLiteral("Discarded the Telemetry cache file: ") +
                   (parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                 : QStringLiteral("not a list"));
        });
        return std::nullopt;
    }
    QList<SignalPostBody> records;
    const QJsonArray array = document.array();
    for (qsizetype index = 0; index < array.size(); ++index) {
        QString reason;
        if (std::optional<SignalPostBody> record =
                SignalPostBody::fromCacheJson(array[index], &reason))
            records.append(std::move(*record));
        else
            log(logHandler_, Level::error, [&] {
                return QStringLiteral("Discarded cached signal %1: %2").arg(index).arg(reason);
            });
    }
    return records;
}

void SignalCache::dropOldestBeyond(std::deque<SignalPostBody>& records, int limit) {
    if (int(records.size()) <= limit)
        return;
    const int excess = int(records.size()) - limit;
    records.erase(records.begin(), records.begin() + excess);
    log(logHandler_, Level::error, [&] {
        return QStringLiteral("Telemetry cache is full: dropped the %1 oldest signals").arg(excess);
    });
}

void SignalCache::push(const SignalPostBody& record) {
    push(QList<SignalPostBody>{record});
}

void SignalCache::push(const QList<SignalPostBody>& records) {
    QWriteLocker lock(&lock_);
    cachedSignals_.insert(cachedSignals_.end(), records.begin(), records.end());
    dropOldestBeyond(cachedSignals_, capacity_);
}

SignalCache::Batch SignalCache::pop() {
    QWriteLocker lock(&lock_);
    Batch batch;
    const int size = std::min(int(cachedSignals_.size()), maximumNumberOfSignalsToPopAtOnce);
    if (size == 0)
        return batch;
    batch.records = QList<SignalPostBody>(cachedSignals_.begin(), cachedSignals_.begin() + size);
    cachedSignals_.erase(cachedSignals_.begin(), cachedSignals_.begin() + size);
    batch.id = nextBatchID_++;
    inFlight_.emplace(batch.id, batch.records);
    return batch;
}

void SignalCache::finish(quint64 batchId, bool delivered) {
    QWriteLocker lock(&lock_);
    const auto it = inFlight_.find(batchId);
    if (it == inFlight_.end())
        return;
    if (!delivered) {
        cachedSignals_.insert(cachedSignals_.end(), it->second.begin(), it->second.end());
        dropOldestBeyond(cachedSignals_, capacity_);
    }
    inFlight_.erase(it);
    landed_.wakeAll();
}

bool SignalCache::waitForBatchesInFlight(QDeadlineTimer deadline) {
    QWriteLocker lock(&lock_);
    while (!inFlight_.empty())
        if (!landed_.wait(&lock_, deadline))
            return inFlight_.empty();
    return true;
}

int SignalCache::count() const {
    QReadLocker lock(&lock_);
    return int(cachedSignals_.size());
}

int SignalCache::pendingCount() const {
    QReadLocker lock(&lock_);
    int total = int(cachedSignals_.size());
    for (const auto& [id, records] : inFlight_)
        total += int(records.size());
    return total;
}

bool SignalCache::backupCache() {
    QWriteLocker lock(&lock_);
    // Records a backup of this process (or of another manager in it) left in
    // the file stay ahead of these.
    const QList<SignalPostBody> earlier = loadFile(false).value_or(QList<SignalPostBody>());
    std::deque<SignalPostBody> records(earlier.begin(), earlier.end());
    for (const auto& [id, batch] : inFlight_)
        records.insert(records.end(), batch.begin(), batch.end());
    records.insert(records.end(), cachedSignals_.begin(), cachedSignals_.end());
    dropOldestBeyond(records, capacity_);

    QJsonArray array;
    for (const SignalPostBody& record : records)
        array.append(record.toCacheJson());
    const QByteArray bytes = QJsonDocument(array).toJson(QJsonDocument::Compact);
    if (!writeFileAtomically(filePath_, bytes)) {
        log(logHandler_, Level::error,
            [] { return QStringLiteral("Error saving Telemetry cache"); });
        return false;
    }
    log(logHandler_, Level::info, [&] {
        return QStringLiteral("Saved Telemetry cache %1 bytes of %2 signals")
            .arg(bytes.size())
            .arg(records.size());
    });
    cachedSignals_.clear();
    inFlight_.clear();
    landed_.wakeAll();
    return true;
}

} // namespace analytics
