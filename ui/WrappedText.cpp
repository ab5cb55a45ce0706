#include "ui/WrappedText.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

namespace ui {

WrappedText::WrappedText(const QString& text, QWidget* parent)
    : QWidget(parent)
    , text_(text) {
    setAccessibleName(text);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void WrappedText::setMaximumLines(int lines) {
    maximumLines_ = lines;
    update();
}

void WrappedText::setMinimumPixelSize(int pixelSize) {
    minimumPixelSize_ = pixelSize;
    update();
}

void WrappedText::setColor(const QColor& color) {
    color_ = color;
    update();
}

void WrappedText::setLineSpacing(qreal extra) {
    lineSpacing_ = extra;
    update();
}

QStringList WrappedText::layoutLines(const QFont& font, bool* fits) const {
    QString text = text_;
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);

    QStringList lines;
    *fits = true;
    const qreal width = this->width();
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        const int end = line.textStart() + line.textLength();
        if (maximumLines_ > 0 && lines.size() == maximumLines_ - 1 &&
            !text.mid(end).trimmed().isEmpty()) {
            // The last allowed line takes everything left, elided to fit.
            QString rest = text.mid(line.textStart());
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            lines << QFontMetricsF(font).elidedText(rest.simplified(), Qt::ElideRight, width);
            *fits = false;
            break;
        }
        lines
            << text.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator).trimmed();
    }
    layout.endLayout();
    return lines;
}

QFont WrappedText::fittedFont() const {
    QFont candidate = font();
    bool fits = false;
    layoutLines(candidate, &fits);
    if (fits || minimumPixelSize_ <= 0)
        return candidate;
    for (int size = QFontInfo(candidate).pixelSize() - 1; size >= minimumPixelSize_; --size) {
        candidate.setPixelSize(size);
        layoutLines(candidate, &fits);
        if (fits)
            return candidate;
    }
    return font(); // too long even at the smallest size: cut at the full size
}

QStringList WrappedText::visibleLines() const {
    bool fits = false;
    return layoutLines(fittedFont(), &fits);
}

void WrappedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(color_);
    const QFont font = fittedFont();
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    bool fits = false;
    qreal y = 0;
    for (const QString& line : layoutLines(font, &fits)) {
        painter.drawText(QRectF(0, y, width(), metrics.height()), Qt::AlignLeft | Qt::AlignTop,
                         line);
        y += metrics.lineSpacing() + lineSpacing_;
    }
}

} // namespace ui
