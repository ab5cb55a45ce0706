// The compositing manager of an X11 screen: the owner of the screen's
// _NET_WM_CM_S<screen> selection. On a connection of its own it asks the X
// server (XFIXES) to tell it of every change of that selection's owner, so
// changed() follows a compositor starting, being replaced or going away.
// Without an X server, or without XFIXES, it reads the owner when asked.
#pragma once

#include "platform/Compositor.h"
#include "platform/X11Connection.h"

#include <chrono>
#include <optional>

namespace platform {

class X11Compositor final : public Compositor {
    Q_OBJECT
public:
    using Options = x11::WatchOptions;

    explicit X11Compositor(QObject* parent = nullptr);
    explicit X11Compositor(Options options, QObject* parent = nullptr);
    ~X11Compositor() override;

    bool isActive() override;

private:
    x11::Connection* open();
    bool read();
    void handleEvents();

    Options options_;
    x11::WatchedConnection connection_;
    xcb_atom_t selection_ = XCB_NONE;
    uint8_t selectionNotify_ = 0; // the XFIXES selection-notify event code; 0 without XFIXES
    std::optional<bool> last_;
};

} // namespace platform
