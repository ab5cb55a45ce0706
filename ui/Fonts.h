// Fonts sized in layout points. Layouts give text sizes in the same points as
// frames, so a font is sized to that many device-independent pixels whatever
// the desktop's font DPI; fractional sizes are kept.
#pragma once

#include <QFont>

namespace ui {

// The user-interface font at the given size and weight: Inter where it is
// installed (it has every weight the layouts ask for, from regular through
// medium and semibold to black), otherwise the desktop's own.
QFont systemFont(qreal size, QFont::Weight weight = QFont::Normal);
// The family systemFont() draws with.
QString systemFontFamily();
// The desktop's fixed-pitch font at the given size and weight.
QFont monospacedFont(qreal size, QFont::Weight weight = QFont::Normal);

// The font narrowed until text fits in width: a condensed face first, then
// smaller sizes down to 85 %. Layouts are measured for a narrow system font;
// wider desktop fonts would otherwise cut short labels off.
QFont fittingFont(const QFont& font, const QString& text, qreal width);

} // namespace ui
