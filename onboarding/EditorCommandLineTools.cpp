#include "onboarding/EditorCommandLineTools.h"

#include "platform/Folders.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace onboarding {
namespace {

// Install folders beyond /usr/share/<command> and /opt/<command>, and Flatpak
// application IDs, of the editors whose Linux packages use other names.
struct ExtraPlaces {
    QStringList folders;    // each holds bin/<command>
    QStringList flatpakIds; // exported as a command of that name
};

const QHash<QString, ExtraPlaces>& extraPlaces() {
    static const QHash<QString, ExtraPlaces> table{
        {QStringLiteral("com.microsoft.VSCode"),
         {{QStringLiteral("/opt/visual-studio-code")}, {QStringLiteral("com.visualstudio.code")}}},
    };
    return table;
}

std::function<QString(const EditorInstallTarget&)> locator;

} // namespace

bool isExecutableFile(const QString& path) {
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.isExecutable();
}

QString commandName(const EditorInstallTarget& target) {
    return QFileInfo(target.cliBin).fileName();
}

QStringList commandLineToolCandidates(const EditorInstallTarget& target) {
    const QString command = commandName(target);
    if (command.isEmpty())
        return {};
    QStringList folders;
    for (const QString& folder : qEnvironmentVariable("PATH").split(u':', Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(folder))
            folders << folder;
    folders << QStringLiteral("/usr/bin") << QStringLiteral("/usr/local/bin")
            << QStringLiteral("/usr/share/") + command + QStringLiteral("/bin")
            << QStringLiteral("/opt/") + command + QStringLiteral("/bin");
    const ExtraPlaces extra = extraPlaces().value(target.bundleId);
    for (const QString& folder : extra.folders)
        folders << folder + QStringLiteral("/bin");
    const QString home = platform::folders::home();
    folders << home + QStringLiteral("/.local/bin") << QStringLiteral("/snap/bin");

    QStringList candidates;
    for (const QString& folder : folders)
        candidates << QDir(folder).filePath(command);
    for (const QString& id : extra.flatpakIds)
        candidates << home + QStringLiteral("/.local/share/flatpak/exports/bin/") + id
                   << QStringLiteral("/var/lib/flatpak/exports/bin/") + id;
    candidates.removeDuplicates();
    return candidates;
}

QString findCommandLineTool(const EditorInstallTarget& target) {
    if (locator)
        return locator(target);
    for (const QString& candidate : commandLineToolCandidates(target))
        if (isExecutableFile(candidate))
            return candidate;
    return {};
}

void setCommandLineToolLocator(std::function<QString(const EditorInstallTarget&)> replacement) {
    locator = std::move(replacement);
}

} // namespace onboarding
