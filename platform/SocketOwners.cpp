#include "platform/SocketOwners.h"

#include "platform/Files.h"

#include <QByteArray>
#include <QList>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::sockets {
namespace {

// An address and port as the kernel's tables hold them: the address in
// network order, a word at a time; IPv4 in the first word.
struct Endpoint {
    int family = AF_UNSPEC;
    std::array<quint32, 4> address{};
    quint16 port = 0;

    bool isAny() const { return address == std::array<quint32, 4>{}; }
    bool operator==(const Endpoint&) const = default;
};

// One socket of a table: its two ends, its TCP state and its owner.
struct Entry {
    Endpoint local;
    Endpoint remote;
    int state = 0;
    uid_t uid = 0;
};

std::optional<Endpoint> endpointOf(const sockaddr_storage& storage) {
    Endpoint endpoint;
    endpoint.family = storage.ss_family;
    if (storage.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
        endpoint.address[0] = v4.sin_addr.s_addr;
        endpoint.port = ntohs(v4.sin_port);
    } else if (storage.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
        std::memcpy(endpoint.address.data(), &v6.sin6_addr, sizeof v6.sin6_addr);
        endpoint.port = ntohs(v6.sin6_port);
    } else {
        return std::nullopt;
    }
    return endpoint;
}

Endpoint endpointOf(const QHostAddress& address, quint16 port) {
    Endpoint endpoint;
    endpoint.port = port;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        endpoint.family = AF_INET;
        endpoint.address[0] = htonl(address.toIPv4Address());
    } else {
        endpoint.family = AF_INET6;
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(endpoint.address.data(), bytes.c, sizeof bytes.c);
    }
    return endpoint;
}

bool tablesOnly = false;

// The socket a thread asks the kernel's socket diagnostics through, kept
// open: the bridge asks about every connection it accepts, a flood of them
// included. After a failure it is opened afresh, so that no late answer to
// one question is taken for the answer to the next.
class DiagnosticsSocket {
public:
    DiagnosticsSocket() = default;
    ~DiagnosticsSocket() { reset(); }
    DiagnosticsSocket(const DiagnosticsSocket&) = delete;
    DiagnosticsSocket& operator=(const DiagnosticsSocket&) = delete;

    // The socket, opened when it is not; -1 when it cannot be.
    int get() {
        if (fd_ < 0) {
            fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
            const timeval patience{1, 0};
            if (fd_ >= 0)
                ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        }
        return fd_;
    }
    quint32 nextSequence() { return ++sequence_; }
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    quint32 sequence_ = 0;
};

// The kernel's socket diagnostics: the TCP sockets of family in the given
// states, only the one with exactly the ends of wanted when it is set.
// Nothing when they cannot be asked or answer with an error; an exact
// request for a socket that does not exist answers ENOENT, as a kernel
// without TCP diagnostics does.
std::optional<QList<Entry>> askDiagnostics(int family, quint32 states,
                                           const std::optional<Entry>& wanted) {
    thread_local DiagnosticsSocket diagnostics;
    const int fd = tablesOnly ? -1 : diagnostics.get();
    if (fd < 0)
        return std::nullopt;
    const auto fail = [&] {
        diagnostics.reset();
        return std::nullopt;
    };

    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST | (wanted ? 0 : NLM_F_DUMP);
    request.header.nlmsg_seq = diagnostics.nextSequence();
    request.body.sdiag_family = quint8(family);
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = states;
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (wanted) {
        request.body.id.idiag_sport = htons(wanted->local.port);
        request.body.id.idiag_dport = htons(wanted->remote.port);
        std::memcpy(request.body.id.idiag_src, wanted->local.address.data(), 16);
        std::memcpy(request.body.id.idiag_dst, wanted->remote.address.data(), 16);
    }
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) != ssize_t(sizeof request))
        return fail();

    QList<Entry> entries;
    alignas(nlmsghdr) char buffer[32 * 1024];
    for (bool done = false; !done;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return fail();
        int left = int(got);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            if (message->nlmsg_seq != request.header.nlmsg_seq)
                return fail(); // not the answer to this question
            if (message->nlmsg_type == NLMSG_DONE) {
                done = true;
                break;
            }
            // Not found, or not asked: the socket serves on.
            if (message->nlmsg_type == NLMSG_ERROR)
                return std::nullopt;
            const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
            Entry entry;
            entry.local.family = entry.remote.family = socket->idiag_family;
            entry.local.port = ntohs(socket->id.idiag_sport);
            entry.remote.port = ntohs(socket->id.idiag_dport);
            std::memcpy(entry.local.address.data(), socket->id.idiag_src, 16);
            std::memcpy(entry.remote.address.data(), socket->id.idiag_dst, 16);
            entry.state = socket->idiag_state;
            entry.uid = socket->idiag_uid;
            entries.append(entry);
        }
        // An exact request is answered with one message and no end mark.
        done = done || wanted.has_value();
    }
    return entries;
}

// "0100007F:9A67": how /proc/net/tcp and tcp6 write an end, each address
// word as the number it is in memory.
QByteArray procText(const Endpoint& endpoint) {
    QByteArray text;
    const int words = endpoint.family == AF_INET ? 1 : 4;
    for (int i = 0; i < words; ++i)
        text += QByteArray::number(endpoint.address[i], 16).rightJustified(8, '0').toUpper();
    return text + ':' + QByteArray::number(endpoint.port, 16).rightJustified(4, '0').toUpper();
}

// The entries of /proc/net/tcp (or tcp6) that pass the test, given each
// line's local end, remote end and state as written there; nothing when the
// table cannot be read.
std::optional<QList<uid_t>>
procOwners(int family, const std::function<bool(const QByteArray& local, const QByteArray& remote,
                                                const QByteArray& state)>& matches) {
    const std::optional<QByteArray> table = files::readWhole(
        family == AF_INET ? QStringLiteral("/proc/net/tcp") : QStringLiteral("/proc/net/tcp6"),
        256 * 1024 * 1024);
    if (!table)
        return std::nullopt;
    QList<uid_t> owners;
    const QList<QByteArray> lines = table->split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() > 7 && matches(fields[1], fields[2], fields[3]))
            owners.append(uid_t(fields[7].toUInt()));
    }
    return owners;
}

Owner ownerFrom(const std::optional<QList<uid_t>>& owners) {
    if (!owners)
        return {};
    return {true, owners->isEmpty() ? std::nullopt : std::optional<uid_t>(owners->first())};
}

} // namespace

Owner peerOwner(int connectedSocket) {
    sockaddr_storage own{}, peer{};
    socklen_t ownSize = sizeof own, peerSize = sizeof peer;
    // The peer first: a connection reset already has none, and needs no more.
    if (::getpeername(connectedSocket, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 ||
        ::getsockname(connectedSocket, reinterpret_cast<sockaddr*>(&own), &ownSize) != 0)
        return {true, std::nullopt}; // no connection (any more)
    const std::optional<Endpoint> local = endpointOf(own);
    const std::optional<Endpoint> remote = endpointOf(peer);
    if (!local || !remote)
        return {};
    // The far end's socket: its own end is this connection's peer. Once it
    // is closed it belongs to no one (the kernel tells root): gone.
    const Entry far{*remote, *local, TCP_ESTABLISHED, 0};
    if (const auto found = askDiagnostics(local->family, 1u << TCP_ESTABLISHED, far);
        found && !found->isEmpty())
        return {true, found->first().state == TCP_ESTABLISHED
                          ? std::optional<uid_t>(found->first().uid)
                          : std::nullopt};
    // Not found. Where the diagnostics answer for this end they would have
    // found the far end: it is gone, which a connection reset at once often
    // is, and the long read of the table below is not worth it.
    const Entry near{*local, *remote, TCP_ESTABLISHED, 0};
    if (const auto found = askDiagnostics(local->family, 1u << TCP_ESTABLISHED, near);
        found && !found->isEmpty())
        return {true, std::nullopt};
    // No diagnostics to ask: the table tells.
    const QByteArray farLocal = procText(far.local), farRemote = procText(far.remote);
    return ownerFrom(
        procOwners(local->family, [&](const auto& from, const auto& to, const auto& state) {
            return from == farLocal && to == farRemote && state == "01"; // established
        }));
}

Owner listenerOwner(const QHostAddress& address, quint16 port) {
    const Endpoint wanted = endpointOf(address, port);
    // A listener on the any address of either family may hold the port: an
    // IPv6 one takes IPv4 connections too.
    const auto holds = [&](const Endpoint& local) {
        return local.port == port && (local.isAny() || local == wanted);
    };
    bool asked = false;
    for (const int family : {wanted.family, wanted.family == AF_INET ? AF_INET6 : AF_INET}) {
        const auto listeners = askDiagnostics(family, 1u << TCP_LISTEN, std::nullopt);
        asked = asked || listeners;
        for (const Entry& entry : listeners.value_or(QList<Entry>())) {
            if (holds(entry.local))
                return {true, entry.uid};
        }
    }
    if (asked)
        return {true, std::nullopt};
    for (const int family : {AF_INET, AF_INET6}) {
        const QByteArray any = procText(Endpoint{family, {}, port});
        const QByteArray exact = wanted.family == family ? procText(wanted) : any;
        const Owner owner =
            ownerFrom(procOwners(family, [&](const auto& local, const auto&, const auto& state) {
                return state == "0A" && (local == exact || local == any); // listening
            }));
        if (!owner.known || owner.uid)
            return owner;
    }
    return {true, std::nullopt};
}

void useTablesOnlyForTesting(bool only) {
    tablesOnly = only;
}

} // namespace platform::sockets
