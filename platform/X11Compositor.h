// The compositing manager of an X11 screen: the owner of the screen's
// _NET_WM_CM_S<screen> selection. On a connection of its own it watches that
// selection's owner, so changed() follows a compositor starting, being
// replaced or going away. Without an X server, or when the server does not
// report the owner's changes, it reads the owner when asked.
#pragma once

#include "platform/Compositor.h"
#include "platform/X11Connection.h"
#include "platform/X11SelectionOwner.h"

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
    x11::SelectionOwner owner_;
    std::optional<bool> last_;
};

} // namespace platform
