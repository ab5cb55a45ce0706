// The window list of an X11 desktop: the window manager's client list
// (_NET_CLIENT_LIST_STACKING, front to back; _NET_CLIENT_LIST when the window
// manager keeps no stacking list) of every screen of the display, the first
// screen's first. Where a screen has no client list (no window manager, or
// one that publishes none; logged once per connection), its root window's
// mapped top-level windows stand for it: the root's children that are not
// override-redirect, or the client a child frames (marked by WM_STATE). A
// window listed last time that is left out now is listed while it exists
// and stays mapped, as while one window manager replaces another. For each
// window:
// - owner name: the owning process (found through the X-Resource extension,
//   or _NET_WM_PID without it) named as KnownApplications names it, else by
//   its executable; the WM_CLASS class when no local process owns it;
// - layer: from its type, state and desktop, by the table in WindowLevel.h,
//   or the level of the sharing mark it carries (its owner, class, name,
//   role, states, and size hints beside its screen's monitors, from RandR
//   where the server has 1.5);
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
// thread. It also reads the requests clients send the window manager through
// the root window to keep a window above or on all desktops, and the states
// asked for count as the window's own: some window managers keep neither
// (herbstluftwm), others take a moment to. What a window asked for is
// forgotten once a listing finds it destroyed. Requests sent before the
// watch began are not known.
// After the server went away, the next listing on that thread watches again
// (at most once per retry interval); without a server nothing is watched and
// nothing wakes up.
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
    // Records what a client asked the window manager for (to be kept above,
    // on all desktops); true for such a request.
    bool record(const xcb_client_message_event_t& message);
    void forget(xcb_window_t window);

    // The states a window asked for, by its last requests.
    struct Asked {
        bool above = false;
        bool sticky = false; // the sticky state, or all desktops

        bool operator==(const Asked&) const = default;
    };

    Options options_;
    mutable QMutex mutex_;
    mutable x11::ConnectionKeeper keeper_;
    mutable std::unique_ptr<Connection> connection_;

    // The watch, touched on the list's thread only.
    x11::WatchedConnection watcher_;
    xcb_atom_t clientList_ = XCB_NONE;
    xcb_atom_t clientListStacking_ = XCB_NONE;
    QHash<xcb_window_t, quint32> sizes_; // the root's children: width << 16 | height
    xcb_atom_t wmState_ = XCB_NONE;
    xcb_atom_t wmDesktop_ = XCB_NONE;
    xcb_atom_t stateAbove_ = XCB_NONE;
    xcb_atom_t stateSticky_ = XCB_NONE;

    // Written by the watch, read (and rid of destroyed windows) by listings
    // on any thread.
    mutable QMutex askedMutex_;
    mutable QHash<xcb_window_t, Asked> asked_;
};

} // namespace platform
