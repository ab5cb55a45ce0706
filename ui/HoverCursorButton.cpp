#include "ui/HoverCursorButton.h"

namespace ui {

HoverCursorButton::HoverCursorButton(QWidget* parent, const QRectF& frame)
    : PlainButton(parent, frame) {
    // The widget's own cursor covers exactly its bounds and is given back when
    // the mouse leaves, also when the button goes away under the mouse.
    setCursor(Qt::PointingHandCursor);
}

} // namespace ui
