// Pieces the onboarding pages share: the orange glow behind a page, the small
// spaced-out section label at the top left, and the application-icon tile of
// the animated diagrams. Frames are measured from the parent's bottom-left
// corner, y upwards.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QLabel;
class QWidget;

namespace onboarding {

// Where every page but the welcome page puts its section label.
inline constexpr qreal kSectionLabelX = 32;
inline constexpr qreal kSectionLabelY = 414;

// A soft radial orange glow filling (x, y, w, h), drawn at the given opacity.
// Pages add it first, so it lies under their other views. It takes no clicks.
QWidget* addGlowOrb(QWidget* view, qreal x, qreal y, qreal w, qreal h, qreal opacity);

// A short capitalised label ("HOW IT WORKS") in the light orange, 12 pt medium,
// letters spaced 2.4 apart, at (x, y, 200, 18).
QLabel* addSectionLabel(QWidget* view, const QString& text, qreal x, qreal y);

// The product logo drawn at size: the picture "veilstone-logo.svg" of the
// resource bundle, or the application's icon when it is missing or unreadable.
QPixmap productLogo(const QSizeF& size);

// An application tile for the diagrams, added to parent at frame: a 44 × 44
// icon at the top centre with the caption under it. The icon is the first
// that works of: the picture svgName.svg (resource bundle, then the program's
// folders), the installed application's own icon (bundleId), the symbol
// fallbackSymbol tinted labelColor on a tinted rounded square. The caption is
// 10 pt wider than the frame on each side, so the tile widget reaches 10 pt
// past the frame on the left and right; the caller fades or moves the widget.
QWidget* makeAnimAppIcon(QWidget* parent, const QString& bundleId, const QString& fallbackSymbol,
                         const QString& label, const QColor& labelColor, const QRectF& frame,
                         const QString& svgName = {});

} // namespace onboarding
