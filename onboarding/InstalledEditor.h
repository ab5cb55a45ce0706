// Which supported editors are on this desktop: an editor counts as present
// when its desktop entry is installed, its command-line tool is found or its
// Flatpak is installed.
#pragma once

#include <QString>

namespace onboarding {

// True when the catalogue editor with this identifier is present.
bool isEditorApplicationPresent(const QString& bundleId);

// The identifier of the first catalogue editor that is present, or VS Code's
// when none is. It tells whether the editor is there, not the extension.
QString installedEditorBundleId();

} // namespace onboarding
