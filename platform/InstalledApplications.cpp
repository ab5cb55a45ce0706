#include "platform/InstalledApplications.h"

#include "platform/Files.h"

#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <QStringList>

namespace platform {
namespace {

// The desktop entry names an application installs, per identifier: the
// distribution or vendor package first, then Flatpak and Snap names.
const QHash<QString, QStringList>& desktopEntryNames() {
    static const QHash<QString, QStringList> table{
        {QStringLiteral("com.microsoft.VSCode"),
         {QStringLiteral("code"), QStringLiteral("com.visualstudio.code"),
          QStringLiteral("code_code"), QStringLiteral("visual-studio-code")}},
        {QStringLiteral("com.todesktop.230313mzl4w4u92"),
         {QStringLiteral("cursor"), QStringLiteral("co.anysphere.cursor")}},
        {QStringLiteral("com.exafunction.windsurf"), {QStringLiteral("windsurf")}},
        {QStringLiteral("com.google.antigravity"), {QStringLiteral("antigravity")}},
        {QStringLiteral("com.google.Chrome"),
         {QStringLiteral("google-chrome"), QStringLiteral("com.google.Chrome")}},
        {QStringLiteral("com.microsoft.edgemac"),
         {QStringLiteral("microsoft-edge"), QStringLiteral("com.microsoft.Edge")}},
        {QStringLiteral("com.brave.Browser"),
         {QStringLiteral("brave-browser"), QStringLiteral("com.brave.Browser")}},
        {QStringLiteral("com.operasoftware.Opera"),
         {QStringLiteral("opera"), QStringLiteral("com.opera.Opera")}},
        {QStringLiteral("com.vivaldi.Vivaldi"),
         {QStringLiteral("vivaldi-stable"), QStringLiteral("com.vivaldi.Vivaldi")}},
        {QStringLiteral("ru.yandex.desktop.yandex-browser"),
         {QStringLiteral("yandex-browser"), QStringLiteral("yandex-browser-stable")}},
    };
    return table;
}

// The Icon= value of the [Desktop Entry] group.
QString iconOf(const QString& desktopEntryPath) {
    // Entries in the user's own folder are read as warily as the agent's files.
    const std::optional<QByteArray> bytes = files::readWhole(desktopEntryPath, 256 * 1024);
    if (!bytes)
        return {};
    bool inEntry = false;
    for (const QString& raw : QString::fromUtf8(*bytes).split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'[')) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (inEntry && line.startsWith(QLatin1String("Icon=")))
            return line.mid(5).trimmed();
    }
    return {};
}

class DesktopEntryApplications final : public InstalledApplications {
public:
    std::optional<InstalledApplication> find(const QString& bundleIdentifier) const override {
        const auto names = desktopEntryNames().constFind(bundleIdentifier);
        if (names == desktopEntryNames().constEnd())
            return std::nullopt;
        for (const QString& name : *names) {
            const QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation,
                                                        name + QStringLiteral(".desktop"));
            if (!path.isEmpty())
                return InstalledApplication{bundleIdentifier, iconOf(path)};
        }
        return std::nullopt;
    }

    QIcon icon(const InstalledApplication& application) const override {
        const QString& name = application.iconName;
        if (name.isEmpty())
            return {};
        if (QFileInfo(name).isAbsolute())
            return QFileInfo(name).isFile() ? QIcon(name) : QIcon();
        QIcon themed = QIcon::fromTheme(name);
        if (!themed.isNull())
            return themed;
        for (const char* extension : {".png", ".svg", ".xpm"}) {
            const QString legacy =
                QStringLiteral("/usr/share/pixmaps/") + name + QLatin1String(extension);
            if (QFileInfo(legacy).isFile())
                return QIcon(legacy);
        }
        return {};
    }
};

InstalledApplications* replacement = nullptr;

} // namespace

InstalledApplications& InstalledApplications::shared() {
    static DesktopEntryApplications desktop;
    return replacement ? *replacement : desktop;
}

void InstalledApplications::setShared(InstalledApplications* applications) {
    replacement = applications;
}

} // namespace platform
