// The agent's tray shield, drawn in code at any size: a filled shield while
// the agent monitors, and a half-filled outline while a capture application
// is detected. The tray icons and the first-run guide's tray pictures draw
// it from this one outline.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPixmap>
#include <QRectF>

class QPainter;

namespace ui {

// The recording colour of the tray shield; the same on light and dark panels.
inline constexpr QRgb kTrayRecordingOrange = 0xFFFF9500;

enum class TrayShieldShape { filledShield, halfFilledShield };

// The outline on a 24-unit square: a gently arched top, straight sides and a
// rounded point.
QPainterPath trayShieldPath();

// Draws the shield into target (a square) with painter. A valid edge colour
// rings the outline with a thin band of it, under the shield, so that the
// shield stands out on any background.
void paintTrayShield(QPainter& painter, TrayShieldShape shape, const QColor& color,
                     const QRectF& target, const QColor& edge = QColor());

// The shield alone on a transparent square of size points.
QPixmap renderTrayShield(TrayShieldShape shape, const QColor& color, int size,
                         qreal devicePixelRatio = 1.0, const QColor& edge = QColor());

} // namespace ui
