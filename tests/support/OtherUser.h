// Another local user, for the tests of what another account can do to the
// agent: connect to its bridge, or hold its port. Only root can act as one
// (nobody's account, or a uid of no account where there is no nobody);
// elsewhere there is none and such tests skip.
//
// The other user's program runs in a forked child of this threaded process,
// so it may use plain system calls only: no allocation, no Qt.
#pragma once

#include <QByteArray>
#include <QHostAddress>

#include <chrono>
#include <functional>
#include <optional>

#include <sys/types.h>

namespace testsupport {

class OtherUser {
public:
    // The other user's uid; nothing unless this process runs as root.
    static std::optional<uid_t> uid();
    static constexpr const char* kSkipReason =
        "only root can act as a second local user here (run the tests as root)";

    // Starts work as the other user in a child process; work writes what
    // it has to tell to the descriptor it is given, one line each. With
    // networkAdmin the child keeps that one capability of root's (for
    // Ending::Vanish below).
    explicit OtherUser(std::function<void(int reportTo)> work, bool networkAdmin = false);
    // Kills the child and waits for it.
    ~OtherUser();
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    // The next line the child writes, without its line end; nothing by the
    // timeout.
    std::optional<QByteArray>
    nextReport(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void stop();

    // Programs for work, from plain system calls:
    // listens on port at each of the addresses, then reports "listening".
    static void holdPort(int reportTo, quint16 port, const QList<QHostAddress>& addresses);
    // Opens count connections to port at address, one after the other, each
    // sending a WebSocket opening handshake and holding on; then reports
    // "<upgraded> <refused>": how many got the handshake's reply, and how many
    // did not (closed without one, or no reply within 3 s).
    static void crowd(int reportTo, const QHostAddress& address, quint16 port, int count);
    // How a flood's connections end, at once: reset (SO_LINGER 0), or
    // vanishing without a word to the other end (repair mode; needs
    // networkAdmin), as a reset does that reaches a loaded machine's other
    // end late.
    enum class Ending { Reset, Vanish };
    // Runs processes processes that each connect to port at address and end
    // the connection at once, again and again; reports "flooding" once they
    // all run.
    static void flood(int reportTo, const QHostAddress& address, quint16 port, int processes,
                      Ending ending = Ending::Reset);
    // Holds count listening sockets on addresses of 127.0.0.0/8 other than
    // 127.0.0.1, in as many processes as their descriptors need, so that the
    // kernel's TCP tables grow long; reports the number held once all listen.
    static void holdListeners(int reportTo, int count);

private:
    pid_t pid_ = -1;
    int reports_ = -1;
    QByteArray pending_;
};

} // namespace testsupport
