// The facts about this machine, its user's settings and the running build that
// the default payload of every signal reports. current() gathers them afresh
// on each call and must run on the main thread (it reads the screen, the
// palette and the application object).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QVariantMap>

#include <optional>

namespace analytics {

struct ScreenMetrics {
    double width = 0;
    double height = 0;
    double scaleFactor = 0;
};

struct SystemFacts {
    // Operating system name and version: the distribution's name and its
    // version numbers (major, minor, patch; missing ones are "0").
    QString systemName;
    QStringList versionNumbers;
    QString modelName;
    // Locale identifier ("en_US"), its region and language codes (empty when
    // the locale has none) and the user's preferred languages ("en-GB", ...).
    QString localeIdentifier;
    QString regionCode;
    QString languageCode;
    QStringList preferredLanguages;
    // "Light", "Dark" or "N/A".
    QString colorScheme;
    std::optional<ScreenMetrics> mainScreen;
    // Absent when there is no GUI application object.
    std::optional<Qt::LayoutDirection> layoutDirection;
    QTimeZone timeZone;
    // The reduce-motion and invert-colours settings ("reduceMotion",
    // "InvertColors"), when the desktop offers such a store.
    std::optional<QVariantMap> accessibilitySettings;
    QString appVersion;
    QString buildNumber;

    static SystemFacts current();

    // Pieces of os-release text (NAME and VERSION_ID; quotes removed).
    struct OsRelease {
        QString name;
        QString versionId;
    };
    static OsRelease parseOsRelease(const QByteArray& text);
    // The leading dotted numbers of a version text as three pieces:
    // "12" -> 12 0 0, "22.04" -> 22 04 0, "6.1.0-18-amd64" -> 6 1 0.
    static QStringList versionNumbersOf(const QString& version);
    // The product name from a DMI folder (/sys/class/dmi/id), else fallback.
    static QString modelNameFrom(const QString& dmiFolder, const QString& fallback);
};

} // namespace analytics
