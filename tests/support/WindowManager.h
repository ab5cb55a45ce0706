// A real window manager on a private X server, for tests whose result depends
// on what the window manager does with a client's windows: openbox (which
// drops _NET_WM_STATE_STICKY and shows a window on all desktops through
// _NET_WM_DESKTOP instead), i3 (which keeps the sticky state), herbstluftwm
// (which empties _NET_WM_STATE and puts every window on a tag's desktop),
// xfwm4 (run on a session bus of its own, which its settings need) or
// metacity. One may replace another that runs (--replace).
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

class PrivateXServer;

class WindowManager {
public:
    enum class Kind { openbox, i3, herbstluftwm, xfwm4, metacity };
    static const char* name(Kind kind);

    ~WindowManager();

    // Starts it on one screen of x (display, as ":N" or ":N.1") and waits
    // until it manages that screen; false when it is not installed or does
    // not start. With replace, it takes the screen over from the window
    // manager running there, which ends.
    bool start(Kind kind, PrivateXServer& x, const QByteArray& display, bool replace = false);
    void stop();

private:
    QTemporaryDir dir_;
    QProcess bus_;
    QProcess process_;
};

} // namespace testsupport
