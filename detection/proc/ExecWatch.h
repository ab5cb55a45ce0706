// Tells at once when an installed capture program of the known-applications
// table starts (see KnownApplication::capture: other programs' starts need
// no haste). The kernel opens a program's file when it execs it (a script's too,
// and the interpreter opens it again), and inotify reports each open of a
// watched file: so a launch shows as an open of one of the watched files,
// without reading anything at intervals.
//
// Watched: each such program found in the search path (symbolic links
// followed to the file they name), the binaries folder of each such Flatpak
// application that is installed, and the executables of such applications'
// processes seen running (for programs outside the search path).
// The search path's folders and the Flatpak installations are watched for
// new files, so an install or an upgrade that replaces a file shows as a
// change, after which rewatch() looks again. Any other open of a watched file
// (a backup reading it) shows as a launch too; that only costs a look.
//
// While asked to (a capture runs, and the extension checker wants the
// editors' launches at once), the programs of the other applications with an
// identifier, the editors, are watched the same way.
//
// A watch that cannot be placed for want of room (the user's inotify
// watches used up, as editors' file watchers often do) leaves the watch
// incomplete: launches of that program show only through the pid counter.
// The first such failure is logged. (An editor's watch that cannot be placed
// leaves it complete: its launch is not needed at once.)
//
// rewatch(), watchOtherIdentified() and watchExecutableOf() run on one
// thread; read() and
// isComplete() may run on another, the one waiting on fd().
#pragma once

#include <QByteArray>
#include <QList>

#include <atomic>
#include <vector>

namespace platform {

class ExecWatch {
public:
    struct Locations {
        QList<QByteArray> searchPath;   // folders of programs, as in $PATH
        QList<QByteArray> flatpakRoots; // Flatpak installations (holding "app/<id>")
    };
    // $PATH, and the system's and the user's Flatpak installations.
    static Locations systemLocations();

    explicit ExecWatch(Locations locations);
    ~ExecWatch();
    ExecWatch(const ExecWatch&) = delete;
    ExecWatch& operator=(const ExecWatch&) = delete;

    // False when inotify could not be had (no instance left for this user).
    bool isValid() const { return fd_ >= 0; }
    // Whether every program found is watched: valid, and no watch of the
    // last rewatch() nor of a running program's executable was refused for
    // want of room.
    bool isComplete() const { return isValid() && programsComplete_ && executablesComplete_; }
    // Readable when something happened; non-blocking.
    int fd() const { return fd_; }

    // Looks for the table's programs again and watches what it finds.
    // Returns how many programs and Flatpak folders are watched.
    int rewatch();
    // Whether the editors' programs are watched too: they are looked for at
    // once, and no longer watched at once when turned off.
    void watchOtherIdentified(bool watched);
    // Watches the executable a running process was started from, through
    // its /proc entry (<procRoot>/<pid>/exe), so it may live anywhere.
    void watchExecutableOf(const QByteArray& procRoot, qint64 pid);

    struct Events {
        bool opened = false;  // a watched program was opened: maybe started
        bool changed = false; // programs were installed or replaced: rewatch()
    };
    // Takes what happened since the last read.
    Events read();

private:
    enum class Placed { Yes, Missing, NoRoom };
    // Places a watch; its descriptor is added to placed.
    Placed watch(const QByteArray& path, uint32_t mask, std::vector<int>* placed = nullptr);

    Locations locations_;
    int fd_ = -1;
    bool otherIdentified_ = false;
    // The watch descriptors of the last rewatch()'s capture programs, of
    // running programs' executables, and of the editors' programs; one file
    // reached by two names (a link) has one descriptor.
    std::vector<int> captureWatches_;
    std::vector<int> executableWatches_;
    std::vector<int> otherWatches_;
    std::atomic<bool> programsComplete_{true};
    std::atomic<bool> executablesComplete_{true};
    bool noRoomLogged_ = false;
};

} // namespace platform
