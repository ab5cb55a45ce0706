// The outline of a top-level window on the window server. On X11 (SHAPE) a
// window can be cut to any set of pixels: outside its bounding shape nothing
// of it is drawn, and outside its input shape clicks fall through to the
// windows below. Elsewhere these do nothing: the compositor draws the
// window's own transparency and the toolkit routes the clicks.
#pragma once

#include <QRegion>

class QWindow;

namespace platform {

// Cuts the window to region (in the window's logical coordinates); an empty
// region gives the window back its whole rectangle. Creates the native window.
void setBoundingShape(QWindow& window, const QRegion& region);

// Takes clicks only inside region; an empty region takes them everywhere in
// the bounding shape again.
void setInputShape(QWindow& window, const QRegion& region);

} // namespace platform
