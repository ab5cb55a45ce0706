// Which local user owns a TCP socket of this machine, as the kernel tells it:
// its socket diagnostics (sock_diag), else /proc/net/tcp and tcp6. The editor
// bridge serves its own user only, and says who holds its port.
#pragma once

#include <QHostAddress>

#include <optional>
#include <sys/types.h>

namespace platform::sockets {

struct Owner {
    // false: neither the kernel's socket diagnostics nor /proc could tell.
    bool known = false;
    // When known: the owning user; nothing when there is no such socket
    // (any more).
    std::optional<uid_t> uid;
};

// The owner of the other end of a TCP connection between two sockets of this
// machine: the socket whose own address is the connection's peer, and whose
// peer is the connection's own address.
Owner peerOwner(int connectedSocket);

// The owner of a TCP socket listening on port at address, or at the any
// address.
Owner listenerOwner(const QHostAddress& address, quint16 port);

// Tests read /proc alone, as where the kernel has no socket diagnostics.
void useTablesOnlyForTesting(bool only);

} // namespace platform::sockets
