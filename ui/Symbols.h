// The small line icons the windows use, drawn by the agent itself and looked
// up by name ("xmark", "checkmark.circle.fill", "arrow.clockwise", ...). A name
// that is not in the set gives a null picture, so its place stays empty.
#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

namespace ui {

// True when the set has a drawing of that name.
bool hasSymbol(const QString& name);

// The symbol drawn in tint, sized for text of pointSize points at the given
// weight, on a square about 1.3 × pointSize points wide.
QPixmap symbolImage(const QString& name, qreal pointSize, QFont::Weight weight, const QColor& tint,
                    qreal devicePixelRatio = 2.0);

} // namespace ui
