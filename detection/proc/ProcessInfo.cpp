/*
 * Reads one process's /proc files and works out which known application it is, if any.
 * ProcessFiles keeps the process's "PID/" prefix in a reusable buffer and opens each file relative
 * to an open /proc folder, reading into fixed stack buffers. Free functions parse that text into
 * views, and identify and glance combine them. glance decides cheaply, from the exe link and the
 * folder's owner, whether a new process may matter. identify falls back from the executable to the
 * script an interpreter runs, then to the Flatpak ID, and finally rejects background invocations.
 */
#include "detection/proc/ProcessInfo.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::proc {
namespace {

constexpr unsigned kKernelThreadFlag = 0x00200000; // PF_KTHREAD
constexpr qsizetype kCommLength = 15;              // the kernel keeps 15 bytes of a name

// Returns everything after the last slash, or the whole path when there is none, so "/usr/bin/"
// yields an empty view.
std::string_view baseName(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Borrows the array's bytes without copying, so the view is valid only while that QByteArray lives
// unchanged.
std::string_view view(const QByteArray& bytes) {
    return std::string_view(bytes.constData(), size_t(bytes.size()));
}

// The ID in a Flatpak sandbox's metadata file: "name=" under "[Application]".
std::string_view flatpakAppIdFromInfo(std::string_view text) {
    bool inApplication = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Consumes one line per pass; the last line needs no trailing newline, and an empty line
        // just falls through.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Any section header resets the flag, so a "name=" line counts only while inside
        // [Application] and not in a later section.
        if (line.starts_with('['))
            inApplication = line == "[Application]";
        else if (inApplication && line.starts_with("name="))
            return line.substr(5);
    }
    return {};
}

} // namespace

std::optional<Stat> parseStat(std::string_view text) {
    // "pid (comm) state ppid ...": comm may itself hold spaces and parentheses.
    const size_t open = text.find('(');
    // rfind picks the last ')', so "7 (a (b)) S ..." gives comm "a (b)" even though the name holds
    // parentheses.
    const size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    Stat stat;
    stat.comm = QByteArray(text.data() + open + 1, qsizetype(close - open - 1));

    // Fields after the name, counted from the state (the third field).
    constexpr int kFlagsField = 6, kStartTimeField = 19;
    std::string_view rest = text.substr(close + 1);
    // Starts at -1 so the first token after ')' (the state) becomes field 0. Flags then fall at 6
    // and start time at 19, the ninth and twenty-second fields of the whole line.
    int field = -1;
    bool haveFlags = false, haveStart = false;
    size_t at = 0;
    // Stops as soon as the start time is parsed, so the remaining fields are never scanned.
    while (at < rest.size() && !haveStart) {
        while (at < rest.size() && rest[at] == ' ')
            ++at;
        // A missing space makes find return npos, and min clamps that to the end, so the last
        // token runs to the end of the text.
        const size_t end = std::min(rest.find(' ', at), rest.size());
        ++field;
        const char* first = rest.data() + at;
        const char* last = rest.data() + end;
        if (field == 0) {
            // Both 'Z' (zombie) and 'X' (dead) count as ended.
            stat.zombie = end > at && (*first == 'Z' || *first == 'X');
        } else if (field == kFlagsField) {
            unsigned flags = 0;
            haveFlags = std::from_chars(first, last, flags).ec == std::errc();
            stat.kernelThread = flags & kKernelThreadFlag;
        } else if (field == kStartTimeField) {
            haveStart = std::from_chars(first, last, stat.startTime).ec == std::errc();
        }
        at = end;
    }
    // Text cut off before field 19, or with a non-numeric flags or start-time field, is treated as
    // malformed rather than given default values.
    if (!haveFlags || !haveStart)
        return std::nullopt;
    return stat;
}

std::string_view flatpakAppIdFromCgroup(std::string_view text) {
    // systemd names a sandbox's scope "app-flatpak-<ID>-<number>.scope".
    static constexpr std::string_view kMarker = "app-flatpak-";
    const size_t marker = text.find(kMarker);
    if (marker == std::string_view::npos)
        return {};
    std::string_view scope = text.substr(marker + kMarker.size());
    // Cuts at the first newline or slash, whichever comes first, so only this one path component
    // is kept.
    scope = scope.substr(0, std::min({scope.find('\n'), scope.find('/'), scope.size()}));
    if (scope.ends_with(".scope"))
        scope.remove_suffix(6);
    // The last dash separates the ID from the number. For "app-flatpak-org.example.App-4821.scope"
    // the scope becomes "org.example.App-4821", and the function returns "org.example.App". A
    // missing dash, an empty ID or a non-digit suffix yields an empty view.
    const size_t dash = scope.rfind('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == scope.size())
        return {};
    for (char c : scope.substr(dash + 1))
        if (c < '0' || c > '9')
            return {};
    return scope.substr(0, dash);
}

std::string_view executableName(std::string_view executablePath, std::string_view comm,
                                std::string_view argv0) {
    if (!executablePath.empty())
        return baseName(executablePath);
    // Only a comm of 15 bytes can be truncated, so shorter names are returned as they are without
    // consulting argv0.
    if (comm.size() >= size_t(kCommLength) && !argv0.empty()) {
        // argv[0] may be rewritten into a title with arguments after a space.
        for (std::string_view candidate : {argv0.substr(0, argv0.find(' ')), argv0}) {
            const std::string_view base = baseName(candidate);
            if (base.size() > comm.size() && base.starts_with(comm))
                return base;
        }
    }
    return comm;
}

bool isScriptInterpreter(std::string_view executableName) {
    static constexpr std::string_view kPython = "python";
    if (!executableName.starts_with(kPython))
        return false;
    // "python", "python3", "python3.11"
    const std::string_view version = executableName.substr(kPython.size());
    // An empty suffix also passes, so plain "python" is an interpreter, while "python3-config" is
    // not.
    return std::all_of(version.begin(), version.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

std::string_view interpretedScript(std::string_view executableName,
                                   const QList<QByteArray>& arguments) {
    if (!isScriptInterpreter(executableName))
        return {};
    // Python's options: flags that may be grouped ("-Es"); -W and -X take a
    // value, attached or as the next argument; -c and -m end the options
    // with something other than a script file.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const std::string_view argument = view(arguments[i]);
        if (argument == "--") {
            if (i + 1 < arguments.size())
                return baseName(view(arguments[i + 1]));
            return {};
        }
        // The first argument that is not an option names the script, given by its file name. A
        // lone "-" means standard input, which has no file name.
        if (argument.size() < 2 || argument[0] != '-')
            return argument == "-" ? std::string_view() : baseName(argument);
        if (argument[1] == '-') {
            // This long option takes its value as the next argument, which is skipped.
            if (argument == "--check-hash-based-pycs") {
                ++i;
                continue;
            }
            return {}; // --help, --version and the like
        }
        // Walks grouped flags such as "-Es" letter by letter. A -W or -X ends the group, because
        // the rest of the argument is its value.
        for (size_t at = 1; at < argument.size(); ++at) {
            const char option = argument[at];
            if (option == 'c' || option == 'm' || option == 'h' || option == '?' || option == 'V')
                return {};
            if (option == 'W' || option == 'X') {
                // For "-W ignore script.py" this skips "ignore", and the outer ++i then lands on
                // "script.py".
                if (at + 1 == argument.size())
                    ++i; // the value is the next argument
                break;
            }
        }
    }
    return {};
}

ProcessFiles::ProcessFiles(int procFd, qint64 pid)
    : procFd_(procFd) {
    // Writes "PID/" once, e.g. "1234/" with prefixLength_ 5; every later file name is appended
    // after this prefix.
    const auto result = std::to_chars(path_, path_ + 32, pid);
    *result.ptr = '/';
    prefixLength_ = int(result.ptr - path_) + 1;
    path_[prefixLength_] = '\0';
}

// All calls share path_, so each call overwrites the name from the previous one. A name that would
// not fit in the 64 bytes together with the prefix and its terminator gives nullptr.
const char* ProcessFiles::path(const char* name) const {
    const size_t length = std::strlen(name);
    if (prefixLength_ + length + 1 > sizeof(path_))
        return nullptr;
    std::memcpy(path_ + prefixLength_, name, length + 1);
    return path_;
}

qsizetype ProcessFiles::read(const char* name, char* buffer, qsizetype capacity) const {
    const char* file = path(name);
    if (!file)
        return -1;
    // The relative path is resolved against procFd_, so the folder opened by openProcFolder
    // determines which /proc tree is read.
    const int fd = ::openat(procFd_, file, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    qsizetype total = 0;
    // Returns capacity when the file is at least that long, so longer text is cut off. An empty
    // file returns 0, which callers treat like a failure.
    while (total < capacity) {
        const size_t wanted = size_t(capacity - total);
        const ssize_t count = ::read(fd, buffer + total, wanted);
        // A read interrupted by a signal is retried rather than reported as an error.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            total = -1;
            break;
        }
        total += count;
        // A file of /proc gives all it holds at once: a short read is its
        // end, and asking again would cost a system call per file read.
        if (size_t(count) < wanted)
            break;
    }
    ::close(fd);
    return total;
}

std::optional<ProcessFiles::Folder> ProcessFiles::folder() const {
    // The process folder belongs to the user the process runs as.
    struct stat folder {};
    // Cutting the prefix at its slash turns "1234/" into "1234" for fstatat. The slash is restored
    // afterwards, so path() keeps working.
    path_[prefixLength_ - 1] = '\0'; // the folder itself: "PID"
    const bool found = ::fstatat(procFd_, path_, &folder, 0) == 0;
    path_[prefixLength_ - 1] = '/';
    if (!found)
        return std::nullopt;
    return Folder{folder.st_uid, quint64(folder.st_ino)};
}

std::optional<uid_t> ProcessFiles::owner() const {
    const std::optional<Folder> found = folder();
    return found ? std::optional<uid_t>(found->owner) : std::nullopt;
}

std::optional<qint64> ProcessFiles::threadGroup() const {
    // "Name:\t...\nUmask:\t...\nState:\t...\nTgid:\t1234\n" near the start.
    char buffer[512];
    const qsizetype count = read("status", buffer, qsizetype(sizeof buffer));
    if (count <= 0)
        return std::nullopt;
    const std::string_view text(buffer, size_t(count));
    // Searching for the leading newline keeps a "Tgid:" inside the Name line from matching; 6
    // skips the six characters of "\nTgid:".
    const size_t line = text.find("\nTgid:");
    if (line == std::string_view::npos)
        return std::nullopt;
    size_t at = line + 6;
    while (at < text.size() && (text[at] == '\t' || text[at] == ' '))
        ++at;
    qint64 group = 0;
    // from_chars stops at the newline after the number, so the rest of the file does not matter.
    const auto parsed = std::from_chars(text.data() + at, text.data() + text.size(), group);
    if (parsed.ec != std::errc())
        return std::nullopt;
    return group;
}

QByteArray ProcessFiles::executablePath(int* error) const {
    char target[4096];
    const char* link = path("exe");
    // readlinkat writes no terminator, so only the returned length bounds the text.
    const ssize_t length = link ? ::readlinkat(procFd_, link, target, sizeof target) : -1;
    if (length <= 0) {
        if (error)
            *error = link ? errno : ENAMETOOLONG;
        return {};
    }
    std::string_view text(target, size_t(length));
    // A replaced or removed executable still names its program, once the kernel's 10-byte mark is
    // removed.
    if (text.ends_with(" (deleted)"))
        text.remove_suffix(10);
    return QByteArray(text.data(), qsizetype(text.size()));
}

std::optional<Stat> ProcessFiles::stat() const {
    char buffer[1024];
    const qsizetype length = read("stat", buffer, sizeof buffer);
    if (length <= 0)
        return std::nullopt;
    return parseStat(std::string_view(buffer, size_t(length)));
}

QList<QByteArray> ProcessFiles::arguments() const {
    char buffer[4096];
    const qsizetype length = read("cmdline", buffer, sizeof buffer);
    QList<QByteArray> arguments;
    if (length <= 0)
        return arguments;
    qsizetype start = 0;
    // Runs one index past the end so a final argument without a trailing NUL is still emitted.
    for (qsizetype i = 0; i <= length; ++i) {
        if (i == length || buffer[i] == '\0') {
            // Empty arguments inside the line are kept, but the empty piece after the final NUL is
            // dropped. "a\0\0b\0" gives "a", "", "b".
            if (i > start || i < length)
                arguments << QByteArray(buffer + start, i - start);
            start = i + 1;
        }
    }
    return arguments;
}

QByteArray ProcessFiles::flatpakAppId() const {
    char buffer[4096];
    // One buffer serves both files; the ID is copied out at the end, before the buffer goes out of
    // scope.
    qsizetype length = read("cgroup", buffer, sizeof buffer);
    std::string_view appId;
    if (length > 0)
        appId = flatpakAppIdFromCgroup(std::string_view(buffer, size_t(length)));
    if (appId.empty()) {
        // The sandbox's metadata file, for a sandbox without its own scope.
        length = read("root/.flatpak-info", buffer, sizeof buffer);
        if (length > 0)
            appId = flatpakAppIdFromInfo(std::string_view(buffer, size_t(length)));
    }
    return QByteArray(appId.data(), qsizetype(appId.size()));
}

QString Identity::executableName() const {
    const std::string_view comm = stat ? view(stat->comm) : std::string_view();
    // Recomputed from the stored fields, matching the name identify looked up.
    const std::string_view name = proc::executableName(view(executablePath), comm, view(argv0));
    return QFile::decodeName(QByteArray(name.data(), qsizetype(name.size())));
}

Identity identify(const ProcessFiles& files) {
    Identity identity;
    int error = 0;
    identity.executablePath = files.executablePath(&error);
    if (identity.executablePath.isEmpty()) {
        // ENOENT ends the lookup with no application. Any other failure, such as another user's
        // process, falls back to the stat file.
        if (error == ENOENT) {
            identity.withoutExecutable = true;
            return identity;
        }
        // Not ours to read: named from the kernel's name and argv[0].
        identity.stat = files.stat();
        // A process that is gone, a kernel thread or a zombie returns with no application and no
        // argv0.
        if (!identity.stat || identity.stat->kernelThread || identity.stat->zombie)
            return identity;
        // The command line is read only when comm may be truncated, since argv0 cannot change a
        // shorter name.
        if (identity.stat->comm.size() >= kCommLength) {
            const QList<QByteArray> arguments = files.arguments();
            if (!arguments.isEmpty())
                identity.argv0 = arguments.first();
        }
    }
    const std::string_view path = view(identity.executablePath);
    const std::string_view name = executableName(
        path, identity.stat ? view(identity.stat->comm) : std::string_view(), view(identity.argv0));
    identity.application = applicationForExecutable(name);

    // A script names the application its interpreter runs; only an
    // interpreter's command line is read.
    QList<QByteArray> arguments;
    if (!identity.application && isScriptInterpreter(name)) {
        identity.interpreted = true;
        arguments = files.arguments();
        // Even when the script is unknown, interpreted stays true, and arguments holds the command
        // line for the check below.
        identity.application = applicationForScript(interpretedScript(name, arguments));
    }

    // A Flatpak sandbox shows its executables under /app.
    if (!identity.application &&
        (path.empty() || path.starts_with("/app/") || path.find("/flatpak/") != path.npos)) {
        // Reached for an unreadable executable as well, because its path is empty.
        const QByteArray appId = files.flatpakAppId();
        if (!appId.isEmpty())
            identity.application = applicationForFlatpak(view(appId));
    }

    if (identity.application && !identity.application->backgroundArguments.isEmpty()) {
        // Reuses the command line already read for an interpreter, so it is never read twice.
        if (!identity.interpreted)
            arguments = files.arguments();
        // Starts at 1: only arguments after argv[0] can mark a background run, and any one match
        // clears the application.
        for (qsizetype i = 1; i < arguments.size(); ++i) {
            if (identity.application->backgroundArguments.contains(arguments[i])) {
                identity.application = nullptr;
                break;
            }
        }
    }
    return identity;
}

Glance glance(const ProcessFiles& files, uid_t user, bool identified) {
    // The exe link first: most new processes are told by it alone.
    int error = 0;
    const QByteArray executable = files.executablePath(&error);
    if (executable.isEmpty() && error == ENOENT)
        return Glance::Gone; // or a kernel thread or a zombie: no program runs in it
    const std::string_view path = view(executable);
    const std::string_view name = baseName(path);
    const KnownApplication* application = applicationForExecutable(name);
    // An unreadable link gives an empty name, which finds no application. That process may still
    // be a capture, so it is left to the owner check.
    const bool may = executable.isEmpty() ||
                     (application && (application->capture ||
                                      (identified && application->bundleIdentifier.has_value()))) ||
                     (!application && (isScriptInterpreter(name) || path.starts_with("/app/") ||
                                       path.find("/flatpak/") != path.npos));
    if (!may)
        return Glance::NotCapture;
    // The folder's owner is read only after the name check passes, so most processes cost a single
    // readlinkat.
    const std::optional<ProcessFiles::Folder> folder = files.folder();
    if (!folder)
        return Glance::Gone;
    return folder->owner == user ? Glance::MayBeCapture : Glance::NotCapture;
}

bool mayBeCapture(const ProcessFiles& files, uid_t user) {
    // Passes identified as false, so only capture applications and unknown candidates count.
    return glance(files, user) == Glance::MayBeCapture;
}

int openProcFolder(const QByteArray& root) {
    // O_DIRECTORY makes a root that is not a directory fail here, rather than in later openat
    // calls. The caller owns the returned descriptor.
    return ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

} // namespace platform::proc
