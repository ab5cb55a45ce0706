// The folder of envelopes waiting to be sent, one file each, oldest first by
// name. Bounded: storing beyond the capacity drops the oldest envelopes.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace platform::crashreport {

class Outbox {
public:
    static constexpr int kDefaultCapacity = 30;

    explicit Outbox(QString folder, int capacity = kDefaultCapacity);

    const QString& folder() const { return folder_; }

    // Writes the envelope whole (atomically); returns its path, or an empty
    // text when it could not be written. Safe from any thread.
    QString store(const QString& eventId, const QByteArray& envelope);
    // Paths of the waiting envelopes, oldest first.
    QStringList pending() const;

    // The event identifier a stored file's name carries.
    static QString eventIdOf(const QString& path);

private:
    void dropBeyondCapacity();

    QString folder_;
    int capacity_;
};

} // namespace platform::crashreport
