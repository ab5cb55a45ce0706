#include "analytics/DefaultSignalPayload.h"

#include "analytics/Clock.h"
#include "analytics/SessionStatistics.h"
#include "analytics/SignalHarbor.h"
#include "platform/UserDefaults.h"

#include <QRegularExpression>
#include <QSysInfo>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace analytics {
namespace {

constexpr qint64 kLastMonthSeconds = 2'592'000;

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QStringList identifierPieces(const QString& identifier) {
    static const QRegularExpression separators(QStringLiteral("[-_]"));
    return identifier.split(separators);
}

QString orFallback(const QString& value) {
    return value.isEmpty() ? QStringLiteral("0") : value;
}

} // namespace

SignalParameters DefaultSignalPayload::parameters() {
    return parameters(SystemFacts::current(), clock::now(), SignalHarbor::customDefaults().get(),
                      *SessionStatistics::shared());
}

SignalParameters DefaultSignalPayload::parameters(const SystemFacts& facts, const QDateTime& now,
                                                  const platform::UserDefaults* suite,
                                                  const SessionStatistics& statistics) {
    const QString platform = QString::fromLatin1(kPlatformName);
    const QString architecture = QSysInfo::buildCpuArchitecture();
    const QString sdkName = QString::fromLatin1(kSDKName);
    const QString sdkVersion = QString::fromLatin1(kSDKVersion);
    const QString version = appVersion(facts);
    const QString build = buildNumber(facts);
    const QString testFlight = boolText(isTestFlight());
    const QString appStore = boolText(!isTestFlight());
    const QString model = facts.modelName;
    const QString locale = facts.localeIdentifier;
    const QString regionCode = region(facts);
    const QString language = appLanguage(facts);
    const QString preferred = preferredLanguage(facts.preferredLanguages);
    const auto screenValue = [&](double ScreenMetrics::*field) {
        return facts.mainScreen ? decimalText((*facts.mainScreen).*field) : QStringLiteral("N/A");
    };
    QString layoutDirection = QStringLiteral("N/A");
    if (facts.layoutDirection)
        layoutDirection = *facts.layoutDirection == Qt::LeftToRight ? QStringLiteral("leftToRight")
                                                                    : QStringLiteral("rightToLeft");

    SignalParameters values{
        {QStringLiteral("platform"), platform},
        {QStringLiteral("systemVersion"), systemVersion(facts)},
        {QStringLiteral("majorSystemVersion"), majorSystemVersion(facts)},
        {QStringLiteral("majorMinorSystemVersion"), majorMinorSystemVersion(facts)},
        {QStringLiteral("appVersion"), version},
        {QStringLiteral("buildNumber"), build},
        {QStringLiteral("isSimulator"), QStringLiteral("false")},
        {QStringLiteral("isDebug"), QStringLiteral("false")},
        {QStringLiteral("isTestFlight"), testFlight},
        {QStringLiteral("isAppStore"), appStore},
        {QStringLiteral("modelName"), model},
        {QStringLiteral("architecture"), architecture},
        {QStringLiteral("operatingSystem"), platform},
        {QStringLiteral("targetEnvironment"), QStringLiteral("native")},
        {QStringLiteral("locale"), locale},
        {QStringLiteral("region"), regionCode},
        {QStringLiteral("appLanguage"), language},
        {QStringLiteral("preferredLanguage"), preferred},
        {QStringLiteral("telemetryClientVersion"), sdkVersion},
        {QStringLiteral("SignalHarbor.AppInfo.buildNumber"), build},
        {QStringLiteral("SignalHarbor.AppInfo.version"), version},
        {QStringLiteral("SignalHarbor.AppInfo.versionAndBuildNumber"),
         version + QStringLiteral(" (build ") + build + QLatin1Char(')')},
        {QStringLiteral("SignalHarbor.Device.architecture"), architecture},
        {QStringLiteral("SignalHarbor.Device.modelName"), model},
        {QStringLiteral("SignalHarbor.Device.operatingSystem"), platform},
        {QStringLiteral("SignalHarbor.Device.orientation"), QStringLiteral("Fixed")},
        {QStringLiteral("SignalHarbor.Device.platform"), platform},
        {QStringLiteral("SignalHarbor.Device.screenResolutionHeight"),
         screenValue(&ScreenMetrics::height)},
        {QStringLiteral("SignalHarbor.Device.screenResolutionWidth"),
         screenValue(&ScreenMetrics::width)},
        {QStringLiteral("SignalHarbor.Device.screenScaleFactor"),
         screenValue(&ScreenMetrics::scaleFactor)},
        {QStringLiteral("SignalHarbor.Device.systemMajorMinorVersion"),
         majorMinorSystemVersion(facts)},
        {QStringLiteral("SignalHarbor.Device.systemMajorVersion"), majorSystemVersion(facts)},
        {QStringLiteral("SignalHarbor.Device.systemVersion"), systemVersion(facts)},
        {QStringLiteral("SignalHarbor.Device.timeZone"),
         timeZone(facts.timeZone.offsetFromUtc(now))},
        {QStringLiteral("SignalHarbor.RunContext.isAppStore"), appStore},
        {QStringLiteral("SignalHarbor.RunContext.isDebug"), QStringLiteral("false")},
        {QStringLiteral("SignalHarbor.RunContext.isSimulator"), QStringLiteral("false")},
        {QStringLiteral("SignalHarbor.RunContext.isTestFlight"), testFlight},
        {QStringLiteral("SignalHarbor.RunContext.language"), language},
        {QStringLiteral("SignalHarbor.RunContext.locale"), locale},
        {QStringLiteral("SignalHarbor.RunContext.targetEnvironment"), QStringLiteral("native")},
        {QStringLiteral("SignalHarbor.SDK.name"), sdkName},
        {QStringLiteral("SignalHarbor.SDK.nameAndVersion"),
         sdkName + QLatin1Char(' ') + sdkVersion},
        {QStringLiteral("SignalHarbor.SDK.version"), sdkVersion},
        {QStringLiteral("SignalHarbor.UserPreference.colorScheme"), facts.colorScheme},
        {QStringLiteral("SignalHarbor.UserPreference.language"), preferred},
        {QStringLiteral("SignalHarbor.UserPreference.layoutDirection"), layoutDirection},
        {QStringLiteral("SignalHarbor.UserPreference.region"), regionCode},
    };

    values.insert(accessibilityParameters(facts.accessibilitySettings));
    values.insert(calendarParameters(now.toTimeZone(facts.timeZone)));
    // No extension identifier: the agent is never an extension of another program.

    const QVariant storedFirstDate =
        suite ? suite->object(QStringLiteral("firstSessionDate")) : QVariant();
    const QString firstSessionDate =
        storedFirstDate.isValid() ? storedFirstDate.toString()
                                  : now.toTimeZone(facts.timeZone).date().toString(Qt::ISODate);
    const QStringList daysUsed =
        suite ? suite->object(QStringLiteral("distinctDaysUsed")).toStringList() : QStringList();
    const QString lastMonthCutoff =
        now.addSecs(-kLastMonthSeconds).toUTC().date().toString(Qt::ISODate);
    const qint64 deletedSessions =
        suite ? suite->object(QStringLiteral("deletedSessionsCount")).toLongLong() : 0;

    values.insert(QStringLiteral("SignalHarbor.Acquisition.firstSessionDate"), firstSessionDate);
    values.insert(QStringLiteral("SignalHarbor.Retention.averageSessionSeconds"),
                  QString::number(statistics.averageSessionSeconds()));
    values.insert(QStringLiteral("SignalHarbor.Retention.distinctDaysUsed"),
                  QString::number(daysUsed.size()));
    values.insert(QStringLiteral("SignalHarbor.Retention.distinctDaysUsedLastMonth"),
                  QString::number(countISODatesOnOrAfter(daysUsed, lastMonthCutoff)));
    values.insert(QStringLiteral("SignalHarbor.Retention.totalSessionsCount"),
                  QString::number(statistics.recentSessionsCount() + deletedSessions));
    if (const std::optional<qint64> previous = statistics.previousSessionSeconds())
        values.insert(QStringLiteral("SignalHarbor.Retention.previousSessionSeconds"),
                      QString::number(*previous));
    return values;
}

QString DefaultSignalPayload::systemVersion(const SystemFacts& facts) {
    return facts.systemName + QLatin1Char(' ') +
           facts.versionNumbers.mid(0, 3).join(QLatin1Char('.'));
}

QString DefaultSignalPayload::majorMinorSystemVersion(const SystemFacts& facts) {
    return facts.systemName + QLatin1Char(' ') +
           facts.versionNumbers.mid(0, 2).join(QLatin1Char('.'));
}

QString DefaultSignalPayload::majorSystemVersion(const SystemFacts& facts) {
    return facts.systemName + QLatin1Char(' ') + facts.versionNumbers.value(0);
}

QString DefaultSignalPayload::appVersion(const SystemFacts& facts) {
    return orFallback(facts.appVersion);
}

QString DefaultSignalPayload::buildNumber(const SystemFacts& facts) {
    return orFallback(facts.buildNumber);
}

bool DefaultSignalPayload::isTestFlight() {
    return false;
}

QString DefaultSignalPayload::region(const SystemFacts& facts) {
    if (!facts.regionCode.isEmpty())
        return facts.regionCode;
    return identifierPieces(facts.localeIdentifier).constLast();
}

QString DefaultSignalPayload::appLanguage(const SystemFacts& facts) {
    if (!facts.languageCode.isEmpty())
        return facts.languageCode;
    return identifierPieces(facts.localeIdentifier).constFirst();
}

QString DefaultSignalPayload::preferredLanguage(const QStringList& preferredLanguages) {
    const QString first =
        preferredLanguages.isEmpty() ? QStringLiteral("zz-ZZ") : preferredLanguages.constFirst();
    return identifierPieces(first).constFirst();
}

QString DefaultSignalPayload::timeZone(int offsetFromUtcSeconds) {
    const int magnitude = std::abs(offsetFromUtcSeconds);
    const int hours = magnitude / 3600;
    const int minutes = (magnitude % 3600) / 60;
    QString text = QStringLiteral("UTC") +
                   (offsetFromUtcSeconds >= 0 ? QLatin1Char('+') : QLatin1Char('-')) +
                   QString::number(hours);
    if (minutes != 0)
        text += QStringLiteral(":%1").arg(minutes, 2, 10, QLatin1Char('0'));
    return text;
}

QString DefaultSignalPayload::decimalText(double value) {
    // Positional notation whatever the size: the shortest digits that read
    // back to the value, never an exponent (100000 is "100000.0", not "1e+05").
    QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
    if (std::isfinite(value) && !text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

SignalParameters DefaultSignalPayload::calendarParameters(const QDateTime& localMoment) {
    const QDate date = localMoment.date();
    const int hour = localMoment.time().isValid() ? localMoment.time().hour() + 1 : 0;
    // Qt numbers weekdays Monday 1 to Sunday 7 already.
    const int dayOfWeek = date.isValid() ? date.dayOfWeek() : -1;
    const auto number = [&](int value) {
        return date.isValid() ? QString::number(value) : QStringLiteral("-1");
    };
    return {
        {QStringLiteral("SignalHarbor.Calendar.dayOfMonth"), number(date.day())},
        {QStringLiteral("SignalHarbor.Calendar.dayOfWeek"), QString::number(dayOfWeek)},
        {QStringLiteral("SignalHarbor.Calendar.dayOfYear"), number(date.dayOfYear())},
        {QStringLiteral("SignalHarbor.Calendar.weekOfYear"), number(date.weekNumber())},
        {QStringLiteral("SignalHarbor.Calendar.isWeekend"), boolText(dayOfWeek >= 6)},
        {QStringLiteral("SignalHarbor.Calendar.monthOfYear"), number(date.month())},
        {QStringLiteral("SignalHarbor.Calendar.quarterOfYear"), number((date.month() - 1) / 3 + 1)},
        {QStringLiteral("SignalHarbor.Calendar.hourOfDay"), QString::number(hour)},
    };
}

SignalParameters
DefaultSignalPayload::accessibilityParameters(const std::optional<QVariantMap>& settings) {
    if (!settings)
        return {};
    const auto enabled = [&](const char* key) {
        const QVariant value = settings->value(QLatin1String(key));
        return boolText(value.typeId() == QMetaType::Bool && value.toBool());
    };
    return {
        {QStringLiteral("SignalHarbor.Accessibility.isReduceMotionEnabled"),
         enabled("reduceMotion")},
        {QStringLiteral("SignalHarbor.Accessibility.isInvertColorsEnabled"),
         enabled("InvertColors")},
    };
}

qint64 countISODatesOnOrAfter(const QStringList& dates, const QString& cutoffISODate) {
    return std::count_if(dates.begin(), dates.end(),
                         [&](const QString& date) { return date >= cutoffISODate; });
}

} // namespace analytics
