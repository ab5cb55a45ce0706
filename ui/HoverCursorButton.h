// A plain button that shows the pointing-hand cursor while the mouse is over it.
#pragma once

#include "ui/PlainButton.h"

namespace ui {

class HoverCursorButton : public PlainButton {
    Q_OBJECT
public:
    explicit HoverCursorButton(QWidget* parent = nullptr, const QRectF& frame = {});
};

} // namespace ui
