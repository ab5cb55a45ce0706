/*
 * Turns a left-button drag on the view into a move of its top-level window: a press records the
 * point, the first move asks the platform for a system move, and when that is refused each later
 * move shifts the window. Other buttons, and moves without a drag in progress, go on to LayerView.
 */
#include "ui/DraggableView.h"

#include <QMouseEvent>
#include <QWindow>

namespace ui {

DraggableView::DraggableView(QWidget* parent, const QRectF& frame, const LayerStyle& style)
    : LayerView(parent, frame, style) {
}

void DraggableView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        LayerView::mousePressEvent(event);
        return;
    }
    dragOrigin_ = event->scenePosition();
    dragging_ = true;
    // Reset on every press so each new drag asks for a system move again.
    triedSystemMove_ = false;
    event->accept();
}

void DraggableView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_ || !(event->buttons() & Qt::LeftButton)) {
        LayerView::mouseMoveEvent(event);
        return;
    }
    QWidget* top = window();
    // With no separate top-level window there is nothing to move.
    if (!top || top == this) {
        return;
    }
    if (!triedSystemMove_) {
        triedSystemMove_ = true;
        // startSystemMove returns false where the platform offers no such move; the manual path
        // below then runs for the rest of the drag.
        if (QWindow* handle = top->windowHandle(); handle && handle->startSystemMove()) {
            dragging_ = false; // the window manager moves the window from here on
            return;
        }
    }
    // The window follows the mouse, so the press point stays under the cursor and a fixed origin
    // suffices: origin (10,10) with the mouse at (13,8) moves the window by (3,−2).
    const QPointF delta = event->scenePosition() - dragOrigin_;
    top->move(top->pos() + delta.toPoint());
    event->accept();
}

} // namespace ui
