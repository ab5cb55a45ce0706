// The folder of envelopes waiting to be sent, one file each, oldest first by
// name. Bounded: storing beyond the capacity drops the oldest envelopes.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace platform::crashreport {

class Outbox {
public:
    static constexpr int kDefaultCapacity = 30;
    // A report is tens of kilobytes; a file past this is none of ours.
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;

    explicit Outbox(QString folder, int capacity = kDefaultCapacity);

    const QString& folder() const { return folder_; }

    // Writes the envelope whole (atomically), private to the user (0600, in a
    // folder created 0700); returns its path, or an empty text when it could
    // not be written. Safe from any thread.
    QString store(const QString& eventId, const QByteArray& envelope);
    // Paths of the waiting envelopes, oldest first.
    QStringList pending() const;
    // A file of the outbox, read whole; nothing when it is gone or unreadable.
    // One past kMaxFileBytes is deleted unread, with a warning.
    std::optional<QByteArray> read(const QString& path) const;

    // The event identifier a stored file's name carries.
    static QString eventIdOf(const QString& path);

private:
    void dropBeyondCapacity();

    QString folder_;
    int capacity_;
};

} // namespace platform::crashreport
