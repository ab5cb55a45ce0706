#include "app/StatusIcons.h"

#include <QPainter>
#include <QPainterPath>

namespace statusicons {
namespace {

// Sizes a panel asks for, from the smallest trays to high-density ones.
constexpr int kSizes[] = {16, 20, 22, 24, 32, 40, 44, 48, 64, 88, 96, 128};
constexpr qreal kDesignSize = 24.0;

// A shield on a 24-unit square: a gently arched top, straight sides and a
// rounded point.
QPainterPath shieldPath() {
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

} // namespace

QColor templateInk(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128 ? QColor(Qt::white)
                                                             : QColor(Qt::black);
}

QPixmap render(Shape shape, const QColor& color, int size, qreal devicePixelRatio) {
    const int pixels = qRound(size * devicePixelRatio);
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    pixmap.setDevicePixelRatio(devicePixelRatio);

    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / kDesignSize, size / kDesignSize);
    const QPainterPath shield = shieldPath();
    switch (shape) {
    case Shape::filledShield:
        painter.fillPath(shield, color);
        break;
    case Shape::halfFilledShield: {
        constexpr qreal stroke = 1.8;
        QPen pen(color, stroke);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shield);
        painter.setClipRect(QRectF(0, 0, 12.0, kDesignSize));
        painter.fillPath(shield, color);
        break;
    }
    }
    return pixmap;
}

namespace {
QIcon iconOf(Shape shape, const QColor& color) {
    QIcon icon;
    for (const int size : kSizes)
        icon.addPixmap(render(shape, color, size));
    return icon;
}
} // namespace

QIcon idleIcon(const QColor& ink) {
    return iconOf(Shape::filledShield, ink);
}

QIcon recordingIcon() {
    return iconOf(Shape::halfFilledShield, QColor::fromRgba(kRecordingOrange));
}

} // namespace statusicons
