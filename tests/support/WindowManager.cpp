#include "tests/support/WindowManager.h"

#include "tests/support/PrivateXServer.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QStandardPaths>

#include <algorithm>

namespace testsupport {

using namespace std::chrono_literals;

const char* WindowManager::name(Kind kind) {
    switch (kind) {
    case Kind::openbox:
        return "openbox";
    case Kind::i3:
        return "i3";
    case Kind::herbstluftwm:
        return "herbstluftwm";
    case Kind::xfwm4:
        return "xfwm4";
    case Kind::metacity:
        return "metacity";
    }
    return "";
}

WindowManager::~WindowManager() {
    stop();
}

bool WindowManager::start(Kind kind, PrivateXServer& x, const QByteArray& display, bool replace) {
    const QString program = QStandardPaths::findExecutable(QString::fromLatin1(name(kind)));
    if (program.isEmpty())
        return false;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    environment.insert(QStringLiteral("HOME"), dir_.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    QStringList arguments;
    switch (kind) {
    case Kind::openbox:
        arguments << QStringLiteral("--sm-disable");
        break;
    case Kind::i3: {
        // A configuration of its own, so no first-run wizard or bar starts.
        const QString config = dir_.filePath(QStringLiteral("i3.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("# i3 config file (v4)\nfont pango:DejaVu Sans Mono 8\n");
        file.close();
        arguments << QStringLiteral("-c") << config;
        break;
    }
    case Kind::herbstluftwm:
        // No autostart file: its tags and layout are the defaults.
        arguments << QStringLiteral("--autostart") << QStringLiteral("/dev/null");
        break;
    case Kind::xfwm4: {
        // xfwm4 reads its settings from xfconfd, which its session bus starts.
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            return false;
        bus_.setProcessEnvironment(environment);
        bus_.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                            QStringLiteral("--print-address")});
        if (!bus_.waitForStarted(5000) || !waitUntil([&] { return bus_.canReadLine(); }, 10s))
            return false;
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QString::fromLatin1(bus_.readLine().trimmed()));
        arguments << QStringLiteral("--compositor=off");
        break;
    }
    case Kind::metacity:
        break;
    }
    if (replace)
        arguments << QStringLiteral("--replace");

    // A window manager tells that it runs by its check window on the root;
    // one that replaces another sets a check window of its own.
    const int dot = display.lastIndexOf('.');
    const int screen = dot > display.indexOf(':') ? display.mid(dot + 1).toInt() : 0;
    const xcb_window_t root = x.root(screen);
    const std::vector<uint32_t> before = x.values(root, "_NET_SUPPORTING_WM_CHECK");

    process_.setProcessEnvironment(environment);
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start(program, arguments);
    if (!process_.waitForStarted(5000))
        return false;

    // It may still be starting then: a window mapped then can be lost
    // (openbox drops it). It manages windows once a probe window of ours,
    // mapped again until it is, shows in its client list.
    if (!waitUntil(
            [&] {
                const std::vector<uint32_t> check = x.values(root, "_NET_SUPPORTING_WM_CHECK");
                return process_.state() == QProcess::Running && !check.empty() &&
                       (!replace || check != before);
            },
            10s))
        return false;
    xcb_connection_t* c = x.connection();
    const xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 64, 64, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    const auto listed = [&] {
        const std::vector<uint32_t> clients = x.values(root, "_NET_CLIENT_LIST");
        return std::find(clients.begin(), clients.end(), probe) != clients.end();
    };
    const bool managing = waitUntil(
        [&] {
            if (listed())
                return true;
            xcb_map_window(c, probe);
            x.sync();
            return waitUntil(listed, 200ms);
        },
        10s);
    x.destroy(probe);
    return managing && waitUntil([&] { return !listed(); }, 5s);
}

void WindowManager::stop() {
    endProcess(process_);
    endProcess(bus_);
}

} // namespace testsupport
