#include "platform/crashreport/Outbox.h"

#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Logging.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <atomic>

namespace platform::crashreport {
namespace {

const QString kSuffix = QStringLiteral(".envelope");
QMutex storeMutex;
std::atomic<int> sequence{0};

} // namespace

Outbox::Outbox(QString folder, int capacity)
    : folder_(std::move(folder))
    , capacity_(capacity) {
}

QString Outbox::store(const QString& eventId, const QByteArray& envelope) {
    QMutexLocker lock(&storeMutex);
    if (!folders::makePrivatePath(folder_)) {
        qCWarning(lcCrash) << "Cannot create the crash report folder" << folder_;
        return {};
    }
    // Milliseconds and a sequence number first, so names sort oldest first.
    const QString name = QStringLiteral("%1-%2-%3")
                             .arg(QDateTime::currentMSecsSinceEpoch(), 13, 10, QLatin1Char('0'))
                             .arg(sequence++ % 1000000, 6, 10, QLatin1Char('0'))
                             .arg(eventId) +
                         kSuffix;
    const QString path = folder_ + QLatin1Char('/') + name;
    if (const auto error = files::writeWhole(path, envelope, {.isPrivate = true})) {
        qCWarning(lcCrash).noquote() << "Cannot store crash report" << eventId << *error;
        return {};
    }
    dropBeyondCapacity();
    return path;
}

QStringList Outbox::pending() const {
    const QDir dir(folder_);
    QStringList paths;
    for (const QString& name : dir.entryList({QLatin1Char('*') + kSuffix}, QDir::Files, QDir::Name))
        paths << dir.filePath(name);
    return paths;
}

std::optional<QByteArray> Outbox::read(const QString& path) const {
    std::optional<files::Tail> contents = files::readTail(path, kMaxFileBytes);
    if (!contents)
        return std::nullopt;
    if (!contents->isWhole()) {
        qCWarning(lcCrash).noquote()
            << "Dropping an oversized crash report" << QFileInfo(path).fileName() << "of"
            << contents->fileSize << "bytes";
        QFile::remove(path);
        return std::nullopt;
    }
    return std::move(contents->bytes);
}

QString Outbox::eventIdOf(const QString& path) {
    const QString base = QFileInfo(path).fileName().chopped(kSuffix.size());
    return base.section(QLatin1Char('-'), 2);
}

void Outbox::dropBeyondCapacity() {
    const QStringList paths = pending();
    for (qsizetype i = 0; i < paths.size() - capacity_; ++i) {
        qCWarning(lcCrash) << "Dropping unsent crash report" << eventIdOf(paths[i])
                           << "to keep at most" << capacity_;
        QFile::remove(paths[i]);
    }
}

} // namespace platform::crashreport
