#include "ui/Palette.h"

#include <QString>

#include <limits>

namespace ui {
namespace {

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Reads a hexadecimal number the way a text scanner does: whitespace first,
// an optional 0x, then digits; the value sticks at the maximum on overflow.
quint64 scanHex(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    if (text.mid(i, 2).compare(u"0x", Qt::CaseInsensitive) == 0 && i + 2 < text.size() &&
        hexDigit(text.at(i + 2)) >= 0)
        i += 2;
    quint64 value = 0;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        const int digit = hexDigit(text.at(i));
        if (digit < 0)
            break;
        if (value > (std::numeric_limits<quint64>::max() >> 4))
            overflow = true;
        value = (value << 4) | quint64(digit);
    }
    return overflow ? std::numeric_limits<quint64>::max() : value;
}

} // namespace

QColor colorFromHex(QStringView text) {
    QString digits = text.trimmed().toString();
    digits.remove(u'#');
    const quint64 value = scanHex(digits);
    return QColor(int((value >> 16) & 0xFF), int((value >> 8) & 0xFF), int(value & 0xFF));
}

const QColor& kBgColor() {
    static const QColor color = colorFromHex(u"#0A0A0B");
    return color;
}
const QColor& kOrange() {
    static const QColor color = colorFromHex(u"#FF6B00");
    return color;
}
const QColor& kOrangeLight() {
    static const QColor color = colorFromHex(u"#FF9F43");
    return color;
}
const QColor& kEmerald() {
    static const QColor color = colorFromHex(u"#34D399");
    return color;
}
const QColor& kCodePurple() {
    static const QColor color = colorFromHex(u"#C678DD");
    return color;
}
const QColor& kCodeRed() {
    static const QColor color = colorFromHex(u"#E06C75");
    return color;
}
const QColor& kCodeGreen() {
    static const QColor color = colorFromHex(u"#98C379");
    return color;
}
const QColor& kCodeBlue() {
    static const QColor color = colorFromHex(u"#61AFEF");
    return color;
}
const std::array<QColor, 2>& kOrangeGradient() {
    static const std::array<QColor, 2> colors{colorFromHex(u"#FF6B00"), colorFromHex(u"#FF9F43")};
    return colors;
}
const QColor& kFailureRed() {
    static const QColor color = colorFromHex(u"#EF4444");
    return color;
}

QColor withAlpha(const QColor& color, qreal alpha) {
    QColor result = color;
    result.setAlphaF(float(alpha));
    return result;
}

QColor white(qreal alpha) {
    return withAlpha(Qt::white, alpha);
}

} // namespace ui
