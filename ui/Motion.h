// The agent's shared animation timings as cubic bezier curves: the entrance
// curve that starts fast and settles softly (notice panels and first-run
// windows) and the platform's default ease for short fades.
#pragma once

#include <QEasingCurve>

namespace ui {

// A cubic bezier timing curve from (0, 0) to (1, 1) with two control points.
inline QEasingCurve cubicCurve(QPointF first, QPointF second) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(first, second, QPointF(1.0, 1.0));
    return curve;
}

// Control points (0.16, 1.0) and (0.3, 1.0).
inline QEasingCurve entranceCurve() {
    return cubicCurve(QPointF(0.16, 1.0), QPointF(0.3, 1.0));
}

// Ease in and out, control points (0.25, 0.1) and (0.25, 1.0).
inline QEasingCurve defaultCurve() {
    return cubicCurve(QPointF(0.25, 0.1), QPointF(0.25, 1.0));
}

} // namespace ui
