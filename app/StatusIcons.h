// The tray pictures: a filled shield while monitoring, drawn in the panel's
// own ink like a template image, and a half-filled orange shield while a
// capture application is detected. The shield itself is ui/TrayShield.
#pragma once

#include "ui/TrayShield.h"

#include <QColor>
#include <QIcon>
#include <QPalette>

#include <optional>

namespace statusicons {

// The recording colour; it stays the same on light and dark panels.
inline constexpr QRgb kRecordingOrange = ui::kTrayRecordingOrange;
// How strongly the idle shield's edge shows.
inline constexpr qreal kEdgeOpacity = 0.55;

using Shape = ui::TrayShieldShape;

// The ink of the idle shield: the tray's own foreground colour when it names
// one; otherwise black on a light panel and white on a dark one, judged from
// the palette's window colour.
QColor templateInk(const QPalette& palette,
                   const std::optional<QColor>& trayForeground = std::nullopt);

// The idle shield's edge: the opposite of the ink, partly transparent, so the
// shield shows even on a panel of its own colour.
QColor edgeFor(const QColor& ink);

QPixmap render(Shape shape, const QColor& color, int size, qreal devicePixelRatio = 1.0,
               const QColor& edge = QColor());

QIcon idleIcon(const QColor& ink);
QIcon recordingIcon();

} // namespace statusicons
