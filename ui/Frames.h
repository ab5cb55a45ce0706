// Layouts are drawn up with the origin at the bottom-left corner of the parent
// and y growing upwards; Qt places children from the top-left corner. These
// helpers turn one into the other.
#pragma once

#include <QRect>
#include <QRectF>

#include <cmath>

namespace ui {

// A frame (x, y, width, height) measured from the parent's bottom-left corner,
// as a Qt rectangle measured from the parent's top-left corner.
constexpr QRectF frameFromBottomLeft(qreal x, qreal y, qreal width, qreal height,
                                     qreal parentHeight) {
    return QRectF(x, parentHeight - y - height, width, height);
}

// The same on whole points; fractional edges are rounded to the nearest point.
inline QRect frameFromBottomLeftRounded(qreal x, qreal y, qreal width, qreal height,
                                        qreal parentHeight) {
    return frameFromBottomLeft(x, y, width, height, parentHeight).toRect();
}

} // namespace ui
