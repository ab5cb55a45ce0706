// The orange call-to-action button: a rounded left-to-right orange gradient
// with a soft orange glow under it and a bold white title.
#pragma once

#include "ui/ButtonView.h"

namespace ui {

class GradientButtonView : public ButtonView {
    Q_OBJECT
public:
    GradientButtonView(QWidget* parent, const QRectF& frame, const QString& title, qreal fontSize,
                       std::function<void()> handler);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace ui
