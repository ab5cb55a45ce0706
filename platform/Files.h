// The one way the agent writes its files, and bounded reads of what it reads
// back.
//
// Every read opens its file without blocking, so a pipe planted at the path
// cannot hold the agent, and takes a regular file only: anything else is
// refused unread, with a warning naming the path.
//
// A whole-file write goes to a temporary file beside the target, is flushed
// and synced, and only then renamed over the target. Every step is checked:
// on any failure (a full disk among them) the old file stays byte for byte and
// the temporary is removed. A symbolic link at the target path is replaced by
// the new file, never written through, unless the caller asks otherwise.
//
// The raw layer does the same with plain descriptors and fixed paths so code
// inside a fatal-signal handler can use it: it is async-signal-safe.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform::files {

struct WriteOptions {
    // With a symbolic link at the path: false replaces the link by the new
    // file; true rewrites the file at the end of the link chain instead.
    bool throughLink = false;
    // false leaves the new content to the system's own write-back instead of
    // forcing it to disk: for values that may be lost on a power cut (the
    // rename still never shows a half-written file to a reader).
    bool sync = true;
    // true: the file is the user's alone (0600), whatever the umask and
    // whatever mode the file it replaces had.
    bool isPrivate = false;
};

// Writes bytes as the whole content of path; the folder must exist. A file
// replaced keeps its permissions; a new one gets 0666 less the umask (unless
// it is private). Returns the failure's description, or nothing on success.
std::optional<QString> writeWhole(const QString& path, const QByteArray& bytes,
                                  WriteOptions options = {});

// Appends bytes to path in one piece, creating the file private (0600). A
// symbolic link at the path is replaced by a new file; something that is not a
// regular file is refused. An append that fails part-way is cut back, so the file keeps
// exactly its old bytes. fallbackDescriptor, a descriptor already open on the
// file for appending, serves when the process has no descriptor left to open
// it with. Returns the failure's description, or nothing.
std::optional<QString> appendWhole(const QString& path, const QByteArray& bytes,
                                   int fallbackDescriptor = -1);

// Deletes the file (or link) at path. A file already missing counts as
// deleted. Returns the failure's description, or nothing.
std::optional<QString> remove(const QString& path);

// Why a read gave nothing.
struct ReadFailure {
    enum class Kind {
        missing,    // nothing at the path
        notRegular, // a pipe, socket, device or folder: refused unread
        tooLarge,   // more than the reader takes: refused unread
        failed,     // any other error
    };
    Kind kind = Kind::failed;
    QString description;
};

struct ReadOptions {
    // false: a symbolic link at the path is not followed, and not read.
    bool followLinks = true;
};

// At most the last maxBytes of a file, and the file's whole size.
struct Tail {
    QByteArray bytes;
    qint64 fileSize = 0;
    bool isWhole() const { return bytes.size() == fileSize; }
};
// Nothing when the file cannot be opened or read (failure tells why).
std::optional<Tail> readTail(const QString& path, qint64 maxBytes, ReadFailure* failure = nullptr,
                             ReadOptions options = {});

// The whole file when it holds at most maxBytes; a larger one is refused
// unread, with a warning.
std::optional<QByteArray> readWhole(const QString& path, qint64 maxBytes,
                                    ReadFailure* failure = nullptr);

// Whether readWhole() would take the file, without reading it: nothing when
// it would, else why not (refusals warned of as readWhole() does).
std::optional<ReadFailure> checkReadable(const QString& path, qint64 maxBytes);

namespace raw {

// Writes the content to an open descriptor; false (with errno set) on failure.
using Fill = bool (*)(int fd, void* context);

// Writes all bytes, retrying short writes and interruptions.
bool writeAll(int fd, const void* data, std::size_t size);

// The whole-file write on fixed paths: temporaryPath is created exclusively,
// filled, synced (unless sync is false), closed and renamed over path (a link
// at path is replaced). A private file is made 0600. On failure the temporary
// is removed. Returns 0, or the errno of the failed step.
int writeWhole(const char* path, const char* temporaryPath, Fill fill, void* context,
               bool sync = true, bool isPrivate = false);

// Opens path for appending as appendWhole() does; a descriptor, or -errno.
int openForAppend(const char* path);
// Appends through fill and syncs; a failure cuts the file back to its old
// length. Returns 0, or the errno of the failed step.
int append(int fd, Fill fill, void* context);

} // namespace raw

// Tests make one step of every write fail as a full disk would (ENOSPC by
// default), or every removal as a read-only file system would (given EROFS).
// A failing data write first writes half its bytes, as a disk that fills up
// part-way does. Nothing set: every step runs for real.
enum class Step { create, write, sync, close, rename, remove };
void failStepForTesting(std::optional<Step> step, int error = 28 /* ENOSPC */);

} // namespace platform::files
