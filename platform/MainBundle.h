// The running program seen as a bundle: the folder that holds the executable,
// its resource folder, and the version and build it was made with.
#pragma once

#include <QString>

#include <optional>

namespace platform {

struct MainBundle {
    // Folder that holds the executable (the executable's own folder).
    QString bundlePath;
    // Shared data folder of an installed agent (<prefix>/share/veilstone), when present.
    std::optional<QString> resourcePath;
    QString version; // e.g. "1.0.0"
    QString build;   // e.g. "1"

    // The bundle of this process. Read once; a test can replace it.
    static const MainBundle& current();
    static void overrideForTesting(std::optional<MainBundle> bundle);
};

} // namespace platform
