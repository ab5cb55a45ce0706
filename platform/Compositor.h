// Whether a compositing manager draws the desktop. With one, windows may be
// translucent: rounded corners show what lies behind them and a window can
// cast a soft shadow. Without one (common on light desktops and remote
// sessions) transparent pixels show black, so a rounded window has to cut
// its shape out instead. shared() is the compositor of this process's
// desktop (watched on X11; Wayland always composites; the display-less
// platforms draw into images, which keep their transparency); tests put a
// fake in its place. Main thread only.
#pragma once

#include <QObject>

namespace platform {

class Compositor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool isActive() = 0;

    static Compositor& shared();
    static void setShared(Compositor* compositor);

signals:
    // A compositing manager came or went.
    void changed();
};

} // namespace platform
