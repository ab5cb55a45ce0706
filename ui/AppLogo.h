// The agent's logo, drawn from our own vector picture: an orange shield with
// a closed eye on a dark tile. Used wherever the application icon is shown.
#pragma once

#include <QByteArray>
#include <QIcon>
#include <QPixmap>

namespace ui {

// The logo as SVG text.
QByteArray appLogoSvg();

// The logo rendered at size × size points for the given device pixel ratio.
QPixmap appLogoPixmap(int size, qreal devicePixelRatio = 1.0);

// The application's window icon when one is set, else the logo.
QIcon applicationIcon();

} // namespace ui
