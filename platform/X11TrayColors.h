// The tray's colours on an X11 desktop. The tray manager is the owner of the
// _NET_SYSTEM_TRAY_S<screen> selection; it may name the colours of its icons
// in its window's _NET_SYSTEM_TRAY_COLORS (CARDINAL[12]: foreground, error,
// warning and success, 16 bits per channel). foreground() reads them afresh.
//
// On a connection of its own it also watches the selection's owner (a new
// tray manager, the manager going away) and the manager's colours, and says
// changed() when the foreground it reads then differs. Without an X server
// the tray names no colours.
#pragma once

#include "platform/TrayColors.h"
#include "platform/X11Connection.h"
#include "platform/X11SelectionOwner.h"

#include <chrono>

namespace platform {

class X11TrayColors final : public TrayColors {
    Q_OBJECT
public:
    using Options = x11::WatchOptions;

    explicit X11TrayColors(QObject* parent = nullptr);
    explicit X11TrayColors(Options options, QObject* parent = nullptr);
    ~X11TrayColors() override;

    std::optional<QColor> foreground() override;

private:
    enum Atom { Selection, Colors, AtomCount };

    x11::Connection* open();
    std::optional<QColor> read();
    void handleEvents();

    Options options_;
    x11::WatchedConnection connection_;
    std::vector<xcb_atom_t> atoms_;
    x11::SelectionOwner owner_;
    xcb_window_t watchedOwner_ = XCB_NONE;
    std::optional<QColor> last_;
};

} // namespace platform
