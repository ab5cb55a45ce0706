#include "analytics/Clock.h"

#include <QMutex>
#include <QTimeZone>

namespace analytics::clock {
namespace {

QMutex& sourceMutex() {
    static QMutex mutex;
    return mutex;
}

std::function<QDateTime()>& source() {
    static std::function<QDateTime()> replacement;
    return replacement;
}

} // namespace

QDateTime now() {
    std::function<QDateTime()> replacement;
    {
        QMutexLocker lock(&sourceMutex());
        replacement = source();
    }
    return replacement ? replacement().toUTC() : QDateTime::currentDateTimeUtc();
}

void setSourceForTesting(std::function<QDateTime()> replacement) {
    QMutexLocker lock(&sourceMutex());
    source() = std::move(replacement);
}

QDateTime distantPast() {
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());
}

} // namespace analytics::clock
