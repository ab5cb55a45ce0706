// The Linux programs the agent knows by name: which executable (or Flatpak
// application) is which desktop application, under the reverse-DNS identifier
// and the name the detector's tables and the editor catalogue use. The
// workspace backend and the window list both identify processes through it.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <string_view>
#include <vector>

namespace platform {

struct KnownApplication {
    // The identifier the detector or the editor catalogue looks for; absent for
    // applications known only by the owner name of their windows.
    std::optional<QString> bundleIdentifier;
    // Display name; also the owner name of the application's windows.
    QString name;
    // Arguments that mark one of the application's resident background
    // processes (a service or tray helper), which does not count as the
    // application running.
    QList<QByteArray> backgroundArguments;
    // Its start alone may begin a capture: the detector counts it as soon as
    // it runs (a recorder, a screenshot, remote-desktop or meeting tool). An
    // editor never captures, and a browser or chat client known by its
    // windows shares only once a sharing window shows, which the window
    // list tells.
    bool capture = false;
};

// The application whose executable has this file name (no folder, in the
// file system's bytes), or null. Names compare case-sensitively.
const KnownApplication* applicationForExecutable(std::string_view fileName);

// The application with this Flatpak application ID (e.g.
// "com.obsproject.Studio"), or null.
const KnownApplication* applicationForFlatpak(std::string_view appId);

// The application written as a script with this file name (as an
// interpreter runs it, e.g. "kazam" for "python3 /usr/bin/kazam"), or null.
const KnownApplication* applicationForScript(std::string_view fileName);

// Every application of the table.
std::vector<const KnownApplication*> knownApplications();

// Whose programs: the capture applications', whose start is always watched
// for, or the other applications' with an identifier (the editors, whose
// launches the extension checker wants at once while a capture runs).
enum class ProgramsOf { Capture, OtherIdentified };
// The executable and script file names, and the Flatpak application IDs,
// of those applications: the installed programs whose start is watched for.
std::vector<std::string_view> knownProgramNames(ProgramsOf whose);
std::vector<std::string_view> knownFlatpakIds(ProgramsOf whose);

} // namespace platform
