#include "platform/DisplayProbe.h"

#include <QDeadlineTimer>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace platform {
namespace {

bool x11Answers(const QByteArray& display) {
    xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
    const bool answered = !xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    return answered;
}

// As libwayland finds the compositor's socket: a path, or a name in
// XDG_RUNTIME_DIR. Empty when it cannot be found that way.
QByteArray waylandSocketPath(const QByteArray& display) {
    if (display.isEmpty())
        return {};
    if (display.startsWith('/'))
        return display;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    return runtime.isEmpty() ? QByteArray() : runtime + '/' + display;
}

bool writeAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= size_t(written);
    }
    return true;
}

// A compositor answers the display's sync request with the callback's event.
bool waylandAnswers(const QByteArray& path) {
    sockaddr_un address{};
    if (path.size() >= qsizetype(sizeof(address.sun_path)))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // Runs in the child alone, which ends right after: the socket goes with it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return false;
    // wl_display (object 1), request 0 (sync), 12 bytes, the new callback object 2.
    const uint32_t sync[] = {1, (12u << 16) | 0u, 2};
    if (!writeAll(fd, sync, sizeof sync))
        return false;
    // Any event's header will do: the compositor is there.
    char header[8];
    size_t received = 0;
    while (received < sizeof header) {
        const ssize_t got = ::read(fd, header + received, sizeof header - received);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        received += size_t(got);
    }
    return true;
}

// Runs in the child: asks, reports 'y' or 'n' on fd 3, ends.
[[noreturn]] void answerInChild(const std::function<bool()>& ask, int reportTo,
                                unsigned lifetimeSeconds) {
    // None of the agent's handlers runs here: a crash of the child is no crash
    // of the agent, and a stop signal sent to the agent's group ends the child.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number)
        ::sigaction(number, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // A display that drops the connection reads as refused.
    ::signal(SIGPIPE, SIG_IGN);
    // Nothing the agent holds stays open here (its single-instance lock
    // among them), and the child ends by itself if nobody ends it.
    if (reportTo != 3)
        ::dup2(reportTo, 3);
    ::close_range(4, ~0U, 0);
    ::alarm(lifetimeSeconds);
    const char answer = ask() ? 'y' : 'n';
    writeAll(3, &answer, 1);
    ::_exit(0);
}

// One display asked in a child process of its own.
class Question {
public:
    Question(const std::function<bool()>& ask, unsigned lifetimeSeconds) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return; // nothing can be asked safely: taken as refused
        pid_ = ::fork();
        if (pid_ == 0)
            answerInChild(ask, ends[1], lifetimeSeconds);
        ::close(ends[1]);
        if (pid_ < 0)
            ::close(ends[0]);
        else
            fd_ = ends[0];
    }

    ~Question() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        if (fd_ >= 0)
            ::close(fd_);
    }

    Question(const Question&) = delete;
    Question& operator=(const Question&) = delete;

    DisplayAnswer answer(const QDeadlineTimer& deadline) const {
        if (fd_ < 0)
            return DisplayAnswer::Refused;
        for (;;) {
            pollfd ready{fd_, POLLIN, 0};
            const int polled = ::poll(&ready, 1, int(deadline.remainingTime()));
            if (polled == 0)
                return DisplayAnswer::Silent;
            if (polled > 0)
                break;
            if (errno != EINTR)
                return DisplayAnswer::Refused;
        }
        char reply = 0;
        ssize_t got;
        do
            got = ::read(fd_, &reply, 1);
        while (got < 0 && errno == EINTR);
        // No reply at all: the child ended without one.
        return got == 1 && reply == 'y' ? DisplayAnswer::Answered : DisplayAnswer::Refused;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

} // namespace

DisplayAnswers askDisplays(const QByteArray& x11, const QByteArray& wayland,
                           std::chrono::milliseconds timeout) {
    const QDeadlineTimer deadline(timeout);
    const auto lifetime = unsigned(std::chrono::ceil<std::chrono::seconds>(timeout).count() + 2);
    std::optional<Question> askX11;
    std::optional<Question> askWayland;
    if (!x11.isEmpty())
        askX11.emplace([x11] { return x11Answers(x11); }, lifetime);
    if (const QByteArray path = waylandSocketPath(wayland); !path.isEmpty())
        askWayland.emplace([path] { return waylandAnswers(path); }, lifetime);
    DisplayAnswers answers;
    if (askX11)
        answers.x11 = askX11->answer(deadline);
    if (askWayland)
        answers.wayland = askWayland->answer(deadline);
    return answers;
}

} // namespace platform
