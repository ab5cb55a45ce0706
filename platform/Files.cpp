#include "platform/Files.h"

#include "platform/Logging.h"
#include "platform/SignalSafe.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::files {
namespace {

constexpr mode_t kPrivateMode = 0600;

std::atomic<int> failingStep{-1};
std::atomic<int> failingError{ENOSPC};

// True, with errno set, when a test made this step fail.
bool injected(Step step) {
    if (failingStep.load(std::memory_order_relaxed) != static_cast<int>(step))
        return false;
    errno = failingError.load(std::memory_order_relaxed);
    return true;
}

// errno after a failed call, never 0.
int lastError() {
    return errno != 0 ? errno : EIO;
}

struct Bytes {
    const char* data;
    std::size_t size;
};

bool fillBytes(int fd, void* context) {
    const auto* bytes = static_cast<const Bytes*>(context);
    return raw::writeAll(fd, bytes->data, bytes->size);
}

// Fills through fill, then syncs unless told not to; 0, or the errno of the
// failed step.
int fillAndSync(int fd, raw::Fill fill, void* context, bool sync = true) {
    errno = 0;
    if (!fill(fd, context))
        return lastError();
    if (sync && (injected(Step::sync) || ::fsync(fd) != 0))
        return lastError();
    return 0;
}

// 0 for a descriptor on a regular file; otherwise closes it and gives the reason.
int closeUnlessRegular(int fd) {
    struct stat info {};
    int error = 0;
    if (::fstat(fd, &info) != 0)
        error = lastError();
    else if (!S_ISREG(info.st_mode))
        error = EINVAL;
    if (error != 0)
        ::close(fd);
    return error;
}

QString describe(int error) {
    return qt_error_string(error);
}

const char* kindOf(mode_t mode) {
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISLNK(mode))
        return "a symbolic link";
    return "not a regular file";
}

std::nullopt_t fail(ReadFailure* failure, ReadFailure::Kind kind, const QString& description) {
    if (failure)
        *failure = ReadFailure{kind, description};
    return std::nullopt;
}

// A descriptor for reading the regular file at path, or -1 with the failure
// told. Anything else at the path is refused, with a warning.
int openRegular(const QString& path, ReadOptions options, ReadFailure* failure) {
    const QByteArray encoded = QFile::encodeName(path);
    // Not blocking on a pipe, and not taking a terminal as the agent's own.
    const int flags =
        O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (options.followLinks ? 0 : O_NOFOLLOW);
    const int fd = ::open(encoded.constData(), flags);
    struct stat info {};
    if (fd >= 0) {
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
            return fd;
        ::close(fd);
    } else {
        const int error = lastError();
        // A socket cannot be opened at all, and a link is not followed when
        // asked not to: say what is there.
        const auto look = options.followLinks ? ::stat : ::lstat;
        if (error == ENOENT || look(encoded.constData(), &info) != 0 || S_ISREG(info.st_mode)) {
            fail(failure, error == ENOENT ? ReadFailure::Kind::missing : ReadFailure::Kind::failed,
                 describe(error));
            return -1;
        }
    }
    const QString kind = QString::fromLatin1(kindOf(info.st_mode));
    qCWarning(lcPlatform).noquote() << "Refusing to read" << path + QStringLiteral(": it is")
                                    << kind + QStringLiteral(", not a regular file");
    fail(failure, ReadFailure::Kind::notRegular,
         QStringLiteral("not a regular file (%1)").arg(kind));
    return -1;
}

std::nullopt_t refuseSize(const QString& path, qint64 size, qint64 maxBytes, ReadFailure* failure) {
    qCWarning(lcPlatform).noquote() << "Refusing to read" << path + QStringLiteral(": it holds")
                                    << size << "bytes, more than the" << maxBytes << "it may";
    return fail(failure, ReadFailure::Kind::tooLarge,
                QStringLiteral("larger than %1 bytes").arg(maxBytes));
}

// openRegular() for a file of at most maxBytes; a larger one is refused.
int openBounded(const QString& path, qint64 maxBytes, ReadFailure* failure) {
    const int fd = openRegular(path, {}, failure);
    struct stat info {};
    if (fd < 0 || (::fstat(fd, &info) == 0 && info.st_size <= maxBytes))
        return fd;
    ::close(fd);
    refuseSize(path, info.st_size, maxBytes, failure);
    return -1;
}

// Reads up to wanted bytes from offset start; 0, or the errno of the failure.
int readAt(int fd, off_t start, qint64 wanted, QByteArray& bytes) {
    bytes.resize(wanted);
    qint64 done = 0;
    while (done < wanted) {
        const ssize_t got =
            ::pread(fd, bytes.data() + done, size_t(wanted - done), start + off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return lastError();
        if (got == 0)
            break; // cut short meanwhile
        done += got;
    }
    bytes.truncate(done);
    return 0;
}

// The file a write through links ends at; the path itself when it is no link
// or the chain does not end.
QString endOfLinks(const QString& path) {
    QFileInfo info(path);
    int depth = 128;
    while (--depth > 0 && info.isSymLink())
        info.setFile(info.symLinkTarget());
    return depth > 0 ? info.filePath() : path;
}

QByteArray randomSuffix() {
    static constexpr char kAlphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray suffix(6, '\0');
    for (char& c : suffix)
        c = kAlphabet[QRandomGenerator::global()->bounded(int(sizeof(kAlphabet) - 1))];
    return suffix;
}

} // namespace

namespace raw {

bool writeAll(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    if (size == 0)
        return true; // nothing reaches the disk
    if (failingStep.load(std::memory_order_relaxed) == static_cast<int>(Step::write)) {
        signalsafe::writeAll(fd, bytes, size / 2);
        return !injected(Step::write);
    }
    errno = 0;
    if (signalsafe::writeAll(fd, bytes, size))
        return true;
    if (errno == 0)
        errno = EBADF;
    return false;
}

int writeWhole(const char* path, const char* temporaryPath, Fill fill, void* context, bool sync,
               bool isPrivate) {
    // A replaced file keeps its permissions; a link or nothing at the path
    // gives a new file the usual ones. A private file is the user's alone.
    struct stat existing {};
    const bool replacing = !isPrivate && ::lstat(path, &existing) == 0 && S_ISREG(existing.st_mode);

    int fd = -1;
    if (!injected(Step::create))
        fd = ::open(temporaryPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    isPrivate ? kPrivateMode : 0666);
    if (fd < 0)
        return lastError();
    if (replacing)
        ::fchmod(fd, existing.st_mode & 07777);
    else if (isPrivate)
        ::fchmod(fd, kPrivateMode);

    int error = fillAndSync(fd, fill, context, sync);
    // The data is written; an interrupted close has still closed the file.
    const bool closed = ::close(fd) == 0 || errno == EINTR;
    if (error == 0 && (injected(Step::close) || !closed))
        error = lastError();
    // rename() replaces a link at the path itself, never its target.
    if (error == 0 && (injected(Step::rename) || ::rename(temporaryPath, path) != 0))
        error = lastError();
    if (error != 0)
        ::unlink(temporaryPath);
    return error;
}

int openForAppend(const char* path) {
    // Non-blocking, so a pipe planted at the path cannot hold the caller.
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    if (injected(Step::create))
        return -lastError();
    int fd = ::open(path, kFlags, kPrivateMode);
    if (fd < 0 && errno == ELOOP) {
        // A link at the path: a new file takes its place.
        if (::unlink(path) != 0 && errno != ENOENT)
            return -lastError();
        fd = ::open(path, kFlags | O_EXCL, kPrivateMode);
    }
    if (fd < 0)
        return -lastError();
    if (const int error = closeUnlessRegular(fd))
        return -error;
    return fd;
}

int append(int fd, Fill fill, void* context) {
    struct stat before {};
    if (::fstat(fd, &before) != 0)
        return lastError();
    const int error = fillAndSync(fd, fill, context);
    if (error != 0) {
        // Back to the old length; the append's own failure is what is told.
        [[maybe_unused]] const int cut = ::ftruncate(fd, before.st_size);
    }
    return error;
}

} // namespace raw

std::optional<QString> writeWhole(const QString& path, const QByteArray& bytes,
                                  WriteOptions options) {
    const QByteArray target = QFile::encodeName(options.throughLink ? endOfLinks(path) : path);
    Bytes content{bytes.constData(), std::size_t(bytes.size())};
    int error = EEXIST;
    // Only the exclusive creation of the temporary file can give EEXIST.
    for (int attempt = 0; attempt < 16 && error == EEXIST; ++attempt) {
        const QByteArray temporary = target + '.' + randomSuffix();
        error = raw::writeWhole(target.constData(), temporary.constData(), fillBytes, &content,
                                options.sync, options.isPrivate);
    }
    if (error != 0)
        return describe(error);
    return std::nullopt;
}

std::optional<QString> appendWhole(const QString& path, const QByteArray& bytes,
                                   int fallbackDescriptor) {
    int fd = raw::openForAppend(QFile::encodeName(path).constData());
    const bool opened = fd >= 0;
    if ((fd == -EMFILE || fd == -ENFILE) && fallbackDescriptor >= 0)
        fd = fallbackDescriptor;
    if (fd < 0)
        return describe(-fd);
    Bytes content{bytes.constData(), std::size_t(bytes.size())};
    const int error = raw::append(fd, fillBytes, &content);
    if (opened)
        ::close(fd);
    if (error != 0)
        return describe(error);
    return std::nullopt;
}

std::optional<Tail> readTail(const QString& path, qint64 maxBytes, ReadFailure* failure,
                             ReadOptions options) {
    const int fd = openRegular(path, options, failure);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    ::fstat(fd, &info);
    Tail tail;
    tail.fileSize = info.st_size;
    const qint64 wanted = std::min<qint64>(std::max<qint64>(maxBytes, 0), tail.fileSize);
    const int error = readAt(fd, off_t(tail.fileSize - wanted), wanted, tail.bytes);
    ::close(fd);
    if (error != 0)
        return fail(failure, ReadFailure::Kind::failed, describe(error));
    return tail;
}

std::optional<QByteArray> readWhole(const QString& path, qint64 maxBytes, ReadFailure* failure) {
    const int fd = openBounded(path, maxBytes, failure);
    if (fd < 0)
        return std::nullopt;
    // Up to the end, which a file growing meanwhile moves, or past the bound.
    struct stat info {};
    ::fstat(fd, &info);
    QByteArray bytes;
    qint64 wanted = qint64(info.st_size) + 1;
    int error = 0;
    while (error == 0 && bytes.size() <= maxBytes) {
        QByteArray piece;
        error = readAt(fd, off_t(bytes.size()), wanted, piece);
        bytes += piece;
        if (piece.size() < wanted)
            break;
        wanted = std::min<qint64>(64 * 1024, maxBytes + 1 - bytes.size());
    }
    ::close(fd);
    if (error != 0)
        return fail(failure, ReadFailure::Kind::failed, describe(error));
    if (bytes.size() > maxBytes)
        return refuseSize(path, bytes.size(), maxBytes, failure);
    return bytes;
}

std::optional<ReadFailure> checkReadable(const QString& path, qint64 maxBytes) {
    ReadFailure failure;
    const int fd = openBounded(path, maxBytes, &failure);
    if (fd < 0)
        return failure;
    ::close(fd);
    return std::nullopt;
}

std::optional<QString> remove(const QString& path) {
    if (!injected(Step::remove) && ::unlink(QFile::encodeName(path).constData()) == 0)
        return std::nullopt;
    const int error = lastError();
    if (error == ENOENT)
        return std::nullopt;
    return describe(error);
}

void failStepForTesting(std::optional<Step> step, int error) {
    failingError.store(error, std::memory_order_relaxed);
    failingStep.store(step ? static_cast<int>(*step) : -1, std::memory_order_relaxed);
}

} // namespace platform::files
