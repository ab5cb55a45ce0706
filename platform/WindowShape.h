// The outline of a top-level window on the window server. On X11 (SHAPE) a
// window can be cut to any set of pixels: outside its bounding shape nothing
// of it is drawn, and outside its input shape clicks fall through to the
// windows below. A window can also tell window managers and compositors that
// a margin around it is no part of what the user sees as the window (its
// frame extents): they then place, snap and shade the rest. Elsewhere these
// do nothing: the compositor draws the window's own transparency and the
// toolkit routes the clicks.
#pragma once

#include <QMargins>
#include <QRegion>

class QWindow;

namespace platform {

// Cuts the window to region, in the window's device pixels (the pixels the
// window server counts, the logical ones times the device pixel ratio); an
// empty region gives the window back its whole rectangle. Creates the native
// window.
void setBoundingShape(QWindow& window, const QRegion& devicePixels);

// Takes clicks only inside region (device pixels); an empty region takes
// them everywhere in the bounding shape again.
void setInputShape(QWindow& window, const QRegion& devicePixels);

// The margin, in device pixels, between the window's rectangle and what it
// shows as its frame (_GTK_FRAME_EXTENTS on X11); null margins take it back.
// Set before the window first maps, as window managers read it then.
void setFrameExtents(QWindow& window, const QMargins& devicePixels);

} // namespace platform
