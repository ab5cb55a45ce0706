// A layer view that moves its frameless window when dragged by its background.
// The desktop's own window move is asked for first; where the platform does
// not offer one, the window follows the mouse.
#pragma once

#include "ui/Views.h"

#include <QPointF>

namespace ui {

class DraggableView : public LayerView {
    Q_OBJECT
public:
    explicit DraggableView(QWidget* parent = nullptr, const QRectF& frame = {},
                           const LayerStyle& style = {});

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QPointF dragOrigin_; // press location in window coordinates
    bool dragging_ = false;
    bool triedSystemMove_ = false;
};

} // namespace ui
