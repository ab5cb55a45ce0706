// The pending signal records: an in-memory queue, oldest first, that batches
// are taken from and failed batches go back to, plus the cache file that
// carries pending records from one run to the next. Every member may be called
// from any thread.
//
// A batch taken with pop() is in flight until finish(); a backup writes the
// records in flight along with the queued ones, so nothing is lost at exit,
// and a batch written that way is forgotten (its late outcome is ignored).
// The queue holds at most `capacity` records; beyond that the oldest are
// dropped, with an error message. Of a cache file larger than `maxFileBytes`
// only the last that many bytes are read, never the whole file, and of them
// only the newest records the queue can hold; the older ones are dropped
// with an error message.
#pragma once

#include "analytics/LogHandler.h"
#include "analytics/SignalPostBody.h"

#include <QDeadlineTimer>
#include <QList>
#include <QReadWriteLock>
#include <QWaitCondition>

#include <deque>
#include <map>
#include <optional>

namespace analytics {

class SignalCache {
public:
    static constexpr int maximumNumberOfSignalsToPopAtOnce = 100;
    static constexpr int maximumNumberOfCachedSignals = 5000;
    // A full cache of records with the default payload (about 2.7 kB each)
    // takes some 13 MiB; this leaves room beyond that.
    static constexpr qint64 maximumCacheFileBytes = 16 * 1024 * 1024;

    // Loads (and deletes) the cache file at filePath.
    SignalCache(std::optional<LogHandler> logHandler, QString filePath,
                int capacity = maximumNumberOfCachedSignals,
                qint64 maxFileBytes = maximumCacheFileBytes);

    // $XDG_CACHE_HOME/telemetrysignalcache
    static QString fileURL();

    void push(const SignalPostBody& record);
    void push(const QList<SignalPostBody>& records);

    struct Batch {
        quint64 id = 0;
        QList<SignalPostBody> records;
    };
    // Takes the oldest records, at most maximumNumberOfSignalsToPopAtOnce; an
    // empty cache gives an empty batch.
    Batch pop();
    // The outcome of a batch: delivered ones are done, others go back to the
    // end of the queue. Ignored for a batch that a backup has written.
    void finish(quint64 batchId, bool delivered);

    // Records waiting in the queue.
    int count() const;
    // Records in the queue or in flight.
    int pendingCount() const;
    // Waits until no batch is in flight or the deadline passes; true when none is.
    bool waitForBatchesInFlight(QDeadlineTimer deadline);

    // Writes every pending record (in flight first, then the queue) after the
    // records already in the file, atomically, and on success empties the
    // queue and forgets the batches in flight.
    bool backupCache();

private:
    // Absent when there is no readable file or it is not a list.
    std::optional<QList<SignalPostBody>> loadFile(bool deleteAfterReading);
    void dropOldestBeyond(std::deque<SignalPostBody>& records, int limit);

    const std::optional<LogHandler> logHandler_;
    const QString filePath_;
    const int capacity_;
    const qint64 maxFileBytes_;

    mutable QReadWriteLock lock_;
    // Woken when a batch stops being in flight.
    QWaitCondition landed_;
    std::deque<SignalPostBody> cachedSignals_;
    std::map<quint64, QList<SignalPostBody>> inFlight_;
    quint64 nextBatchID_ = 1;
};

} // namespace analytics
