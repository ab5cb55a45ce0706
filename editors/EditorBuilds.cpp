#include "editors/EditorBuilds.h"

#include "detection/proc/ProcessInfo.h"
#include "platform/Folders.h"

#include <QFileInfo>

#include <unistd.h>

namespace editors {
namespace {

std::function<QString(qint64)> lookupReplacement;

QString settingsFileIn(const QString& folder) {
    return folder + QStringLiteral("/User/settings.json");
}

// The package when it is in use or nothing is, then the Flatpak when in use.
QList<EditorBuild> buildsInUse(const CatalogueRow& row, const QString& home, bool package,
                               bool flatpak) {
    QList<EditorBuild> builds;
    if (package || !flatpak)
        builds << packageBuild(row, home);
    if (flatpak)
        builds << *flatpakBuild(row, home);
    return builds;
}

} // namespace

std::optional<CatalogueRow> catalogueRow(const QString& bundleId) {
    for (const CatalogueRow& row : catalogue())
        if (row.bundleId == bundleId)
            return row;
    return std::nullopt;
}

EditorBuild packageBuild(const CatalogueRow& row, const QString& home) {
    return {EditorBuild::Kind::package, home + u'/' + row.extensionsDir,
            settingsFileIn(platform::folders::configHome() + u'/' + row.settingsFolder), QString()};
}

std::optional<EditorBuild> flatpakBuild(const CatalogueRow& row, const QString& home) {
    if (!row.flatpak)
        return std::nullopt;
    return EditorBuild{EditorBuild::Kind::flatpak, home + u'/' + row.flatpak->extensionsDir,
                       settingsFileIn(home + u'/' + row.flatpak->settingsFolder),
                       row.flatpak->appId};
}

bool isFlatpakInstalled(const QString& appId) {
    for (const QString& installation : platform::folders::flatpakInstallations())
        if (QFileInfo::exists(installation + QStringLiteral("/app/") + appId +
                              QStringLiteral("/current")))
            return true;
    return false;
}

QString flatpakAppIdOfProcess(qint64 pid) {
    if (lookupReplacement)
        return lookupReplacement(pid);
    const int proc = platform::proc::openProcFolder();
    if (proc < 0)
        return {};
    const QByteArray appId = platform::proc::ProcessFiles(proc, pid).flatpakAppId();
    ::close(proc);
    return QString::fromUtf8(appId);
}

void setFlatpakAppIdLookup(std::function<QString(qint64)> lookup) {
    lookupReplacement = std::move(lookup);
}

QList<EditorBuild> runningBuilds(const CatalogueRow& row,
                                 const QList<platform::RunningApplication>& applications,
                                 const QString& home) {
    const std::optional<EditorBuild> flatpak = flatpakBuild(row, home);
    bool packageRuns = false;
    bool flatpakRuns = false;
    for (const platform::RunningApplication& application : applications) {
        if (application.bundleIdentifier != row.bundleId)
            continue;
        if (flatpak && flatpakAppIdOfProcess(application.pid) == flatpak->flatpakAppId)
            flatpakRuns = true;
        else
            packageRuns = true;
    }
    return buildsInUse(row, home, packageRuns, flatpakRuns);
}

QList<EditorBuild> installedBuilds(const CatalogueRow& row, bool packageInstalled,
                                   const QString& home) {
    return buildsInUse(row, home, packageInstalled,
                       row.flatpak && isFlatpakInstalled(row.flatpak->appId));
}

bool isExtensionInstalledInAll(
    const QList<EditorBuild>& builds,
    const std::function<std::optional<QStringList>(const QString&)>& listFolder) {
    if (builds.isEmpty())
        return false;
    for (const EditorBuild& build : builds) {
        const std::optional<QStringList> entries = listFolder(build.extensionsFolder);
        if (!entries || !containsExtension(*entries))
            return false;
    }
    return true;
}

} // namespace editors
