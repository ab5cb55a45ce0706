#include "app/StatusIcons.h"

namespace statusicons {
namespace {

// Sizes a panel asks for, from the smallest trays to high-density ones.
constexpr int kSizes[] = {16, 20, 22, 24, 32, 40, 44, 48, 64, 88, 96, 128};

} // namespace

QColor templateInk(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128 ? QColor(Qt::white)
                                                             : QColor(Qt::black);
}

QPixmap render(Shape shape, const QColor& color, int size, qreal devicePixelRatio) {
    return ui::renderTrayShield(shape, color, size, devicePixelRatio);
}

namespace {
QIcon iconOf(Shape shape, const QColor& color) {
    QIcon icon;
    for (const int size : kSizes)
        icon.addPixmap(render(shape, color, size));
    return icon;
}
} // namespace

QIcon idleIcon(const QColor& ink) {
    return iconOf(Shape::filledShield, ink);
}

QIcon recordingIcon() {
    return iconOf(Shape::halfFilledShield, QColor::fromRgba(kRecordingOrange));
}

} // namespace statusicons
