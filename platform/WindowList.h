// The desktop's window list as the detector reads it. Any value may be
// missing, as it may be in a window server's answer.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace platform {

struct WindowInfo {
    std::optional<QString> ownerName;
    std::optional<qint64> layer; // window level, on the scale of detection/x11/WindowLevel.h
    std::optional<double> width; // bounds width in points
    std::optional<bool> isOnScreen;
    // A window its application shows only while it shares the screen (a
    // sharing mark of detection/x11/WindowLevel.h), on screen or not.
    bool isSharingWindow = false;

    bool operator==(const WindowInfo&) const = default;
};

class WindowList : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Every window of every application, on screen or not, front to back.
    // Empty when the window server cannot be asked.
    virtual QList<WindowInfo> windows() const = 0;

    // The window list of this process; X11 when available, else always empty.
    static WindowList& shared();
    static void setShared(WindowList* list);

signals:
    // The list may have changed: a window came or went, was mapped, unmapped
    // or resized, or the stacking order changed. Delivered on the list's
    // thread (the main thread for the shared list), once for a batch of such
    // changes. A list that cannot tell never emits it.
    void changed();
};

} // namespace platform
