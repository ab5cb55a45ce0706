#include "tests/support/HeadlessWeston.h"

#include "tests/support/TestSupport.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace testsupport {
namespace {

bool accepts(const QByteArray& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(),
                std::min(size_t(path.size()), sizeof address.sun_path - 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

} // namespace

HeadlessWeston::~HeadlessWeston() {
    stop();
}

bool HeadlessWeston::start() {
    const QString weston = QStandardPaths::findExecutable(QStringLiteral("weston"));
    if (weston.isEmpty() || !runtime_.isValid())
        return false;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"})
        environment.remove(QString::fromLatin1(name));
    weston_.setProcessEnvironment(environment);
    weston_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    weston_.setStandardOutputFile(QProcess::nullDevice());
    weston_.start(weston, {QStringLiteral("--backend=headless-backend.so"),
                           QStringLiteral("--socket=wayland-test"), QStringLiteral("--idle-time=0"),
                           QStringLiteral("--no-config"),
                           QStringLiteral("--log=") + runtime_.filePath(QStringLiteral("log"))});
    if (!weston_.waitForStarted(5000))
        return false;
    display_ = QFile::encodeName(runtime_.filePath(QStringLiteral("wayland-test")));
    return waitUntil([&] { return accepts(display_); }, std::chrono::seconds(10));
}

void HeadlessWeston::stop() {
    endProcess(weston_);
}

} // namespace testsupport
