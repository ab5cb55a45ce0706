#include "analytics/SystemFacts.h"

#include "platform/MainBundle.h"

#include <QFile>
#include <QGuiApplication>
#include <QLocale>
#include <QPalette>
#include <QRegularExpression>
#include <QScreen>
#include <QStyleHints>

#include <sys/utsname.h>

namespace analytics {
namespace {

QByteArray readSmallFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.read(64 * 1024);
}

QString unquote(QString value) {
    value = value.trimmed();
    if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == '\'') &&
        value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    value.replace(QStringLiteral("\\\""), QStringLiteral("\""));
    value.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    return value;
}

struct Uname {
    QString machine;
    QString release;
};

Uname readUname() {
    utsname names{};
    if (uname(&names) != 0)
        return {};
    return {QString::fromLocal8Bit(names.machine), QString::fromLocal8Bit(names.release)};
}

QString colorSchemeOf(const QGuiApplication* app) {
    if (!app)
        return QStringLiteral("N/A");
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    switch (QGuiApplication::styleHints()->colorScheme()) {
    case Qt::ColorScheme::Dark:
        return QStringLiteral("Dark");
    case Qt::ColorScheme::Light:
        return QStringLiteral("Light");
    default:
        break;
    }
#endif
    // A dark window background is a dark scheme.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128
               ? QStringLiteral("Dark")
               : QStringLiteral("Light");
}

// The locale the user set for the language and region of programs: LC_ALL,
// else LC_MESSAGES, else LANG, empty ones passed over, as the C library picks
// the locale of messages. Qt's system locale would let the first entry of
// LANGUAGE (only a list of languages for translations) replace it whole, so
// LANG=de_CH.UTF-8 with LANGUAGE=fr would read as fr_FR.
QLocale userLocale() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            return QLocale(value); // "C", "POSIX" and unknown names give the C locale
    }
    return QLocale::c();
}

} // namespace

SystemFacts::OsRelease SystemFacts::parseOsRelease(const QByteArray& text) {
    OsRelease release;
    const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (line.trimmed().startsWith(QLatin1Char('#')) || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = unquote(line.mid(equals + 1));
        if (key == QLatin1String("NAME"))
            release.name = value;
        else if (key == QLatin1String("VERSION_ID"))
            release.versionId = value;
    }
    return release;
}

QStringList SystemFacts::versionNumbersOf(const QString& version) {
    static const QRegularExpression leading(QStringLiteral("^[0-9]+(\\.[0-9]+)*"));
    QStringList numbers =
        leading.match(version.trimmed()).captured(0).split(QLatin1Char('.'), Qt::SkipEmptyParts);
    while (numbers.size() < 3)
        numbers.append(QStringLiteral("0"));
    return numbers.mid(0, 3);
}

QString SystemFacts::modelNameFrom(const QString& dmiFolder, const QString& fallback) {
    // Firmware that leaves the field to the vendor fills it with one of these.
    static const QStringList placeholders{QStringLiteral("To be filled by O.E.M."),
                                          QStringLiteral("System Product Name"),
                                          QStringLiteral("Default string")};
    QByteArray bytes = readSmallFile(dmiFolder + QStringLiteral("/product_name"));
    bytes.replace('\0', QByteArray());
    const QString name = QString::fromUtf8(bytes).trimmed();
    if (name.isEmpty() || placeholders.contains(name))
        return fallback;
    return name;
}

SystemFacts SystemFacts::current() {
    SystemFacts facts;
    const Uname names = readUname();

    QByteArray osRelease = readSmallFile(QStringLiteral("/etc/os-release"));
    if (osRelease.isEmpty())
        osRelease = readSmallFile(QStringLiteral("/usr/lib/os-release"));
    const OsRelease release = parseOsRelease(osRelease);
    if (!release.versionId.isEmpty()) {
        facts.systemName = release.name.isEmpty() ? QStringLiteral("Linux") : release.name;
        facts.versionNumbers = versionNumbersOf(release.versionId);
    } else {
        // A distribution without version numbers (rolling releases): the kernel's.
        facts.systemName = QStringLiteral("Linux");
        facts.versionNumbers = versionNumbersOf(names.release);
    }
    facts.modelName = modelNameFrom(QStringLiteral("/sys/class/dmi/id"), names.machine);

    const QLocale locale = userLocale();
    facts.localeIdentifier = locale.name();
    if (locale.territory() != QLocale::AnyTerritory)
        facts.regionCode = QLocale::territoryToCode(locale.territory());
    if (locale.language() != QLocale::AnyLanguage && locale.language() != QLocale::C)
        facts.languageCode = QLocale::languageToCode(locale.language());
    // The language list for translated messages (LANGUAGE first) is the
    // user's order of preference.
    facts.preferredLanguages = QLocale::system().uiLanguages();

    const auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    facts.colorScheme = colorSchemeOf(app);
    if (app) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect frame = screen->geometry();
            facts.mainScreen = ScreenMetrics{double(frame.width()), double(frame.height()),
                                             screen->devicePixelRatio()};
        }
        facts.layoutDirection = QGuiApplication::layoutDirection();
    }
    facts.timeZone = QTimeZone::systemTimeZone();

    const platform::MainBundle& bundle = platform::MainBundle::current();
    facts.appVersion = bundle.version;
    facts.buildNumber = bundle.build;
    return facts;
}

} // namespace analytics
