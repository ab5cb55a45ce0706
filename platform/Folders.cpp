#include "platform/Folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::folders {
namespace {

// XDG base directories must be absolute; a relative value is ignored.
QString xdg(const char* variable, const char* fallbackUnderHome) {
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return home() + QLatin1Char('/') + QLatin1String(fallbackUnderHome);
}

} // namespace

QString home() {
    const QString value = qEnvironmentVariable("HOME");
    if (!value.isEmpty())
        return QDir::cleanPath(value);
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return QDir::cleanPath(QString::fromLocal8Bit(entry->pw_dir));
    return QDir::rootPath();
}

QString markerFolder() {
    return home() + QStringLiteral("/.veilstone");
}
QString configHome() {
    return xdg("XDG_CONFIG_HOME", ".config");
}
QString stateHome() {
    return xdg("XDG_STATE_HOME", ".local/state");
}
QString cacheHome() {
    return xdg("XDG_CACHE_HOME", ".cache");
}
QStringList flatpakInstallations() {
    const auto folder = [](const char* variable, const QString& fallback) {
        const QString value = qEnvironmentVariable(variable);
        return value.isEmpty() ? fallback : value;
    };
    return {folder("FLATPAK_USER_DIR", xdg("XDG_DATA_HOME", ".local/share") + "/flatpak"),
            folder("FLATPAK_SYSTEM_DIR", QStringLiteral("/var/lib/flatpak"))};
}
QString temp() {
    return QDir::tempPath();
}

bool makePath(const QString& path) {
    return QDir().mkpath(path) && QFileInfo(path).isDir();
}

bool makePrivatePath(const QString& path) {
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    // From the root down, so each folder made is made inside its parent.
    for (qsizetype slash = absolute.indexOf(u'/', 1);; slash = absolute.indexOf(u'/', slash + 1)) {
        const QByteArray folder = QFile::encodeName(slash < 0 ? absolute : absolute.left(slash));
        if (::mkdir(folder.constData(), 0700) == 0)
            ::chmod(folder.constData(), 0700);
        if (slash < 0)
            break;
    }
    return QFileInfo(path).isDir();
}

bool makeOwnPrivateFolder(const QString& path) {
    if (!makePrivatePath(path))
        return false;
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::geteuid() && (info.st_mode & 077) != 0)
        ::chmod(name.constData(), 0700);
    return true;
}

void makeBaseFolders() {
    for (const QString& base : {configHome(), stateHome(), cacheHome()})
        makePrivatePath(base);
}

} // namespace platform::folders
