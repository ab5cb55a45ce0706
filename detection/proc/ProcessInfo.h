// Reads what the agent needs to know about one process from a /proc tree:
// its owner, start time and state, its executable, and which known
// application it is. Shared by the workspace and the window list. The readers
// use plain system calls and fixed buffers and read as little as they can,
// since the workspace runs them for every new process: the exe link names
// most processes; /proc/PID/stat, which costs the kernel more to write, is
// read only where the link cannot be.
#pragma once

#include "detection/KnownApplications.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <string_view>

#include <sys/types.h>

namespace platform::proc {

// The fields of /proc/PID/stat the agent uses.
struct Stat {
    QByteArray comm;       // the kernel's name of the process, at most 15 bytes
    quint64 startTime = 0; // clock ticks after boot
    bool kernelThread = false;
    bool zombie = false; // ended, waiting for its parent to collect it
};

// Parses the text of /proc/PID/stat; nullopt when it is malformed.
std::optional<Stat> parseStat(std::string_view text);

// The Flatpak application ID in the text of /proc/PID/cgroup, or empty.
std::string_view flatpakAppIdFromCgroup(std::string_view text);

// The file name a process runs under: the file name of its executable when
// known, else that of argv[0] when it extends the kernel's truncated name,
// else the kernel's name. A view into one of the arguments.
std::string_view executableName(std::string_view executablePath, std::string_view comm,
                                std::string_view argv0);

// Whether a program of this file name is an interpreter whose command line
// names the script it runs (python, python3, python3.11...).
bool isScriptInterpreter(std::string_view executableName);

// The file name of the script an interpreter's command line runs: the first
// argument after the interpreter's options. Empty when executableName is no
// interpreter, or when it runs no script file (a -c command, a -m module,
// standard input, or only prints its help or version). A view into arguments.
std::string_view interpretedScript(std::string_view executableName,
                                   const QList<QByteArray>& arguments);

// The files of one process, opened relative to an open /proc folder.
class ProcessFiles {
public:
    ProcessFiles(int procFd, qint64 pid);

    // Reads the whole file (up to capacity bytes) in as few reads as it
    // takes; -1 when it cannot be read.
    qsizetype read(const char* name, char* buffer, qsizetype capacity) const;
    // The user the process runs as; nullopt when it is gone.
    std::optional<uid_t> owner() const;
    // The process folder's owner and inode; nullopt when it is gone.
    struct Folder {
        uid_t owner = 0;
        quint64 inode = 0;
    };
    std::optional<Folder> folder() const;
    // The pid of the process this task belongs to (the Tgid line of its
    // status): the pid itself for a process, another for a thread; nullopt
    // when it is gone.
    std::optional<qint64> threadGroup() const;
    // The target of the exe link without the " (deleted)" mark; empty when
    // unreadable, with *error set to the reason (ENOENT: a kernel thread, a
    // zombie or an ended process has none; EACCES: another user's process).
    QByteArray executablePath(int* error = nullptr) const;
    std::optional<Stat> stat() const;
    // The command-line arguments, argv[0] first (the first 4 KiB).
    QList<QByteArray> arguments() const;
    QByteArray flatpakAppId() const;

private:
    const char* path(const char* name) const;

    int procFd_;
    mutable char path_[64];
    int prefixLength_;
};

// Which application a process is.
struct Identity {
    QByteArray executablePath; // empty when unreadable
    // A kernel thread, a zombie, or a process that has ended: no program runs in it.
    bool withoutExecutable = false;
    // Read when the executable could not be; nullopt then means the process is gone.
    std::optional<Stat> stat;
    QByteArray argv0;                              // read only to lengthen a truncated kernel name
    const KnownApplication* application = nullptr; // null when unknown
    // The program is a script interpreter, so the script its command line
    // names (which an exec under the same interpreter changes) tells which
    // application it is.
    bool interpreted = false;

    // The file name the process runs under (see executableName).
    QString executableName() const;
};

// Identifies a process by its executable, for a script interpreter by the
// script it runs, falling back to its Flatpak application ID; a background process of a known
// application (see KnownApplication::backgroundArguments) is not that application.
Identity identify(const ProcessFiles& files);

// What the least there is to read tells of a new process: its owner and
// the file name of its executable. With identified, the user's process of
// any application of the table with an identifier counts as one that may be
// a capture application: its launch is wanted at once too.
enum class Glance {
    Gone,         // no program runs in it: ended, a zombie or a kernel thread
    NotCapture,   // another user's, or a program that is no capture application
    MayBeCapture, // see mayBeCapture
};
Glance glance(const ProcessFiles& files, uid_t user, bool identified = false);

// Whether the user's process may be a capture application (see
// KnownApplication::capture), from its glance. A script interpreter, a
// Flatpak sandbox and an executable that cannot be read may be one; a
// process already gone, another user's, and a program of the table that is
// not a capture application are not.
bool mayBeCapture(const ProcessFiles& files, uid_t user);

// Opens a /proc folder for ProcessFiles; -1 on failure.
int openProcFolder(const QByteArray& root = QByteArrayLiteral("/proc"));

} // namespace platform::proc
