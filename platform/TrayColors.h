// The colours the desktop's tray asks its icons to be drawn in, for icons
// that follow the panel like a template image. A tray that names no colours
// leaves the choice to the application. shared() is the tray of this
// process's desktop (X11 when Qt runs on it; none elsewhere); tests put a
// fake in its place. Main thread only.
#pragma once

#include <QColor>
#include <QObject>

#include <optional>

namespace platform {

class TrayColors : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The ink of monochrome tray icons; none when the tray names no colours.
    virtual std::optional<QColor> foreground() = 0;

    static TrayColors& shared();
    static void setShared(TrayColors* colors);

signals:
    // The tray's colours changed: a new tray came, the tray left, or it
    // named other colours.
    void changed();
};

} // namespace platform
