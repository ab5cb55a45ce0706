#include "platform/Files.h"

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

int writeWhole(const char* path, const char* temporaryPath, Fill fill, void* context, bool sync) {
    // A replaced file keeps its permissions; a link or nothing at the path
    // gives a new file the usual ones.
    struct stat existing {};
    const bool replacing = ::lstat(path, &existing) == 0 && S_ISREG(existing.st_mode);

    int fd = -1;
    if (!injected(Step::create))
        fd = ::open(temporaryPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return lastError();
    if (replacing)
        ::fchmod(fd, existing.st_mode & 07777);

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
    int fd = ::open(path, kFlags, 0666);
    if (fd < 0 && errno == ELOOP) {
        // A link at the path: a new file takes its place.
        if (::unlink(path) != 0 && errno != ENOENT)
            return -lastError();
        fd = ::open(path, kFlags | O_EXCL, 0666);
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
                                options.sync);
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

std::optional<Tail> readTail(const QString& path, qint64 maxBytes, QString* error) {
    const auto fail = [error](int code) -> std::optional<Tail> {
        if (error)
            *error = describe(code);
        return std::nullopt;
    };
    // Non-blocking, so a pipe planted at the path cannot hold the caller.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fail(lastError());
    if (const int code = closeUnlessRegular(fd))
        return fail(code);
    struct stat info {};
    ::fstat(fd, &info);
    Tail tail;
    tail.fileSize = info.st_size;
    const qint64 wanted = std::min<qint64>(std::max<qint64>(maxBytes, 0), tail.fileSize);
    tail.bytes.resize(wanted);
    qint64 done = 0;
    const off_t start = off_t(tail.fileSize - wanted);
    while (done < wanted) {
        const ssize_t got =
            ::pread(fd, tail.bytes.data() + done, size_t(wanted - done), start + off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int code = lastError();
            ::close(fd);
            return fail(code);
        }
        if (got == 0)
            break; // cut short meanwhile
        done += got;
    }
    ::close(fd);
    tail.bytes.truncate(done);
    return tail;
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
