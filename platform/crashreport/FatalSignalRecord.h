// The report a fatal signal leaves on disk. It is written from inside the
// signal handler into a file named at start, in a plain line format, and
// turned into an event at the next start:
//
//   veilstone-fatal-signal 1
//   event_id <32 hex digits>
//   release <release name>
//   environment <environment>
//   time <seconds since the epoch>
//   signal <number>
//   type <SIGxxx>
//   description <text>
//   frames
//   <one backtrace symbol line per frame, innermost first>
#pragma once

#include "platform/CrashReporter.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace platform::crashreport::fatalsignal {

// Names the file and fixes the run's values; call before any handler may run.
void prepare(const QString& path, const QString& eventId, const QString& release,
             const QString& environment);
// Forgets the prepared file; a later write does nothing.
void reset();

// Async-signal-safe. Writes the report once per preparation; later calls do nothing.
void write(int signalNumber, const char* description, void* const* frames, int frameCount);

struct Record {
    QString eventId;
    QString release;
    QString environment;
    QDateTime time;
    int signalNumber = 0;
    CrashEvent event;
};

// Reads a report written by write(); nullopt when it is not one.
std::optional<Record> parse(const QByteArray& contents);

} // namespace platform::crashreport::fatalsignal
