#include "bridge/FlagFileManager.h"

#include "bridge/Signature.h"
#include "platform/ErrorReporting.h"
#include "platform/Files.h"
#include "platform/Logging.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

namespace {

// The flag file's own key; the WebSocket messages use another.
constexpr char kFlagKey[] = "Wm4t#zq_k8vp_b1n_7302!eJ6";

// Names tried for a folder set aside from the flag file's path.
constexpr int kAsideNames = 100;

// ISO 8601 in UTC to whole seconds: 2024-03-05T07:08:09Z.
QByteArray timestamp(const QDateTime& when) {
    return when.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")).toLatin1();
}

} // namespace

FlagFileManager::FlagFileManager(const QString& homeFolder, Clock clock)
    : directoryPath_(homeFolder + QStringLiteral("/.veilstone"))
    , flagPath_(directoryPath_ + QStringLiteral("/recording"))
    , clock_(clock ? std::move(clock) : Clock(&QDateTime::currentDateTimeUtc)) {
}

void FlagFileManager::setIsRecording(bool recording) {
    isRecording_ = recording;
    if (recording)
        createFlag();
    else
        removeFlag();
}

void FlagFileManager::removeFlag() {
    // A folder at the path is no flag; set aside, it leaves the path as the
    // editors should find it while nothing records.
    setFolderAside();
    if (const std::optional<QString> error = platform::files::remove(flagPath_))
        qCWarning(lcApp).noquote() << "Cannot remove the flag file" << flagPath_ << *error;
}

void FlagFileManager::keepFlag() {
    if (!isRecording_ || QFileInfo::exists(flagPath_))
        return;
    createFlag(!lastWriteFailed_);
    if (!lastWriteFailed_)
        qCInfo(lcApp) << "The flag file was missing while recording and is written again";
}

void FlagFileManager::createFlag(bool tellFailure) {
    const auto fail = [&](const QString& description) {
        lastWriteFailed_ = true;
        if (tellFailure)
            reportFailure(description);
    };
    // Something already at the folder's path (even a plain file) is left alone;
    // the write below then reports why it cannot go there.
    if (!QFileInfo::exists(directoryPath_)) {
        std::error_code error;
        std::filesystem::create_directories(QFile::encodeName(directoryPath_).toStdString(), error);
        if (error) {
            fail(QStringLiteral("Cannot create folder %1: %2")
                     .arg(directoryPath_, QString::fromLocal8Bit(error.message())));
            return;
        }
    }

    setFolderAside();
    const QByteArray text = bridge::signedRecord("ts", timestamp(clock_()), kFlagKey);

    // Written beside the target and renamed over it, so a reader sees the old
    // file or the new one, never a partial one; a link planted at the path is
    // replaced, never written through.
    if (const std::optional<QString> error = platform::files::writeWhole(flagPath_, text)) {
        fail(*error);
        return;
    }
    lastWriteFailed_ = false;
}

void FlagFileManager::setFolderAside() {
    const QByteArray path = QFile::encodeName(flagPath_);
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return;
    // Under the first free name of recording.folder, recording.folder-2 and
    // on; nothing already there is replaced. A failure leaves the folder where
    // it is, and the write that follows tells why it cannot go there.
    for (int n = 1; n <= kAsideNames; ++n) {
        const QString aside =
            flagPath_ + (n == 1 ? QStringLiteral(".folder") : QStringLiteral(".folder-%1").arg(n));
        const QByteArray asidePath = QFile::encodeName(aside);
        int moved = ::renameat2(AT_FDCWD, path.constData(), AT_FDCWD, asidePath.constData(),
                                RENAME_NOREPLACE);
        if (moved != 0 && errno == EINVAL) {
            // A file system that cannot promise not to replace: looked at first.
            if (::lstat(asidePath.constData(), &info) == 0)
                continue;
            moved = ::rename(path.constData(), asidePath.constData());
        }
        if (moved == 0) {
            qCWarning(lcApp).noquote()
                << "A folder stood at the flag file's path; it is set aside as" << aside;
            return;
        }
        if (errno != EEXIST)
            return;
    }
}

void FlagFileManager::reportFailure(const QString& description) {
    const QByteArray line =
        QStringLiteral("Veilstone: Failed to create flag file: %1\n").arg(description).toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
    platform::errors::capture(QStringLiteral("FlagFileManager"), description);
}
