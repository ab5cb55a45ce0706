// Fonts sized in layout points. Layouts give text sizes in the same points as
// frames, so a font is sized to that many device-independent pixels whatever
// the desktop's font DPI; fractional sizes are kept.
#pragma once

#include <QFont>

namespace ui {

// The desktop's user-interface font at the given size and weight.
QFont systemFont(qreal size, QFont::Weight weight = QFont::Normal);
// The desktop's fixed-pitch font at the given size and weight.
QFont monospacedFont(qreal size, QFont::Weight weight = QFont::Normal);

// The font narrowed until text fits in width: a condensed face first, then
// smaller sizes down to 85 %. Layouts are measured for a narrow system font;
// wider desktop fonts would otherwise cut short labels off.
QFont fittingFont(const QFont& font, const QString& text, qreal width);

} // namespace ui
