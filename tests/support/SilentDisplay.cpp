#include "tests/support/SilentDisplay.h"

#include <QFile>

#include <cstring>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace testsupport {
namespace {

constexpr char kX11Folder[] = "/tmp/.X11-unix";

sockaddr_un unixAddress(const QByteArray& path, bool abstract, socklen_t* length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    std::memcpy(address.sun_path + offset, path.constData(), size_t(path.size()));
    *length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + size_t(path.size()) +
                        (abstract ? 0 : 1));
    return address;
}

// A listening Unix socket, or -1 when the name is taken.
int listenUnix(const QByteArray& path, bool abstract) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = 0;
    const sockaddr_un address = unixAddress(path, abstract, &length);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int listenTcp(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

QByteArray x11SocketPath(int number) {
    return QByteArray(kX11Folder) + "/X" + QByteArray::number(number);
}

// Neither the socket file nor the abstract name of display number is taken.
bool isFree(int number) {
    struct stat info {};
    if (::lstat(x11SocketPath(number).constData(), &info) == 0)
        return false;
    const int probe = listenUnix(x11SocketPath(number), true);
    if (probe < 0)
        return false;
    ::close(probe);
    return true;
}

// Display numbers far above those X servers take, from a place of this
// process's own, so tests running side by side pick different ones.
std::vector<int> candidateNumbers() {
    std::vector<int> numbers;
    const int first = int(::getpid() % 50) * 4;
    for (int i = 0; i < 200; ++i)
        numbers.push_back(400 + (first + i) % 200);
    return numbers;
}

} // namespace

QByteArray unusedX11Display() {
    for (int number : candidateNumbers()) {
        if (isFree(number))
            return ':' + QByteArray::number(number);
    }
    return {};
}

SilentDisplay::SilentDisplay(Kind kind) {
    switch (kind) {
    case Kind::X11Socket:
    case Kind::X11Abstract: {
        // Made as an X server makes it, should no server have run here yet.
        if (::mkdir(kX11Folder, 01777) == 0)
            ::chmod(kX11Folder, 01777);
        for (int number : candidateNumbers()) {
            const QByteArray path = x11SocketPath(number);
            if (!isFree(number) || (fd_ = listenUnix(path, kind == Kind::X11Abstract)) < 0)
                continue;
            if (kind == Kind::X11Socket)
                socketFile_ = path;
            display_ = ':' + QByteArray::number(number);
            break;
        }
        break;
    }
    case Kind::X11Tcp:
        for (int number = 3000; number < 3100 && fd_ < 0; ++number) {
            fd_ = listenTcp(uint16_t(6000 + number));
            display_ = "127.0.0.1:" + QByteArray::number(number);
        }
        break;
    case Kind::Wayland:
        display_ = QFile::encodeName(folder_.filePath(QStringLiteral("wayland-silent")));
        fd_ = listenUnix(display_, false);
        break;
    }
}

SilentDisplay::~SilentDisplay() {
    if (fd_ >= 0)
        ::close(fd_);
    if (!socketFile_.isEmpty())
        ::unlink(socketFile_.constData());
}

} // namespace testsupport
