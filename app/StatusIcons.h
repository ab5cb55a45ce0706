// The tray pictures: a filled shield while monitoring, drawn in the panel's
// own ink like a template image, and a half-filled orange shield while a
// capture application is detected. The shield itself is ui/TrayShield.
#pragma once

#include "ui/TrayShield.h"

#include <QColor>
#include <QIcon>
#include <QPalette>

namespace statusicons {

// The recording colour; it stays the same on light and dark panels.
inline constexpr QRgb kRecordingOrange = ui::kTrayRecordingOrange;

using Shape = ui::TrayShieldShape;

// Black on a light panel, white on a dark one, judged from the palette's window colour.
QColor templateInk(const QPalette& palette);

QPixmap render(Shape shape, const QColor& color, int size, qreal devicePixelRatio = 1.0);

QIcon idleIcon(const QColor& ink);
QIcon recordingIcon();

} // namespace statusicons
