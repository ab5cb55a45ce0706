// The builds of a catalogue editor on this desktop and where each keeps its
// extensions and settings: the editor's own package (~/.vscode/extensions,
// $XDG_CONFIG_HOME/Code/User) and, for an editor that ships one, its Flatpak
// (~/.var/app/<ID>/...), which runs under the same command name. The
// extension checker looks in the folders of the builds that run, the
// installation page in those of the builds installed.
#pragma once

#include "editors/EditorCatalogue.h"
#include "platform/Workspace.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace editors {

struct EditorBuild {
    enum class Kind { package, flatpak };
    Kind kind = Kind::package;
    QString extensionsFolder; // absolute
    QString settingsFile;     // absolute path of User/settings.json
    QString flatpakAppId;     // the Flatpak's ID; empty for the package

    bool operator==(const EditorBuild&) const = default;
};

// The row of a bundle identifier; none for an editor outside the catalogue.
std::optional<CatalogueRow> catalogueRow(const QString& bundleId);

// The editor's own package: extensionsDir under home, settings under the
// configuration folder.
EditorBuild packageBuild(const CatalogueRow& row, const QString& home);
// The editor's Flatpak build; none for an editor that ships no Flatpak.
std::optional<EditorBuild> flatpakBuild(const CatalogueRow& row, const QString& home);

// Whether the Flatpak application is installed, for this user
// ($FLATPAK_USER_DIR, default $XDG_DATA_HOME/flatpak) or for every user
// ($FLATPAK_SYSTEM_DIR, default /var/lib/flatpak).
bool isFlatpakInstalled(const QString& appId);

// The Flatpak application a process runs in; empty outside a sandbox or when
// the process cannot be read.
QString flatpakAppIdOfProcess(qint64 pid);
// Replaces that lookup (tests); an empty function restores it.
void setFlatpakAppIdLookup(std::function<QString(qint64 pid)> lookup);

// The builds of the row that run among applications, in the order package,
// Flatpak; the package alone when none of its processes is there (the build
// of an editor known only by name is its package).
QList<EditorBuild> runningBuilds(const CatalogueRow& row,
                                 const QList<platform::RunningApplication>& applications,
                                 const QString& home);

// The builds of the row installed here, in the order package, Flatpak: the
// package when packageInstalled, the Flatpak when it is installed; the
// package alone when neither is.
QList<EditorBuild> installedBuilds(const CatalogueRow& row, bool packageInstalled,
                                   const QString& home);

// The rule for several builds: the extension counts as installed when every
// one of their extensions folders holds it (and there is at least one).
bool isExtensionInstalledInAll(
    const QList<EditorBuild>& builds,
    const std::function<std::optional<QStringList>(const QString&)>& listFolder);

} // namespace editors
