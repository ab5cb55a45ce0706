// Tells at once when an installed program of the known-applications table
// starts. The kernel opens a program's file when it execs it (a script's too,
// and the interpreter opens it again), and inotify reports each open of a
// watched file: so a launch shows as an open of one of the watched files,
// without reading anything at intervals.
//
// Watched: each program of the table found in the search path (symbolic
// links followed to the file they name), the binaries folder of each Flatpak
// application of the table that is installed, and the executables of the
// table's processes seen running (for programs outside the search path).
// The search path's folders and the Flatpak installations are watched for
// new files, so an install or an upgrade that replaces a file shows as a
// change, after which rewatch() looks again. Any other open of a watched file
// (a backup reading it) shows as a launch too; that only costs a look.
//
// rewatch() and watchExecutableOf() run on one thread; read() may run on
// another, the one waiting on fd().
#pragma once

#include <QByteArray>
#include <QList>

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
    // Readable when something happened; non-blocking.
    int fd() const { return fd_; }

    // Looks for the table's programs again and watches what it finds.
    // Returns how many programs and Flatpak folders are watched.
    int rewatch();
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
    Locations locations_;
    int fd_ = -1;
};

} // namespace platform
