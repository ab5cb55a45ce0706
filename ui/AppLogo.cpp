/*
 * Holds the application logo as SVG text, rasterises it with QSvgRenderer into pixmaps of a
 * requested size and pixel ratio, and builds an icon from several of those pixmaps when the
 * application has no window icon of its own.
 */
#include "ui/AppLogo.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>

namespace ui {

// The raw string literal keeps the SVG verbatim; its 64 × 64 viewBox is scaled to whatever
// rectangle the renderer is given.
QByteArray appLogoSvg() {
    return QByteArrayLiteral(R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">
  <defs>
    <linearGradient id="tile" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#232327"/>
      <stop offset="1" stop-color="#0A0A0B"/>
    </linearGradient>
    <linearGradient id="shield" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="#FF9F43"/>
      <stop offset="1" stop-color="#FF6B00"/>
    </linearGradient>
  </defs>
  <rect width="64" height="64" rx="14" fill="url(#tile)"/>
  <path d="M32 9 L51 15.5 V30 C51 42.5 43 50.5 32 56 C21 50.5 13 42.5 13 30 V15.5 Z"
        fill="url(#shield)"/>
  <g fill="none" stroke="#FFFFFF" stroke-width="3.2" stroke-linecap="round">
    <path d="M20.5 28 Q32 39 43.5 28"/>
    <path d="M24.5 33.5 L22 37.5"/>
    <path d="M32 35.5 V40.5"/>
    <path d="M39.5 33.5 L42 37.5"/>
  </g>
</svg>
)svg");
}

// The pixmap is allocated in device pixels and tagged with the ratio, so size 32 at ratio 2 gives
// 64 × 64 pixels laid out as 32 points; the transparent fill keeps everything outside the drawn
// shapes clear.
QPixmap appLogoPixmap(int size, qreal devicePixelRatio) {
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(appLogoSvg());
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, size, size));
    return pixmap;
}

// A window icon already set on the application wins; otherwise five sizes from 16 to 256 at ratio
// 1 let QIcon pick the nearest one for each use.
QIcon applicationIcon() {
    const QIcon window = QGuiApplication::windowIcon();
    if (!window.isNull())
        return window;
    QIcon icon;
    for (int size : {16, 32, 64, 128, 256})
        icon.addPixmap(appLogoPixmap(size));
    return icon;
}

} // namespace ui
