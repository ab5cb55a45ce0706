#include "platform/Display.h"

#include "platform/Logging.h"

#include <QGuiApplication>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <mutex>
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

} // namespace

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
