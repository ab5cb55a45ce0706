#include "tests/support/OtherUser.h"

#include <QList>

#include <algorithm>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {
namespace {

constexpr uid_t kNobody = 65534;

void say(int fd, const char* text) {
    [[maybe_unused]] const ssize_t written = ::write(fd, text, std::strlen(text));
}

// Decimal digits of value, for the child, which may not format with stdio.
void appendNumber(char*& out, int value) {
    char digits[12];
    int count = 0;
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (count > 0)
        *out++ = digits[--count];
}

// An address as a socket address, prepared before the fork.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t size = 0;
};

SocketAddress socketAddress(const QHostAddress& address, quint16 port) {
    SocketAddress result;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(result.storage);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        v4.sin_addr.s_addr = htonl(address.toIPv4Address());
        result.size = sizeof v4;
    } else {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(result.storage);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&v6.sin6_addr, bytes.c, sizeof bytes.c);
        result.size = sizeof v6;
    }
    return result;
}

// Forks count - 1 more processes, each ending with the one that forked it;
// returns which of the count this process is (0 for the one that forked).
int forkHelpers(int count) {
    const pid_t leader = ::getpid();
    for (int i = 1; i < count; ++i) {
        if (::fork() == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != leader)
                ::_exit(0);
            return i;
        }
    }
    return 0;
}

void sayNumber(int fd, int value) {
    char line[16];
    char* out = line;
    appendNumber(out, value);
    *out++ = '\n';
    *out = '\0';
    say(fd, line);
}

} // namespace

std::optional<uid_t> OtherUser::uid() {
    if (::geteuid() != 0)
        return std::nullopt;
    const passwd* nobody = ::getpwnam("nobody");
    return nobody && nobody->pw_uid != 0 ? nobody->pw_uid : kNobody;
}

OtherUser::OtherUser(std::function<void(int reportTo)> work, bool networkAdmin) {
    const std::optional<uid_t> user = uid();
    int pipe[2];
    if (!user || ::pipe2(pipe, O_CLOEXEC) != 0)
        return;
    const gid_t group = ::getpwuid(*user) ? ::getpwuid(*user)->pw_gid : gid_t(*user);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // System calls of their own: only this thread is left in the child.
        if (networkAdmin)
            ::prctl(PR_SET_KEEPCAPS, 1);
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
            ::syscall(SYS_setresgid, group, group, group) != 0 ||
            ::syscall(SYS_setresuid, *user, *user, *user) != 0)
            ::_exit(70);
        if (networkAdmin) {
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct caps[2] = {};
            caps[0].effective = caps[0].permitted = 1u << CAP_NET_ADMIN;
            if (::syscall(SYS_capset, &header, caps) != 0)
                ::_exit(71);
        }
        work(pipe[1]);
        ::_exit(0);
    }
    ::close(pipe[1]);
    reports_ = pipe[0];
}

OtherUser::~OtherUser() {
    stop();
    if (reports_ >= 0)
        ::close(reports_);
}

void OtherUser::stop() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::optional<QByteArray> OtherUser::nextReport(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pending_.contains('\n')) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wait{reports_, POLLIN, 0};
        if (reports_ < 0 || left.count() <= 0 || ::poll(&wait, 1, int(left.count())) <= 0)
            return std::nullopt;
        char chunk[256];
        const ssize_t got = ::read(reports_, chunk, sizeof chunk);
        if (got <= 0)
            return std::nullopt;
        pending_.append(chunk, got);
    }
    const qsizetype end = pending_.indexOf('\n');
    const QByteArray line = pending_.left(end);
    pending_.remove(0, end + 1);
    return line;
}

void OtherUser::holdPort(int reportTo, quint16 port, const QList<QHostAddress>& addresses) {
    // Prepared before the fork that runs this: nothing here allocates.
    for (const QHostAddress& address : addresses) {
        const SocketAddress at = socketAddress(address, port);
        const int fd = ::socket(at.storage.ss_family, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (at.storage.ss_family == AF_INET6)
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&at.storage), at.size) != 0 ||
            ::listen(fd, 16) != 0)
            say(reportTo, "cannot listen\n");
    }
    say(reportTo, "listening\n");
    for (;;)
        ::pause();
}

void OtherUser::crowd(int reportTo, const QHostAddress& address, quint16 port, int count) {
    static const char kHandshake[] = "GET / HTTP/1.1\r\n"
                                     "Host: localhost\r\n"
                                     "Upgrade: websocket\r\n"
                                     "Connection: Upgrade\r\n"
                                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                     "Sec-WebSocket-Version: 13\r\n\r\n";
    const SocketAddress at = socketAddress(address, port);
    int upgraded = 0, refused = 0;
    for (int i = 0; i < count; ++i) {
        // Held open to the end: the descriptors are never closed here.
        const int fd = ::socket(at.storage.ss_family, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&at.storage), at.size) != 0) {
            ++refused;
            continue;
        }
        ::send(fd, kHandshake, sizeof(kHandshake) - 1, MSG_NOSIGNAL);
        pollfd wait{fd, POLLIN, 0};
        char reply[64] = {};
        if (::poll(&wait, 1, 3000) == 1 && ::recv(fd, reply, sizeof reply - 1, 0) > 0 &&
            std::strncmp(reply, "HTTP/1.1 101", 12) == 0)
            ++upgraded;
        else
            ++refused;
    }
    char line[32];
    char* out = line;
    appendNumber(out, upgraded);
    *out++ = ' ';
    appendNumber(out, refused);
    *out++ = '\n';
    *out = '\0';
    say(reportTo, line);
    for (;;)
        ::pause();
}

void OtherUser::flood(int reportTo, const QHostAddress& address, quint16 port, int processes,
                      Ending ending) {
    const SocketAddress at = socketAddress(address, port);
    if (forkHelpers(processes) == 0)
        say(reportTo, "flooding\n");
    const linger reset{1, 0};
    const int on = 1;
    for (;;) {
        const int fd = ::socket(at.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&at.storage), at.size) == 0) {
            if (ending == Ending::Reset)
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            else
                ::setsockopt(fd, IPPROTO_TCP, TCP_REPAIR, &on, sizeof on);
        }
        ::close(fd);
    }
}

void OtherUser::holdListeners(int reportTo, int count) {
    // As many descriptors as the hard limit allows, a few kept back.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    const int each = int(std::min<rlim_t>(limit.rlim_max - 32, 1 << 20));
    const int processes = (count + each - 1) / each;
    int tally[2];
    if (::pipe(tally) != 0)
        return;
    const int index = forkHelpers(processes);
    int held = 0;
    for (int i = index * each; i < count && i < (index + 1) * each; ++i) {
        // 256 ports above the range the system hands out (so no test's port
        // is taken) at each of 127.1.0.1 and on.
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl((127u << 24) + (1u << 16) + 1 + quint32(i / 256));
        at.sin_port = htons(quint16(61000 + i % 256));
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 &&
            ::listen(fd, 1) == 0)
            ++held;
        else
            ::close(fd);
    }
    if (index > 0) {
        [[maybe_unused]] const ssize_t written = ::write(tally[1], &held, sizeof held);
    } else {
        for (int i = 1; i < processes; ++i) {
            int theirs = 0;
            if (::read(tally[0], &theirs, sizeof theirs) == sizeof theirs)
                held += theirs;
        }
        sayNumber(reportTo, held);
    }
    for (;;)
        ::pause();
}

} // namespace testsupport
