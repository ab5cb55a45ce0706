// The four supported code editors, compiled in. A row's index is the order in
// which editors are checked and reported, the row order of the installation
// page and the tag of its install buttons.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace editors {

// The editor extension's identifier: its folder name prefix inside an
// editor's extensions folder and the tail of every install link.
inline constexpr char kExtensionIdentifier[] = "tallowbrooker.veilstone";

// Where an editor that also ships as a Flatpak keeps its files in that
// build: under ~/.var/app/<appId> rather than in the home and config folders.
struct FlatpakBuild {
    QString appId;          // the Flatpak application ID
    QString extensionsDir;  // relative to the home folder
    QString settingsFolder; // relative to the home folder; holds User/settings.json
};

struct CatalogueRow {
    QString name;           // display name
    QString bundleId;       // application identifier, compared exactly
    QString extensionsDir;  // relative to the home folder
    QString installURL;     // the editor's link to the extension's page
    QString cliBin;         // command-line tool inside the application folder
    QString settingsFolder; // holds User/settings.json under the config folder
    QString tileColour;     // "#RRGGBB", drawn when no icon is found
    QString tileLetter;
    std::optional<QString> iconResource; // base name of a .jpg in the resource bundle
    std::optional<FlatpakBuild> flatpak; // the Flatpak build, for editors that ship one
};

// The rows in catalogue order.
const QList<CatalogueRow>& catalogue();

// The entry names of a folder, one level, files and folders alike (hidden
// ones included); none when the folder is missing or cannot be read.
std::optional<QStringList> listFolder(const QString& path);

// The installed rule: an entry whose name begins with the extension
// identifier, compared case-sensitively, marks the extension as installed.
bool containsExtension(const QStringList& entryNames);

} // namespace editors

// What the installation step needs of a row.
struct EditorInstallTarget {
    QString bundleId;
    QString cliBin;
    QString settingsFolder;

    bool operator==(const EditorInstallTarget&) const = default;

    // The row at a catalogue index (an install button's tag); none when out of range.
    static std::optional<EditorInstallTarget> at(qsizetype index);
};
