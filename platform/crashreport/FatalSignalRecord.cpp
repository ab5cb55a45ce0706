#include "platform/crashreport/FatalSignalRecord.h"

#include "platform/Files.h"
#include "platform/SignalSafe.h"

#include <QFile>
#include <QList>

#include <atomic>
#include <climits>
#include <cstring>
#include <execinfo.h>
#include <string.h>

namespace platform::crashreport::fatalsignal {
namespace {

constexpr char kMagic[] = "veilstone-fatal-signal 1";

// Set up front so the handler only copies bytes.
char preparedPath[PATH_MAX] = {};
char preparedTemporaryPath[PATH_MAX] = {};
signalsafe::TextBuffer preparedHeader;
std::atomic<bool> prepared{false};
std::atomic_flag written = ATOMIC_FLAG_INIT;

struct Contents {
    const signalsafe::TextBuffer* text;
    void* const* frames;
    int frameCount;
};

bool writeContents(int fd, void* context) {
    const auto* contents = static_cast<const Contents*>(context);
    if (!files::raw::writeAll(fd, contents->text->data(), contents->text->size()))
        return false;
    if (contents->frames && contents->frameCount > 0)
        ::backtrace_symbols_fd(contents->frames, contents->frameCount, fd);
    return true;
}

QByteArray oneLine(const QString& text) {
    QByteArray bytes = text.toUtf8();
    bytes.replace('\n', ' ');
    bytes.replace('\r', ' ');
    return bytes;
}

} // namespace

void prepare(const QString& path, const QString& eventId, const QString& release,
             const QString& environment) {
    prepared = false;
    const QByteArray encoded = QFile::encodeName(path);
    // The record is written beside its place under a name the next start
    // does not read, then renamed into place.
    const QByteArray temporary = encoded + ".partial";
    if (temporary.size() >= PATH_MAX)
        return;
    std::memcpy(preparedPath, encoded.constData(), size_t(encoded.size()));
    preparedPath[encoded.size()] = '\0';
    std::memcpy(preparedTemporaryPath, temporary.constData(), size_t(temporary.size() + 1));

    const QByteArray header = QByteArray(kMagic) + "\nevent_id " + oneLine(eventId) + "\nrelease " +
                              oneLine(release) + "\nenvironment " + oneLine(environment) + '\n';
    preparedHeader.clear();
    preparedHeader.append(header.constData(), size_t(header.size()));
    written.clear();
    prepared = true;
}

void reset() {
    prepared = false;
}

void write(int signalNumber, const char* description, void* const* frames, int frameCount) {
    if (!prepared.load() || written.test_and_set())
        return;
    signalsafe::TextBuffer text;
    text.append(preparedHeader.data(), preparedHeader.size());
    text.append("time ");
    text.appendDecimal(static_cast<long long>(signalsafe::now()));
    text.append("\nsignal ");
    text.appendDecimal(signalNumber);
    text.append("\ntype ");
    if (const char* abbreviation = ::sigabbrev_np(signalNumber)) {
        text.append("SIG");
        text.append(abbreviation);
    } else {
        text.append("Signal ");
        text.appendDecimal(signalNumber);
    }
    text.append("\ndescription ");
    text.append(description);
    text.append("\nframes\n");
    Contents contents{&text, frames, frameCount};
    files::raw::writeWhole(preparedPath, preparedTemporaryPath, writeContents, &contents,
                           /*sync=*/true, /*isPrivate=*/true);
}

std::optional<Record> parse(const QByteArray& contents) {
    const QList<QByteArray> lines = contents.split('\n');
    if (lines.isEmpty() || lines.first() != kMagic)
        return std::nullopt;
    Record record;
    bool inFrames = false;
    bool hasTime = false, hasSignal = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines[i]);
        if (inFrames) {
            if (!line.isEmpty())
                record.event.stackFrames << line;
            continue;
        }
        if (line == QLatin1String("frames")) {
            inFrames = true;
            continue;
        }
        const QString key = line.section(QLatin1Char(' '), 0, 0);
        const QString value = line.section(QLatin1Char(' '), 1);
        if (key == QLatin1String("event_id")) {
            record.eventId = value;
        } else if (key == QLatin1String("release")) {
            record.release = value;
        } else if (key == QLatin1String("environment")) {
            record.environment = value;
        } else if (key == QLatin1String("time")) {
            record.time = QDateTime::fromSecsSinceEpoch(value.toLongLong(&hasTime), Qt::UTC);
        } else if (key == QLatin1String("signal")) {
            record.signalNumber = value.toInt(&hasSignal);
        } else if (key == QLatin1String("type")) {
            record.event.exceptionType = value;
        } else if (key == QLatin1String("description")) {
            record.event.exceptionValue = value;
        }
    }
    if (!hasTime || !hasSignal || record.eventId.isEmpty() || record.event.exceptionType.isEmpty())
        return std::nullopt;
    record.event.level = CrashEvent::Level::Fatal;
    record.event.mechanism = QStringLiteral("signalhandler");
    record.event.handled = false;
    if (record.event.exceptionValue.isEmpty())
        record.event.exceptionValue = record.event.exceptionType;
    record.event.message = QStringLiteral("Fatal signal: ") + record.event.exceptionValue;
    record.event.extra[QStringLiteral("signal")] = record.signalNumber;
    return record;
}

} // namespace platform::crashreport::fatalsignal
