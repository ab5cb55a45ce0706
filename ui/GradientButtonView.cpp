#include "ui/GradientButtonView.h"

#include "ui/FocusMark.h"
#include "ui/Fonts.h"
#include "ui/LayerEffect.h"
#include "ui/Palette.h"
#include "ui/PlainButton.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace ui {
namespace {
constexpr qreal kCornerRadius = 16.0;
}

GradientButtonView::GradientButtonView(QWidget* parent, const QRectF& frame, const QString& title,
                                       qreal fontSize, std::function<void()> handler)
    : ButtonView(parent, frame, std::move(handler)) {
    layer(this).setShadow(withAlpha(kOrange(), 0.4), 12.0 / 2.0, QPointF(0, 4));
    button()->setTitle(title, systemFont(fontSize, QFont::Bold), Qt::white);
    FocusMark::setShape(button(), kCornerRadius);
}

void GradientButtonView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(QPointF(0, height() / 2.0), QPointF(width(), height() / 2.0));
    fill.setColorAt(0.0, kOrangeGradient()[0]);
    fill.setColorAt(1.0, kOrangeGradient()[1]);
    QPainterPath shape;
    shape.addRoundedRect(rect(), kCornerRadius, kCornerRadius);
    painter.fillPath(shape, fill);
}

} // namespace ui
