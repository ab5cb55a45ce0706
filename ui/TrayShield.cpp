#include "ui/TrayShield.h"

#include <QPainter>

namespace ui {
namespace {
constexpr qreal kDesignSize = 24.0;
// The edge's stroke is centred on the outline; the shield's fill covers its
// inner half.
constexpr qreal kEdgeStroke = 2.4;
} // namespace

QPainterPath trayShieldPath() {
    QPainterPath path;
    path.moveTo(12.0, 2.0);
    path.cubicTo(14.6, 3.7, 17.2, 4.5, 19.6, 4.8);
    path.lineTo(19.6, 11.0);
    path.cubicTo(19.6, 16.1, 16.4, 19.9, 12.0, 22.0);
    path.cubicTo(7.6, 19.9, 4.4, 16.1, 4.4, 11.0);
    path.lineTo(4.4, 4.8);
    path.cubicTo(6.8, 4.5, 9.4, 3.7, 12.0, 2.0);
    path.closeSubpath();
    return path;
}

void paintTrayShield(QPainter& painter, TrayShieldShape shape, const QColor& color,
                     const QRectF& target, const QColor& edge) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(target.topLeft());
    painter.scale(target.width() / kDesignSize, target.height() / kDesignSize);
    const QPainterPath shield = trayShieldPath();
    if (edge.isValid()) {
        QPen pen(edge, kEdgeStroke);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.strokePath(shield, pen);
    }
    switch (shape) {
    case TrayShieldShape::filledShield:
        painter.fillPath(shield, color);
        break;
    case TrayShieldShape::halfFilledShield: {
        constexpr qreal stroke = 1.8;
        QPen pen(color, stroke);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shield);
        painter.setClipRect(QRectF(0, 0, 12.0, kDesignSize), Qt::IntersectClip);
        painter.fillPath(shield, color);
        break;
    }
    }
    painter.restore();
}

QPixmap renderTrayShield(TrayShieldShape shape, const QColor& color, int size,
                         qreal devicePixelRatio, const QColor& edge) {
    const int pixels = qRound(size * devicePixelRatio);
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&pixmap);
    paintTrayShield(painter, shape, color, QRectF(0, 0, size, size), edge);
    return pixmap;
}

} // namespace ui
