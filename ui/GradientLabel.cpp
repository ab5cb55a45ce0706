#include "ui/GradientLabel.h"

#include "ui/Views.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace ui {

GradientLabel::GradientLabel(QWidget* parent, const QRectF& frame, const QString& text,
                             const QFont& font, std::vector<QColor> colors, qreal angle)
    : QWidget(parent)
    , text_(text)
    , colors_(std::move(colors)) {
    setFont(font);
    placeOrResize(this, parent, frame);
    const qreal r = angle * M_PI / 180.0;
    startPoint_ = QPointF(0.5 - std::cos(r) / 2.0, 0.5 + std::sin(r) / 2.0);
    endPoint_ = QPointF(0.5 + std::cos(r) / 2.0, 0.5 - std::sin(r) / 2.0);
}

void GradientLabel::paintEvent(QPaintEvent*) {
    if (colors_.empty() || text_.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Unit points are measured from the bottom-left corner; Qt's y runs down.
    const auto toWidget = [this](QPointF unit) {
        return QPointF(unit.x() * width(), (1.0 - unit.y()) * height());
    };
    QLinearGradient gradient(toWidget(startPoint_), toWidget(endPoint_));
    if (colors_.size() == 2) {
        gradient.setColorAt(0.4, colors_[0]);
        gradient.setColorAt(1.0, colors_[1]);
    } else {
        for (size_t i = 0; i < colors_.size(); ++i)
            gradient.setColorAt(colors_.size() == 1 ? 0.0 : qreal(i) / qreal(colors_.size() - 1),
                                colors_[i]);
    }
    // One line from the top-left corner, neither wrapped nor truncated.
    QPainterPath glyphs;
    glyphs.addText(QPointF(0, QFontMetricsF(font()).ascent()), font(), text_);
    painter.fillPath(glyphs, gradient);
}

} // namespace ui
