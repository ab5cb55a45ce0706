#include "tests/analytics/AnalyticsTestSupport.h"

#include "analytics/DefaultSignalPayload.h"
#include "platform/fakes/FakeUserDefaults.h"
#include "tests/support/QtPrinting.h"

#include <QDir>
#include <QMap>
#include <QProcess>
#include <QSysInfo>

using namespace analyticstest;
using analytics::DefaultSignalPayload;
using analytics::SignalParameters;
using analytics::SystemFacts;

namespace {

SystemFacts debianFacts() {
    SystemFacts facts;
    facts.systemName = QStringLiteral("Debian GNU/Linux");
    facts.versionNumbers = {"12", "5", "0"};
    facts.modelName = QStringLiteral("ThinkPad X1 Carbon Gen 9");
    facts.localeIdentifier = QStringLiteral("de_CH");
    facts.regionCode = QStringLiteral("CH");
    facts.languageCode = QStringLiteral("de");
    facts.preferredLanguages = {"fr-CH", "de-CH"};
    facts.colorScheme = QStringLiteral("Dark");
    facts.mainScreen = analytics::ScreenMetrics{1728, 1117, 2};
    facts.layoutDirection = Qt::LeftToRight;
    facts.timeZone = QTimeZone(QByteArrayLiteral("Asia/Kolkata"));
    facts.appVersion = QStringLiteral("1.4.2");
    facts.buildNumber = QStringLiteral("57");
    return facts;
}

// Sunday 13 December 2026, 23:15 in Kolkata (UTC+5:30).
const QDateTime kSundayLateEvening(QDate(2026, 12, 13), QTime(17, 45), QTimeZone::utc());

} // namespace

TEST(AnalyticsPayload, FixedKeysAndTheValuesTakenFromTheMachine) {
    const analytics::NoSessionStatistics noSessions;
    const SignalParameters payload =
        DefaultSignalPayload::parameters(debianFacts(), kSundayLateEvening, nullptr, noSessions);
    const QString arch = QSysInfo::buildCpuArchitecture();
    const SignalParameters expected{
        {"platform", "Linux"},
        {"systemVersion", "Debian GNU/Linux 12.5.0"},
        {"majorSystemVersion", "Debian GNU/Linux 12"},
        {"majorMinorSystemVersion", "Debian GNU/Linux 12.5"},
        {"appVersion", "1.4.2"},
        {"buildNumber", "57"},
        {"isSimulator", "false"},
        {"isDebug", "false"},
        {"isTestFlight", "false"},
        {"isAppStore", "true"},
        {"modelName", "ThinkPad X1 Carbon Gen 9"},
        {"architecture", arch},
        {"operatingSystem", "Linux"},
        {"targetEnvironment", "native"},
        {"locale", "de_CH"},
        {"region", "CH"},
        {"appLanguage", "de"},
        {"preferredLanguage", "fr"},
        {"telemetryClientVersion", "2.12.0"},
        {"SignalHarbor.AppInfo.buildNumber", "57"},
        {"SignalHarbor.AppInfo.version", "1.4.2"},
        {"SignalHarbor.AppInfo.versionAndBuildNumber", "1.4.2 (build 57)"},
        {"SignalHarbor.Device.architecture", arch},
        {"SignalHarbor.Device.modelName", "ThinkPad X1 Carbon Gen 9"},
        {"SignalHarbor.Device.operatingSystem", "Linux"},
        {"SignalHarbor.Device.orientation", "Fixed"},
        {"SignalHarbor.Device.platform", "Linux"},
        {"SignalHarbor.Device.screenResolutionHeight", "1117.0"},
        {"SignalHarbor.Device.screenResolutionWidth", "1728.0"},
        {"SignalHarbor.Device.screenScaleFactor", "2.0"},
        {"SignalHarbor.Device.systemMajorMinorVersion", "Debian GNU/Linux 12.5"},
        {"SignalHarbor.Device.systemMajorVersion", "Debian GNU/Linux 12"},
        {"SignalHarbor.Device.systemVersion", "Debian GNU/Linux 12.5.0"},
        {"SignalHarbor.Device.timeZone", "UTC+5:30"},
        {"SignalHarbor.RunContext.isAppStore", "true"},
        {"SignalHarbor.RunContext.isDebug", "false"},
        {"SignalHarbor.RunContext.isSimulator", "false"},
        {"SignalHarbor.RunContext.isTestFlight", "false"},
        {"SignalHarbor.RunContext.language", "de"},
        {"SignalHarbor.RunContext.locale", "de_CH"},
        {"SignalHarbor.RunContext.targetEnvironment", "native"},
        {"SignalHarbor.SDK.name", "HarborSDK"},
        {"SignalHarbor.SDK.nameAndVersion", "HarborSDK 2.12.0"},
        {"SignalHarbor.SDK.version", "2.12.0"},
        {"SignalHarbor.UserPreference.colorScheme", "Dark"},
        {"SignalHarbor.UserPreference.language", "fr"},
        {"SignalHarbor.UserPreference.layoutDirection", "leftToRight"},
        {"SignalHarbor.UserPreference.region", "CH"},
        {"SignalHarbor.Calendar.dayOfMonth", "13"},
        {"SignalHarbor.Calendar.dayOfWeek", "7"},
        {"SignalHarbor.Calendar.dayOfYear", "347"},
        {"SignalHarbor.Calendar.weekOfYear", "50"},
        {"SignalHarbor.Calendar.isWeekend", "true"},
        {"SignalHarbor.Calendar.monthOfYear", "12"},
        {"SignalHarbor.Calendar.quarterOfYear", "4"},
        {"SignalHarbor.Calendar.hourOfDay", "24"},
        {"SignalHarbor.Acquisition.firstSessionDate", "2026-12-13"},
        {"SignalHarbor.Retention.averageSessionSeconds", "-1"},
        {"SignalHarbor.Retention.distinctDaysUsed", "0"},
        {"SignalHarbor.Retention.distinctDaysUsedLastMonth", "0"},
        {"SignalHarbor.Retention.totalSessionsCount", "0"},
    };
    EXPECT_EQ(payload, expected);
}

TEST(AnalyticsPayload, MissingScreenApplicationAndAppInfoTakeTheirFallbacks) {
    SystemFacts facts = debianFacts();
    facts.mainScreen.reset();
    facts.layoutDirection.reset();
    facts.appVersion.clear();
    facts.buildNumber.clear();
    facts.localeIdentifier = QStringLiteral("en");
    facts.regionCode.clear();
    facts.languageCode.clear();
    facts.preferredLanguages.clear();
    const analytics::NoSessionStatistics noSessions;
    const SignalParameters payload =
        DefaultSignalPayload::parameters(facts, kSundayLateEvening, nullptr, noSessions);
    for (const char* key :
         {"SignalHarbor.Device.screenResolutionHeight", "SignalHarbor.Device.screenResolutionWidth",
          "SignalHarbor.Device.screenScaleFactor", "SignalHarbor.UserPreference.layoutDirection"})
        EXPECT_EQ(payload.value(key), "N/A") << key;
    EXPECT_EQ(payload.value("SignalHarbor.AppInfo.versionAndBuildNumber"), "0 (build 0)");
    EXPECT_EQ(payload.value("region"), "en");
    EXPECT_EQ(payload.value("appLanguage"), "en");
    EXPECT_EQ(payload.value("preferredLanguage"), "zz");
}

TEST(AnalyticsPayload, RetentionValuesComeFromTheSuiteAndTheStatistics) {
    platform::FakeUserDefaults suite;
    suite.values["firstSessionDate"] = QStringLiteral("2026-01-04");
    suite.values["distinctDaysUsed"] =
        QStringList{"2026-01-04", "2026-11-12", "2026-11-13", "2026-12-01", "2026-12-13"};
    suite.values["deletedSessionsCount"] = 4;
    FakeSessionStatistics statistics;
    statistics.average = 15;
    statistics.previous = 20;
    statistics.recent = 3;

    const SignalParameters payload =
        DefaultSignalPayload::parameters(debianFacts(), kSundayLateEvening, &suite, statistics);
    EXPECT_EQ(payload.value("SignalHarbor.Acquisition.firstSessionDate"), "2026-01-04");
    EXPECT_EQ(payload.value("SignalHarbor.Retention.averageSessionSeconds"), "15");
    EXPECT_EQ(payload.value("SignalHarbor.Retention.previousSessionSeconds"), "20");
    EXPECT_EQ(payload.value("SignalHarbor.Retention.distinctDaysUsed"), "5");
    // 30 days before 13 December 17:45 UTC is 13 November.
    EXPECT_EQ(payload.value("SignalHarbor.Retention.distinctDaysUsedLastMonth"), "3");
    EXPECT_EQ(payload.value("SignalHarbor.Retention.totalSessionsCount"), "7");
    EXPECT_EQ(payload.size(), 48 + 8 + 5 + 1);
}

TEST(AnalyticsPayload, TimeZoneText) {
    const struct {
        int offset;
        const char* text;
    } cases[] = {{0, "UTC+0"},        {7200, "UTC+2"},      {19800, "UTC+5:30"},
                 {-18000, "UTC-5"},   {-12600, "UTC-3:30"}, {-1800, "UTC-0:30"},
                 {20700, "UTC+5:45"}, {50400, "UTC+14"},    {-34200, "UTC-9:30"}};
    for (const auto& c : cases)
        EXPECT_EQ(DefaultSignalPayload::timeZone(c.offset), c.text) << c.offset;
}

TEST(AnalyticsPayload, CalendarValuesOfLocalMoments) {
    const struct {
        QDateTime local;
        const char* dayOfWeek;
        const char* isWeekend;
        const char* hourOfDay;
    } cases[] = {
        {QDateTime(QDate(2026, 12, 13), QTime(23, 15)), "7", "true", "24"},
        {QDateTime(QDate(2026, 12, 14), QTime(0, 5)), "1", "false", "1"},
        {QDateTime(QDate(2026, 12, 11), QTime(12, 0)), "5", "false", "13"},
        {QDateTime(QDate(2026, 12, 12), QTime(8, 0)), "6", "true", "9"},
    };
    for (const auto& c : cases) {
        const SignalParameters values = DefaultSignalPayload::calendarParameters(c.local);
        const std::string at = c.local.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(values.value("SignalHarbor.Calendar.dayOfWeek"), c.dayOfWeek) << at;
        EXPECT_EQ(values.value("SignalHarbor.Calendar.isWeekend"), c.isWeekend) << at;
        EXPECT_EQ(values.value("SignalHarbor.Calendar.hourOfDay"), c.hourOfDay) << at;
    }
    const SignalParameters leapDay =
        DefaultSignalPayload::calendarParameters(QDateTime(QDate(2028, 12, 31), QTime(10, 0)));
    EXPECT_EQ(leapDay.value("SignalHarbor.Calendar.dayOfYear"), "366");
    EXPECT_EQ(leapDay.value("SignalHarbor.Calendar.quarterOfYear"), "4");
}

TEST(AnalyticsPayload, LanguagesRegionsAndNumbers) {
    EXPECT_EQ(DefaultSignalPayload::preferredLanguage({"zh-Hans-CN", "en"}), "zh");
    EXPECT_EQ(DefaultSignalPayload::preferredLanguage({"en_GB"}), "en");
    EXPECT_EQ(DefaultSignalPayload::preferredLanguage({}), "zz");
    SystemFacts facts;
    facts.localeIdentifier = QStringLiteral("pt_BR");
    EXPECT_EQ(DefaultSignalPayload::region(facts), "BR");
    EXPECT_EQ(DefaultSignalPayload::appLanguage(facts), "pt");

    const struct {
        double value;
        const char* text;
    } numbers[] = {{1080, "1080.0"},   {1728, "1728.0"},     {2, "2.0"},
                   {1.5, "1.5"},       {1.25, "1.25"},       {100000, "100000.0"},
                   {1e6, "1000000.0"}, {0.00001, "0.00001"}, {-250000, "-250000.0"}};
    for (const auto& n : numbers)
        EXPECT_EQ(DefaultSignalPayload::decimalText(n.value), n.text);

    EXPECT_EQ(analytics::countISODatesOnOrAfter({"2026-11-07", "2026-11-08", "2026-12-01"},
                                                QStringLiteral("2026-11-08")),
              2);
}

TEST(AnalyticsPayload, AccessibilityValuesOnlyWithASettingsStore) {
    EXPECT_TRUE(DefaultSignalPayload::accessibilityParameters(std::nullopt).isEmpty());
    EXPECT_EQ(DefaultSignalPayload::accessibilityParameters(QVariantMap{{"InvertColors", true}}),
              (SignalParameters{{"SignalHarbor.Accessibility.isReduceMotionEnabled", "false"},
                                {"SignalHarbor.Accessibility.isInvertColorsEnabled", "true"}}));
    EXPECT_EQ(DefaultSignalPayload::accessibilityParameters(QVariantMap{{"reduceMotion", "1"}})
                  .value("SignalHarbor.Accessibility.isReduceMotionEnabled"),
              "false");
}

TEST(AnalyticsSystemFacts, OperatingSystemAndModelFromTheirFiles) {
    const SystemFacts::OsRelease release = SystemFacts::parseOsRelease(
        "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n# comment\nNAME=\"Debian GNU/Linux\"\n"
        "VERSION_ID=\"12\"\nID=debian\n");
    EXPECT_EQ(release.name, "Debian GNU/Linux");
    EXPECT_EQ(release.versionId, "12");
    EXPECT_EQ(SystemFacts::parseOsRelease("NAME=Fedora Linux\nVERSION_ID=40\n").name,
              "Fedora Linux");

    const struct {
        const char* version;
        QStringList numbers;
    } versions[] = {{"12", {"12", "0", "0"}},
                    {"22.04", {"22", "04", "0"}},
                    {"6.1.0-18-amd64", {"6", "1", "0"}},
                    {"15.5.1.2", {"15", "5", "1"}},
                    {"rolling", {"0", "0", "0"}}};
    for (const auto& v : versions)
        EXPECT_EQ(SystemFacts::versionNumbersOf(QString::fromLatin1(v.version)), v.numbers)
            << v.version;

    testsupport::TempHome home;
    const QString dmi = home.file(QStringLiteral("dmi"));
    QDir().mkpath(dmi);
    EXPECT_EQ(SystemFacts::modelNameFrom(dmi, QStringLiteral("x86_64")), "x86_64");
    writeFile(dmi + QStringLiteral("/product_name"), "To be filled by O.E.M.\n");
    EXPECT_EQ(SystemFacts::modelNameFrom(dmi, QStringLiteral("x86_64")), "x86_64");
    writeFile(dmi + QStringLiteral("/product_name"), QByteArray("20XW0026GE\n\0", 12));
    EXPECT_EQ(SystemFacts::modelNameFrom(dmi, QStringLiteral("x86_64")), "20XW0026GE");
}

TEST(AnalyticsSystemFacts, ThisMachineGivesEveryValue) {
    const SystemFacts facts = SystemFacts::current();
    EXPECT_FALSE(facts.systemName.isEmpty());
    EXPECT_EQ(facts.versionNumbers.size(), 3);
    EXPECT_FALSE(facts.modelName.isEmpty());
    EXPECT_FALSE(facts.localeIdentifier.isEmpty());
    EXPECT_TRUE(facts.colorScheme == "Light" || facts.colorScheme == "Dark");
    ASSERT_TRUE(facts.mainScreen);
    EXPECT_GT(facts.mainScreen->width, 0);
    EXPECT_GT(facts.mainScreen->scaleFactor, 0);
    EXPECT_TRUE(facts.layoutDirection);
    EXPECT_TRUE(facts.timeZone.isValid());
    EXPECT_FALSE(facts.appVersion.isEmpty());
}

TEST(AnalyticsSystemFacts, LocaleAndRegionFollowTheLocaleVariablesNotTheLanguageList) {
    const struct {
        QMap<QString, QString> variables;
        QStringList values; // locale, region, app language, preferred language
    } cases[] = {
        {{{"LANG", "de_CH.UTF-8"}, {"LANGUAGE", "fr"}}, {"de_CH", "CH", "de", "fr"}},
        {{{"LANG", "de_CH.UTF-8"}}, {"de_CH", "CH", "de", "de"}},
        {{{"LANG", "de_CH.UTF-8"}, {"LC_MESSAGES", "sv_SE.UTF-8"}, {"LANGUAGE", "fr:en"}},
         {"sv_SE", "SE", "sv", "fr"}},
        {{{"LANG", "de_CH.UTF-8"}, {"LC_MESSAGES", "sv_SE.UTF-8"}, {"LC_ALL", "pt_BR.UTF-8"}},
         {"pt_BR", "BR", "pt", "pt"}},
        {{{"LANG", "en_GB.UTF-8"}, {"LC_ALL", ""}, {"LANGUAGE", ""}}, {"en_GB", "GB", "en", "en"}},
    };
    for (const auto& c : cases) {
        // A new process: the toolkit reads the system locale once, at its start.
        QProcessEnvironment environment;
        for (const char* kept : {"PATH", "HOME", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
            if (qEnvironmentVariableIsSet(kept))
                environment.insert(QString::fromLatin1(kept), qEnvironmentVariable(kept));
        for (auto it = c.variables.begin(); it != c.variables.end(); ++it)
            environment.insert(it.key(), it.value());
        QProcess probe;
        probe.setProcessEnvironment(environment);
        probe.start(QStringLiteral(ANALYTICS_PROBE), {QStringLiteral("locale")});
        ASSERT_TRUE(probe.waitForFinished(30'000));
        EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
        EXPECT_EQ(QString::fromUtf8(probe.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts),
                  c.values)
            << QStringList(c.variables.keys()).join(u' ').toStdString() << " "
            << QStringList(c.variables.values()).join(u' ').toStdString();
    }
}
