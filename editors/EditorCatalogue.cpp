#include "editors/EditorCatalogue.h"

#include <QDir>

namespace editors {

const QList<CatalogueRow>& catalogue() {
    static const QList<CatalogueRow> rows{
        {QStringLiteral("VS Code"), QStringLiteral("com.microsoft.VSCode"),
         QStringLiteral(".vscode/extensions"),
         QStringLiteral("vscode:extension/tallowbrooker.veilstone"),
         QStringLiteral("Contents/Resources/app/bin/code"), QStringLiteral("Code"),
         QStringLiteral("#007ACC"), QStringLiteral("V"), std::nullopt,
         FlatpakBuild{QStringLiteral("com.visualstudio.code"),
                      QStringLiteral(".var/app/com.visualstudio.code/data/vscode/extensions"),
                      QStringLiteral(".var/app/com.visualstudio.code/config/Code")}},
        {QStringLiteral("Cursor"), QStringLiteral("com.todesktop.230313mzl4w4u92"),
         QStringLiteral(".cursor/extensions"),
         QStringLiteral("cursor:extension/tallowbrooker.veilstone"),
         QStringLiteral("Contents/Resources/app/bin/cursor"), QStringLiteral("Cursor"),
         QStringLiteral("#FFFFFF"), QStringLiteral("C"), std::nullopt, std::nullopt},
        {QStringLiteral("Windsurf"), QStringLiteral("com.exafunction.windsurf"),
         QStringLiteral(".windsurf/extensions"),
         QStringLiteral("windsurf:extension/tallowbrooker.veilstone"),
         QStringLiteral("Contents/Resources/app/bin/windsurf"), QStringLiteral("Windsurf"),
         QStringLiteral("#00D1A0"), QStringLiteral("W"), QStringLiteral("windsurf"), std::nullopt},
        {QStringLiteral("Antigravity"), QStringLiteral("com.google.antigravity"),
         QStringLiteral(".antigravity/extensions"),
         QStringLiteral("antigravity:extension/tallowbrooker.veilstone"),
         QStringLiteral("Contents/Resources/app/bin/antigravity"), QStringLiteral("Antigravity"),
         QStringLiteral("#A78BFA"), QStringLiteral("A"), QStringLiteral("antigravity"),
         std::nullopt},
    };
    return rows;
}

std::optional<QStringList> listFolder(const QString& path) {
    const QDir dir(path);
    if (!dir.exists() || !dir.isReadable())
        return std::nullopt;
    return dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

bool containsExtension(const QStringList& entryNames) {
    const QString prefix = QLatin1String(kExtensionIdentifier);
    for (const QString& entry : entryNames)
        if (entry.startsWith(prefix, Qt::CaseSensitive))
            return true;
    return false;
}

} // namespace editors

std::optional<EditorInstallTarget> EditorInstallTarget::at(qsizetype index) {
    const auto& rows = editors::catalogue();
    if (index < 0 || index >= rows.size())
        return std::nullopt;
    const editors::CatalogueRow& row = rows[index];
    return EditorInstallTarget{row.bundleId, row.cliBin, row.settingsFolder};
}
