// The running program seen as a bundle: the folder that holds the executable,
// its resource folder, and the version and build it was made with.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace platform {

struct MainBundle {
    // Folder that holds the executable (the executable's own folder).
    QString bundlePath;
    // Shared data folder of an installed agent (<prefix>/share/veilstone), when present.
    std::optional<QString> resourcePath;
    QString version; // e.g. "1.0.0"
    QString build;   // e.g. "1"

    // Where the resource bundle "Veilstone_Veilstone.bundle" is looked for,
    // in order: the resource folder (when there is one) and the program's
    // own folder.
    QStringList resourceBundleCandidates() const;
    // The first candidate that is a folder the agent can read; nullopt when none is.
    std::optional<QString> resourceBundlePath() const;

    // The bundle of this process. Read once; a test can replace it.
    static const MainBundle& current();
    static void overrideForTesting(std::optional<MainBundle> bundle);
};

} // namespace platform
