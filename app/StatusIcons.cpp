#include "app/StatusIcons.h"

#include <QIconEngine>
#include <QPainter>

#include <algorithm>
#include <map>

namespace statusicons {
namespace {

// Sizes a panel asks for, from the smallest trays to high-density ones.
constexpr int kSizes[] = {16, 20, 22, 24, 32, 40, 44, 48, 64, 88, 96, 128};

bool isDark(const QColor& color) {
    return color.lightness() < 128;
}

// Draws the shield at the size it is asked for, when it is asked: a tray
// that shows one size costs one picture, and without a tray none is drawn
// (the agent's start and each change of state used to draw every size).
class ShieldEngine final : public QIconEngine {
public:
    ShieldEngine(Shape shape, const QColor& color, const QColor& edge)
        : shape_(shape)
        , color_(color)
        , edge_(edge) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        const int side = std::min(rect.width(), rect.height());
        painter->drawPixmap(QRect(rect.topLeft(), QSize(side, side)), picture(side));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        return picture(std::min(size.width(), size.height()));
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (const int size : kSizes)
            sizes << QSize(size, size);
        return sizes;
    }

    QIconEngine* clone() const override { return new ShieldEngine(shape_, color_, edge_); }
    QString key() const override { return QStringLiteral("VeilstoneShield"); }

private:
    QPixmap picture(int side) {
        if (side <= 0)
            return {};
        QPixmap& drawn = drawn_[side];
        if (drawn.isNull())
            drawn = render(shape_, color_, side, 1.0, edge_);
        return drawn;
    }

    Shape shape_;
    QColor color_;
    QColor edge_;
    std::map<int, QPixmap> drawn_;
};

QIcon iconOf(Shape shape, const QColor& color, const QColor& edge = QColor()) {
    return QIcon(new ShieldEngine(shape, color, edge));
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
