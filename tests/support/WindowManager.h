// A real window manager on a private X server, for tests whose result depends
// on what the window manager does with a client's windows: openbox (which
// drops _NET_WM_STATE_STICKY and shows a window on all desktops through
// _NET_WM_DESKTOP instead) or i3 (which keeps the sticky state).
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

class PrivateXServer;

class WindowManager {
public:
    enum class Kind { openbox, i3 };
    static const char* name(Kind kind);

    ~WindowManager();

    // Starts it on one screen of x (display, as ":N" or ":N.1") and waits
    // until it manages that screen; false when it is not installed or does
    // not start.
    bool start(Kind kind, PrivateXServer& x, const QByteArray& display);
    void stop();

private:
    QTemporaryDir dir_;
    QProcess process_;
};

} // namespace testsupport
