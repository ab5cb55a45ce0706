// The installation page of the onboarding window: one card per supported
// editor, in catalogue order, with the editor's icon, its name and an install
// button. A click checks on the spot that the editor, its command-line tool
// and the extension package are there, then installs in the background and
// shows the outcome on the button ("Installed", or "Retry" with the reason as
// its tooltip). An editor installed only as a Flatpak is installed into
// through the flatpak command, and its own settings are edited.
#pragma once

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QString>

#include <optional>

class QObject;

namespace onboarding {

// One card of the page, made from a catalogue row; its index is the tag of
// its install button.
struct InstallPageRow {
    QString name;
    std::optional<QString> bundleId;
    std::optional<QString> resource; // base name of a .jpg picture
    QColor color;                    // tile colour
    QString letter;                  // tile letter
    std::optional<QString> extDir;   // extensions folder under the home folder
};

QList<InstallPageRow> installPageRows();

// The editor's 28 × 28 icon: the installed application's own icon, else the
// picture resourceName.jpg (resource bundle, then the program's folders),
// else a rounded tile in fallbackColor with fallbackLetter. name plays no part.
QPixmap editorIcon(const QString& name, const std::optional<QString>& bundleId,
                   const std::optional<QString>& resourceName, const QColor& fallbackColor,
                   const QString& fallbackLetter);

// Whether the extension is in place for the catalogue editor with that
// identifier: in the extensions folder of every build of it installed here
// (its own package, when its command-line tool is found, and its Flatpak),
// or in its package's folder when neither is.
bool isExtensionInstalledForEditor(const QString& bundleId);

// The click of an install button (sender is the click button inside a row's
// HoverButton; anything else is ignored). Main thread.
void installEditorClicked(QObject* sender);

} // namespace onboarding
