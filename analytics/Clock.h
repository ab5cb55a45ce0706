// The analytics client's source of the current moment. Tests replace it to
// fix record times, calendar values and the immediate-sync spacing.
#pragma once

#include <QDateTime>

#include <functional>

namespace analytics::clock {

// The current moment in UTC.
QDateTime now();

// Replaces the source; an empty function restores the system clock.
void setSourceForTesting(std::function<QDateTime()> source);

// A moment earlier than any real one.
QDateTime distantPast();

} // namespace analytics::clock
