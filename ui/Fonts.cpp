#include "ui/Fonts.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>

namespace ui {
namespace {

QFont sized(QFont font, qreal size, QFont::Weight weight) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    font.setPointSizeF(size * 72.0 / (dpi > 0 ? dpi : 96.0));
    font.setWeight(weight);
    return font;
}

} // namespace

QString systemFontFamily() {
    static const QString inter = QStringLiteral("Inter");
    return QFontDatabase::hasFamily(inter) ? inter : QGuiApplication::font().family();
}

QFont systemFont(qreal size, QFont::Weight weight) {
    QFont font = QGuiApplication::font();
    font.setFamilies({systemFontFamily()});
    return sized(font, size, weight);
}

QFont fittingFont(const QFont& font, const QString& text, qreal width) {
    const auto fits = [&](const QFont& candidate) {
        return QFontMetricsF(candidate).horizontalAdvance(text) <= width;
    };
    if (fits(font))
        return font;
    QFont narrowed = font;
    for (int stretch : {QFont::SemiCondensed, QFont::Condensed}) {
        narrowed.setStretch(stretch);
        if (fits(narrowed))
            return narrowed;
    }
    const qreal size = font.pointSizeF();
    for (qreal scale = 0.97; scale > 0.84; scale -= 0.03) {
        narrowed.setPointSizeF(size * scale);
        if (fits(narrowed))
            return narrowed;
    }
    return narrowed;
}

QFont monospacedFont(qreal size, QFont::Weight weight) {
    return sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), size, weight);
}

} // namespace ui
