#include "detection/proc/ExecWatch.h"

#include "detection/KnownApplications.h"
#include "platform/Folders.h"
#include "platform/Logging.h"

#include <QFile>

#include <algorithm>
#include <cerrno>

#include <sys/inotify.h>
#include <unistd.h>

namespace platform {
namespace {

// A program is watched for opens; a folder for files that arrive in it.
constexpr uint32_t kProgramMask = IN_OPEN;
constexpr uint32_t kFolderMask = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

} // namespace

ExecWatch::Locations ExecWatch::systemLocations() {
    Locations locations;
    for (const QByteArray& folder : qgetenv("PATH").split(':'))
        if (folder.startsWith('/') && !locations.searchPath.contains(folder))
            locations.searchPath.append(folder);
    for (const QString& installation : folders::flatpakInstallations())
        locations.flatpakRoots.append(QFile::encodeName(installation));
    return locations;
}

ExecWatch::ExecWatch(Locations locations)
    : locations_(std::move(locations))
    , fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0)
        qCInfo(lcDetection).noquote()
            << "Launches are seen by the pid counter only:" << qt_error_string(errno);
}

ExecWatch::~ExecWatch() {
    if (fd_ >= 0)
        ::close(fd_);
}

ExecWatch::Placed ExecWatch::watch(const QByteArray& path, uint32_t mask,
                                   std::vector<int>* placed) {
    if (const int wd = ::inotify_add_watch(fd_, path.constData(), mask); wd >= 0) {
        if (placed && std::find(placed->begin(), placed->end(), wd) == placed->end())
            placed->push_back(wd);
        return Placed::Yes;
    }
    if (errno != ENOSPC && errno != ENOMEM)
        return Placed::Missing; // not there, or not ours to read
    if (!std::exchange(noRoomLogged_, true))
        qCWarning(lcDetection).noquote()
            << "Cannot watch" << QFile::decodeName(path)
            << "for launches:" << qt_error_string(errno)
            << "(the user's inotify watches are used up); launches are seen by the pid counter";
    return Placed::NoRoom;
}

int ExecWatch::rewatch() {
    if (fd_ < 0)
        return 0;
    // A watch is kept on the file, not its name: a file already watched keeps
    // its watch, a deleted one loses it, and a name that now holds another
    // file is watched anew.
    int watched = 0;
    bool complete = true;
    captureWatches_.clear();
    otherWatches_.clear();
    const auto place = [&](const QByteArray& path, uint32_t mask, ProgramsOf whose) {
        const bool capture = whose == ProgramsOf::Capture;
        const Placed placed = watch(path, mask, capture ? &captureWatches_ : &otherWatches_);
        complete = complete && (placed != Placed::NoRoom || !capture);
        return placed == Placed::Yes;
    };
    std::vector<ProgramsOf> wanted{ProgramsOf::Capture};
    if (otherIdentified_)
        wanted.push_back(ProgramsOf::OtherIdentified);
    for (const QByteArray& folder : locations_.searchPath) {
        if (!place(folder, kFolderMask, ProgramsOf::Capture))
            continue; // not there
        for (const ProgramsOf whose : wanted)
            for (std::string_view name : knownProgramNames(whose))
                watched += place(folder + '/' + QByteArray(name.data(), qsizetype(name.size())),
                                 kProgramMask, whose);
    }
    for (const QByteArray& root : locations_.flatpakRoots) {
        if (!place(root + "/app", kFolderMask, ProgramsOf::Capture))
            continue;
        // An application's binaries are opened in its own folder, whatever
        // name its launcher gives them.
        for (const ProgramsOf whose : wanted)
            for (std::string_view appId : knownFlatpakIds(whose))
                watched +=
                    place(root + "/app/" + QByteArray(appId.data(), qsizetype(appId.size())) +
                              "/current/active/files/bin",
                          kProgramMask | IN_ONLYDIR, whose);
    }
    programsComplete_ = complete;
    return watched;
}

void ExecWatch::watchOtherIdentified(bool watched) {
    if (std::exchange(otherIdentified_, watched) == watched || fd_ < 0)
        return;
    if (watched) {
        rewatch();
        return;
    }
    // A file that is also a capture program's, or a running one's, keeps its watch.
    const auto kept = [&](int wd) {
        return std::find(captureWatches_.begin(), captureWatches_.end(), wd) !=
                   captureWatches_.end() ||
               std::find(executableWatches_.begin(), executableWatches_.end(), wd) !=
                   executableWatches_.end();
    };
    for (const int wd : std::exchange(otherWatches_, {}))
        if (!kept(wd))
            ::inotify_rm_watch(fd_, wd);
}

void ExecWatch::watchExecutableOf(const QByteArray& procRoot, qint64 pid) {
    if (fd_ >= 0 && watch(procRoot + '/' + QByteArray::number(pid) + "/exe", kProgramMask,
                          &executableWatches_) == Placed::NoRoom)
        executablesComplete_ = false;
}

ExecWatch::Events ExecWatch::read() {
    Events events;
    if (fd_ < 0)
        return events;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd_, buffer, sizeof buffer);
        if (count <= 0)
            break; // EAGAIN: all taken
        for (ssize_t at = 0; at < count;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if ((event->mask & IN_OPEN) && !(event->mask & IN_ISDIR))
                events.opened = true;
            // A file arrived in a watched folder, or a watched file went away
            // (replaced by an upgrade, say): the table's programs may be elsewhere.
            if (event->mask & (IN_CREATE | IN_MOVED_TO | IN_IGNORED | IN_Q_OVERFLOW))
                events.changed = true;
            // An overflow may have lost an open too.
            if (event->mask & IN_Q_OVERFLOW)
                events.opened = true;
            at += ssize_t(sizeof(inotify_event)) + ssize_t(event->len);
        }
    }
    return events;
}

} // namespace platform
