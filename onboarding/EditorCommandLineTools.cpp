#include "onboarding/EditorCommandLineTools.h"

#include "platform/Folders.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace onboarding {
namespace {

// Install folders, each holding bin/<command>, beyond /usr/share/<command>
// and /opt/<command>, of the editors whose Linux packages use other names.
// A Flatpak build's tool is not among them: it runs only inside its sandbox,
// through the flatpak command (see installersFor in InstallPage.cpp).
const QHash<QString, QStringList>& extraFolders() {
    static const QHash<QString, QStringList> table{
        {QStringLiteral("com.microsoft.VSCode"), {QStringLiteral("/opt/visual-studio-code")}},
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
    for (const QString& folder : extraFolders().value(target.bundleId))
        folders << folder + QStringLiteral("/bin");
    folders << platform::folders::home() + QStringLiteral("/.local/bin")
            << QStringLiteral("/snap/bin");

    QStringList candidates;
    for (const QString& folder : folders)
        candidates << QDir(folder).filePath(command);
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
