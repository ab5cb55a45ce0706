#include "app/StatusIcons.h"

namespace statusicons {
namespace {

// Sizes a panel asks for, from the smallest trays to high-density ones.
constexpr int kSizes[] = {16, 20, 22, 24, 32, 40, 44, 48, 64, 88, 96, 128};

bool isDark(const QColor& color) {
    return color.lightness() < 128;
}

QIcon iconOf(Shape shape, const QColor& color, const QColor& edge = QColor()) {
    QIcon icon;
    for (const int size : kSizes)
        icon.addPixmap(render(shape, color, size, 1.0, edge));
    return icon;
}

} // namespace

QColor templateInk(const QPalette& palette, const std::optional<QColor>& trayForeground) {
    if (trayForeground && trayForeground->isValid())
        return trayForeground->toRgb();
    return isDark(palette.color(QPalette::Window)) ? QColor(Qt::white) : QColor(Qt::black);
}

QColor edgeFor(const QColor& ink) {
    QColor edge = isDark(ink) ? QColor(Qt::white) : QColor(Qt::black);
    edge.setAlphaF(float(kEdgeOpacity));
    return edge;
}

QPixmap render(Shape shape, const QColor& color, int size, qreal devicePixelRatio,
               const QColor& edge) {
    return ui::renderTrayShield(shape, color, size, devicePixelRatio, edge);
}

QIcon idleIcon(const QColor& ink) {
    return iconOf(Shape::filledShield, ink, edgeFor(ink));
}

QIcon recordingIcon() {
    return iconOf(Shape::halfFilledShield, QColor::fromRgba(kRecordingOrange));
}

} // namespace statusicons
