// The default payload of every signal: facts about the machine, the operating
// system, the build, the user's locale and display preferences, the calendar
// moment and the retention statistics, computed afresh for each signal.
#pragma once

#include "analytics/SignalParameters.h"
#include "analytics/SystemFacts.h"

#include <QDateTime>

namespace platform {
class UserDefaults;
}

namespace analytics {

class SessionStatistics;

// The client's own identity, as reported in every payload.
inline constexpr const char* kSDKName = "HarborSDK";
inline constexpr const char* kSDKVersion = "2.12.0";
// The platform the client is built for.
inline constexpr const char* kPlatformName = "Linux";

struct DefaultSignalPayload {
    // The whole default payload, from this machine, the current moment, the
    // analytics defaults suite and the shared session statistics. Main thread.
    static SignalParameters parameters();
    // The same from given sources; suite may be null (no suite: defaults).
    static SignalParameters parameters(const SystemFacts& facts, const QDateTime& now,
                                       const platform::UserDefaults* suite,
                                       const SessionStatistics& statistics);

    // "<system> <major>.<minor>.<patch>", "<system> <major>.<minor>", "<system> <major>".
    static QString systemVersion(const SystemFacts& facts);
    static QString majorMinorSystemVersion(const SystemFacts& facts);
    static QString majorSystemVersion(const SystemFacts& facts);
    // The version and build of the running program; "0" when unknown.
    static QString appVersion(const SystemFacts& facts);
    static QString buildNumber(const SystemFacts& facts);
    // Whether the build came from a store's test channel: never on this platform.
    static bool isTestFlight();
    // The locale's region code, else the last piece of its identifier.
    static QString region(const SystemFacts& facts);
    // The locale's language code, else the first piece of its identifier.
    static QString appLanguage(const SystemFacts& facts);
    // First piece of the first preferred language; "zz" for an empty list.
    static QString preferredLanguage(const QStringList& preferredLanguages);
    // "UTC+0", "UTC+5:30", "UTC-3:30" for an offset from UTC in seconds.
    static QString timeZone(int offsetFromUtcSeconds);
    // A number as the shortest decimal text that reads back to it, always with
    // a fraction and never with an exponent.
    static QString decimalText(double value);
    // The eight calendar values of a local moment.
    static SignalParameters calendarParameters(const QDateTime& localMoment);
    // The two accessibility values; empty without a settings store.
    static SignalParameters accessibilityParameters(const std::optional<QVariantMap>& settings);
};

// How many of dates compare greater than or equal to cutoffISODate as plain text.
qint64 countISODatesOnOrAfter(const QStringList& dates, const QString& cutoffISODate);

} // namespace analytics
