#include "platform/Display.h"

#include "platform/Logging.h"

#include <QGuiApplication>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace platform {
namespace {

// Set while a watch lives; used from the exit handler on the main thread.
std::function<void()> onDisplayLost;

bool displayConnectionBroke() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 && x11->connection() && xcb_connection_has_error(x11->connection());
}

// Runs at every exit(); acts only on the exit Qt makes for a lost display.
void atExit() {
    if (!onDisplayLost || !qGuiApp || QThread::currentThread() != qGuiApp->thread() ||
        !displayConnectionBroke())
        return;
    const std::function<void()> terminate = std::exchange(onDisplayLost, nullptr);
    qCWarning(lcPlatform) << "The display went away; ending as asked to quit";
    terminate();
    std::fflush(nullptr);
    // What exit() would run next (the remaining exit handlers, static
    // destructors) may touch the broken connection: end here.
    ::_exit(0);
}

bool canReachX11(const QByteArray& display) {
    xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
    const bool reached = connection && !xcb_connection_has_error(connection);
    if (connection)
        xcb_disconnect(connection);
    return reached;
}

bool canReachWayland(const QByteArray& display) {
    // As libwayland finds the compositor's socket.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray path = display.startsWith('/') ? display : runtime + '/' + display;
    sockaddr_un address{};
    if ((!display.startsWith('/') && runtime.isEmpty()) ||
        path.size() >= qsizetype(sizeof(address.sun_path)))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool reached =
        fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return reached;
}

} // namespace

void choosePlatform() {
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return;
    const QByteArray x11 = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    // Without a display (a server, a container, a CI job) detection, the flag
    // file and the bridge still work on Qt's offscreen platform.
    if (x11.isEmpty() && wayland.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return;
    }
    const bool x11Reached = !x11.isEmpty() && canReachX11(x11);
    const bool waylandReached = !wayland.isEmpty() && canReachWayland(wayland);
    if (x11Reached && !wayland.isEmpty() && !waylandReached)
        qputenv("QT_QPA_PLATFORM", "xcb");
    else if (waylandReached && !x11.isEmpty() && !x11Reached)
        qputenv("QT_QPA_PLATFORM", "wayland");
    if (x11Reached || waylandReached)
        return;
    QStringList named;
    if (!x11.isEmpty())
        named << QStringLiteral("DISPLAY=") + QString::fromLocal8Bit(x11);
    if (!wayland.isEmpty())
        named << QStringLiteral("WAYLAND_DISPLAY=") + QString::fromLocal8Bit(wayland);
    qCWarning(lcPlatform).noquote() << "No display can be reached (" + named.join(u' ') +
                                           QStringLiteral("); running offscreen");
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

bool hasDisplay() {
    const QString name = QGuiApplication::platformName();
    return !name.isEmpty() && name != QLatin1String("offscreen") &&
           name != QLatin1String("minimal");
}

DisplayLossWatch::DisplayLossWatch(std::function<void()> terminate) {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(atExit); });
    onDisplayLost = std::move(terminate);
}

DisplayLossWatch::~DisplayLossWatch() {
    onDisplayLost = nullptr;
}

} // namespace platform
