#include "onboarding/InstalledEditor.h"

#include "editors/EditorBuilds.h"
#include "editors/EditorCatalogue.h"
#include "onboarding/EditorCommandLineTools.h"
#include "platform/InstalledApplications.h"

namespace onboarding {

bool isEditorApplicationPresent(const QString& bundleId) {
    if (platform::InstalledApplications::shared().find(bundleId))
        return true;
    const auto& rows = editors::catalogue();
    for (qsizetype index = 0; index < rows.size(); ++index)
        if (rows[index].bundleId == bundleId)
            return !findCommandLineTool(*EditorInstallTarget::at(index)).isEmpty() ||
                   (rows[index].flatpak && editors::isFlatpakInstalled(rows[index].flatpak->appId));
    return false;
}

QString installedEditorBundleId() {
    for (const editors::CatalogueRow& row : editors::catalogue())
        if (isEditorApplicationPresent(row.bundleId))
            return row.bundleId;
    return editors::catalogue().constFirst().bundleId;
}

} // namespace onboarding
