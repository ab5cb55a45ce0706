// The window list of an X11 desktop: the window manager's client list
// (_NET_CLIENT_LIST_STACKING, front to back; _NET_CLIENT_LIST when the window
// manager keeps no stacking list) of every screen of the display, the first
// screen's first. For each window:
// - owner name: the owning process (found through the X-Resource extension,
//   or _NET_WM_PID without it) named as KnownApplications names it, else by
//   its executable; the WM_CLASS class when no local process owns it;
// - layer: from its type, state and desktop, by the table in WindowLevel.h,
//   or the level of the sharing mark it carries (its class, name, role, and
//   size hints beside its screen's monitors, from RandR where the server has
//   1.5);
// - width: its width in pixels;
// - on screen: mapped and viewable, and not hidden (minimised);
// - sharing window: it carries a sharing mark.
//
// The connection opens on first use from $DISPLAY (or the given display),
// independently of Qt's own platform, and is opened again after the X server
// goes away (at most once per retry interval). Without an X server (a pure
// Wayland session, no display) the list is empty. A listing never waits for
// the server longer than the timeout; an answer that comes later is dropped
// and counts as no windows. Thread-safe.
//
// While something is connected to changed(), a second connection of its own
// asks the X server for the root windows' property changes (of which
// _NET_CLIENT_LIST and _NET_CLIENT_LIST_STACKING count) and their children's
// maps, unmaps and size changes, read by a socket notifier on the list's
// thread. After the server went away, the next listing on that thread
// watches again (at most once per retry interval); without a server nothing
// is watched and nothing wakes up.
#pragma once

#include "platform/WindowList.h"
#include "platform/X11Connection.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>

#include <chrono>
#include <memory>

namespace platform {

class X11WindowList final : public WindowList {
    Q_OBJECT
public:
    struct Options {
        QByteArray display; // an X display name; $DISPLAY when empty
        std::chrono::milliseconds timeout{200};
        std::chrono::milliseconds retryInterval{5000};
    };

    X11WindowList();
    explicit X11WindowList(Options options);
    ~X11WindowList() override;

    QList<WindowInfo> windows() const override;

protected:
    void connectNotify(const QMetaMethod& signal) override;

private:
    struct Connection;

    Connection* connect() const;
    // Watches the X server for changes when something listens and nothing
    // is watched yet. On the list's thread only.
    void watch();
    void handleEvents();

    Options options_;
    mutable QMutex mutex_;
    mutable x11::ConnectionKeeper keeper_;
    mutable std::unique_ptr<Connection> connection_;

    // The watch, touched on the list's thread only.
    x11::WatchedConnection watcher_;
    xcb_atom_t clientList_ = XCB_NONE;
    xcb_atom_t clientListStacking_ = XCB_NONE;
    QHash<xcb_window_t, quint32> sizes_; // the root's children: width << 16 | height
};

} // namespace platform
