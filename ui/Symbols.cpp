#include "ui/Symbols.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <functional>
#include <map>

namespace ui {
namespace {

// Every drawing works on a 24 × 24 grid; pen is the tint at the weight's width.
using Drawing = std::function<void(QPainter&, const QPen& pen)>;

QPainterPath shieldPath() {
    QPainterPath path;
    path.moveTo(12, 2.5);
    path.lineTo(20, 5.5);
    path.lineTo(20, 11);
    path.cubicTo(20, 16, 16.5, 19.5, 12, 21.5);
    path.cubicTo(7.5, 19.5, 4, 16, 4, 11);
    path.lineTo(4, 5.5);
    path.closeSubpath();
    return path;
}

QPainterPath checkPath(qreal scale = 1.0) {
    QPainterPath path;
    path.moveTo(12 + (-6.5) * scale, 12 + 0.5 * scale);
    path.lineTo(12 + (-2) * scale, 12 + 5 * scale);
    path.lineTo(12 + 7 * scale, 12 + (-5) * scale);
    return path;
}

// An arrowhead pointing along angle (degrees, screen coordinates) with its tip at tip.
QPainterPath arrowHead(QPointF tip, qreal degrees, qreal length) {
    const qreal a = qDegreesToRadians(degrees);
    const QPointF back(std::cos(a) * length, std::sin(a) * length);
    const QPointF side(-std::sin(a) * length * 0.8, std::cos(a) * length * 0.8);
    QPainterPath path;
    path.moveTo(tip - back + side);
    path.lineTo(tip);
    path.lineTo(tip - back - side);
    return path;
}

const std::map<QString, Drawing>& drawings() {
    static const std::map<QString, Drawing> table{
        {QStringLiteral("xmark"),
         [](QPainter& p, const QPen& pen) {
             p.setPen(pen);
             p.drawLine(QPointF(5.5, 5.5), QPointF(18.5, 18.5));
             p.drawLine(QPointF(18.5, 5.5), QPointF(5.5, 18.5));
         }},
        {QStringLiteral("checkmark"),
         [](QPainter& p, const QPen& pen) {
             p.setPen(pen);
             p.drawPath(checkPath());
         }},
        {QStringLiteral("checkmark.circle.fill"),
         [](QPainter& p, const QPen& pen) {
             p.setPen(Qt::NoPen);
             p.setBrush(pen.color());
             p.drawEllipse(QPointF(12, 12), 10.5, 10.5);
             QPen cut = pen;
             cut.setColor(Qt::black);
             p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
             p.setPen(cut);
             p.setBrush(Qt::NoBrush);
             p.drawPath(checkPath(0.7));
         }},
        {QStringLiteral("arrow.clockwise"),
         [](QPainter& p, const QPen& pen) {
             p.setPen(pen);
             const QRectF ring(4, 4, 16, 16);
             // Open at the upper right; the arrowhead at the top points on, clockwise.
             QPainterPath arc;
             arc.arcMoveTo(ring, 90);
             arc.arcTo(ring, 90, 300);
             p.drawPath(arc);
             p.drawPath(arrowHead(QPointF(13.5, 4), 0, 4));
         }},
        {QStringLiteral("arrow.down.circle"),
         [](QPainter& p, const QPen& pen) {
             p.setPen(pen);
             p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
             p.drawLine(QPointF(12, 7), QPointF(12, 16.5));
             p.drawPath(arrowHead(QPointF(12, 16.5), 90, 4));
         }},
        {QStringLiteral("curlybraces"),
         [](QPainter& p, const QPen& pen) {
             p.setPen(pen);
             // The closing brace; the opening one is its mirror image.
             QPainterPath brace;
             brace.moveTo(14, 4);
             brace.cubicTo(15.5, 4, 16, 4.8, 16, 6.5);
             brace.lineTo(16, 9.5);
             brace.cubicTo(16, 11, 16.8, 12, 18.5, 12);
             brace.cubicTo(16.8, 12, 16, 13, 16, 14.5);
             brace.lineTo(16, 17.5);
             brace.cubicTo(16, 19.2, 15.5, 20, 14, 20);
             p.drawPath(brace);
             QTransform mirror;
             mirror.translate(24, 0);
             mirror.scale(-1, 1);
             p.drawPath(mirror.map(brace));
         }},
        {QStringLiteral("globe"),
         [](QPainter& p, const QPen& pen) {
             p.setPen(pen);
             p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
             p.drawEllipse(QPointF(12, 12), 4, 9.5);
             p.drawLine(QPointF(2.5, 12), QPointF(21.5, 12));
             QPainterPath latitudes;
             latitudes.moveTo(4.5, 7);
             latitudes.quadTo(12, 9, 19.5, 7);
             latitudes.moveTo(4.5, 17);
             latitudes.quadTo(12, 15, 19.5, 17);
             p.drawPath(latitudes);
         }},
        {QStringLiteral("record.circle"),
         [](QPainter& p, const QPen& pen) {
             p.setPen(pen);
             p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
             p.setPen(Qt::NoPen);
             p.setBrush(pen.color());
             p.drawEllipse(QPointF(12, 12), 4.5, 4.5);
         }},
        {QStringLiteral("eye.slash"),
         [](QPainter& p, const QPen& pen) {
             p.setPen(pen);
             QPainterPath eye;
             eye.moveTo(2.5, 12);
             eye.quadTo(12, 2, 21.5, 12);
             eye.quadTo(12, 22, 2.5, 12);
             p.drawPath(eye);
             p.drawEllipse(QPointF(12, 12), 3, 3);
             p.drawLine(QPointF(4, 3.5), QPointF(20, 20.5));
         }},
        {QStringLiteral("shield"),
         [](QPainter& p, const QPen& pen) {
             p.setPen(pen);
             p.drawPath(shieldPath());
         }},
        {QStringLiteral("shield.fill"),
         [](QPainter& p, const QPen& pen) {
             QPen edge = pen;
             edge.setJoinStyle(Qt::RoundJoin);
             p.setPen(edge);
             p.setBrush(pen.color());
             p.drawPath(shieldPath());
         }},
    };
    return table;
}

qreal strokeWidth(QFont::Weight weight) {
    if (weight >= QFont::Bold)
        return 2.6;
    if (weight >= QFont::DemiBold)
        return 2.3;
    if (weight >= QFont::Medium)
        return 2.0;
    return 1.7;
}

} // namespace

bool hasSymbol(const QString& name) {
    return drawings().count(name) > 0;
}

QPixmap symbolImage(const QString& name, qreal pointSize, QFont::Weight weight, const QColor& tint,
                    qreal devicePixelRatio) {
    const auto found = drawings().find(name);
    if (found == drawings().end())
        return {};
    const qreal side = std::ceil(pointSize * 1.3);
    const int pixels = int(std::ceil(side * devicePixelRatio));
    QPixmap pixmap(pixels, pixels);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(side / 24.0, side / 24.0);
    QPen pen(tint, strokeWidth(weight), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    found->second(painter, pen);
    return pixmap;
}

} // namespace ui
