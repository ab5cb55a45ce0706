#include "ui/OutlineButtonView.h"

#include "ui/FocusMark.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/PlainButton.h"
#include "ui/Views.h"

#include <QPainter>

namespace ui {
namespace {
constexpr qreal kCornerRadius = 12.0;
}

OutlineButtonView::OutlineButtonView(QWidget* parent, const QRectF& frame, const QString& title,
                                     const QColor& tint, std::function<void()> handler)
    : ButtonView(parent, frame, std::move(handler))
    , tint_(tint) {
    button()->setTitle(title, systemFont(13, QFont::DemiBold), tint);
    FocusMark::setShape(button(), kCornerRadius);
}

void OutlineButtonView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintLayer(painter, rect(),
               LayerStyle{withAlpha(tint_, 0.06), kCornerRadius, 1.0, withAlpha(tint_, 0.45)});
}

} // namespace ui
