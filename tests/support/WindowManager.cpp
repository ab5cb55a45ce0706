#include "tests/support/WindowManager.h"

#include "tests/support/PrivateXServer.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QStandardPaths>

#include <algorithm>

namespace testsupport {

using namespace std::chrono_literals;

const char* WindowManager::name(Kind kind) {
    return kind == Kind::openbox ? "openbox" : "i3";
}

WindowManager::~WindowManager() {
    stop();
}

bool WindowManager::start(Kind kind, PrivateXServer& x, const QByteArray& display) {
    const QString program = QStandardPaths::findExecutable(QString::fromLatin1(name(kind)));
    if (program.isEmpty())
        return false;
    QStringList arguments;
    if (kind == Kind::openbox) {
        arguments << QStringLiteral("--sm-disable");
    } else {
        // A configuration of its own, so no first-run wizard or bar starts.
        const QString config = dir_.filePath(QStringLiteral("i3.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("# i3 config file (v4)\nfont pango:DejaVu Sans Mono 8\n");
        file.close();
        arguments << QStringLiteral("-c") << config;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    environment.insert(QStringLiteral("HOME"), dir_.path());
    process_.setProcessEnvironment(environment);
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start(program, arguments);
    if (!process_.waitForStarted(5000))
        return false;

    // A window manager tells that it runs by its check window on the root,
    // but may still be starting: a window mapped then can be lost (openbox
    // drops it). It manages windows once a probe window of ours, mapped again
    // until it is, shows in its client list.
    const int dot = display.lastIndexOf('.');
    const int screen = dot > display.indexOf(':') ? display.mid(dot + 1).toInt() : 0;
    const xcb_window_t root = x.root(screen);
    if (!waitUntil(
            [&] {
                return process_.state() == QProcess::Running &&
                       !x.values(root, "_NET_SUPPORTING_WM_CHECK").empty();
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
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

} // namespace testsupport
