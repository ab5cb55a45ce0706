// Where the agent keeps its files on this desktop. Every call reads the
// environment afresh, so a test can point HOME or an XDG variable elsewhere.
#pragma once

#include <QString>
#include <QStringList>

namespace platform::folders {

// $HOME, or the passwd entry when HOME is unset.
QString home();
// The marker folder the editor extension reads: ~/.veilstone
QString markerFolder();
// $XDG_CONFIG_HOME, default ~/.config (application support, user preferences).
QString configHome();
// $XDG_STATE_HOME, default ~/.local/state (logs).
QString stateHome();
// $XDG_CACHE_HOME, default ~/.cache.
QString cacheHome();
// The Flatpak installations, the user's then the system's
// ($FLATPAK_USER_DIR, default $XDG_DATA_HOME/flatpak; $FLATPAK_SYSTEM_DIR,
// default /var/lib/flatpak). Each holds its applications under app/<id>.
QStringList flatpakInstallations();
// The system's temporary folder.
QString temp();

// Creates the folder with its parents; true when it exists afterwards.
bool makePath(const QString& path);
// The same for folders of the user's private files: every folder it creates
// is the user's alone (0700), whatever the umask. Existing ones are left as
// they are.
bool makePrivatePath(const QString& path);
// makePrivatePath for a folder that is the agent's own: the folder itself is
// also made the user's alone when an earlier version left it open to others.
// A link, or a folder of another user, is left as it is.
bool makeOwnPrivateFolder(const QString& path);
// Creates the base folders the agent keeps its files in (config, state,
// cache) where they are missing, the user's alone (XDG base directories must
// be 0700), before anything else creates them.
void makeBaseFolders();

} // namespace platform::folders
