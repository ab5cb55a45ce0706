#include "ui/PlainButton.h"

#include "ui/FocusMark.h"
#include "ui/Fonts.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QToolTip>

namespace ui {
namespace {

// The text broken into lines of at most width in font: at spaces, or inside
// a word (a long path) that is wider on its own. Its own line breaks stay.
QString wrapped(const QString& text, const QFont& font, qreal width) {
    QStringList lines;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        const qsizetype before = lines.size();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            QString part = paragraph.mid(line.textStart(), line.textLength());
            while (!part.isEmpty() && part.back().isSpace())
                part.chop(1);
            lines << part;
        }
        layout.endLayout();
        if (lines.size() == before)
            lines << QString();
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

PlainButton::PlainButton(QWidget* parent, const QRectF& frame)
    : QAbstractButton(parent) {
    setFocusPolicy(Qt::TabFocus);
    if (parent && !frame.isNull())
        place(this, parent, frame);
}

void PlainButton::setTitle(const QString& title, const QFont& font, const QColor& color) {
    setText(title);
    setFont(font);
    titleColor_ = color;
    update();
}

void PlainButton::setImage(const QPixmap& image) {
    image_ = image;
    update();
}

void PlainButton::setLayerStyle(const LayerStyle& style) {
    style_ = style;
    FocusMark::setShape(this, style.cornerRadius);
    update();
}

void PlainButton::setGradient(const QColor& left, const QColor& right) {
    gradient_ = std::make_pair(left, right);
    update();
}

// Qt shows a plain-text tooltip on one line as wide as the text, up to the
// screen's width: a failure's reason would run across the screen.
bool PlainButton::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip || toolTip().isEmpty())
        return QAbstractButton::event(event);
    // The first-run windows' tooltips are in the interface font at 12 points.
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(),
                       wrapped(toolTip(), systemFont(12), kToolTipWidth), this, QRect(),
                       toolTipDuration());
    return true;
}

// Space is the button's own; Return and Enter press it too, once per stroke.
void PlainButton::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        event->accept();
        if (!event->isAutoRepeat())
            click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void PlainButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (gradient_) {
        QLinearGradient fill(QPointF(0, height() / 2.0), QPointF(width(), height() / 2.0));
        fill.setColorAt(0.0, gradient_->first);
        fill.setColorAt(1.0, gradient_->second);
        QPainterPath shape;
        shape.addRoundedRect(rect(), style_.cornerRadius, style_.cornerRadius);
        painter.fillPath(shape, fill);
    }
    paintLayer(painter, rect(), style_);
    if (!image_.isNull()) {
        const QSizeF size = image_.deviceIndependentSize();
        const QPointF origin(rect().center().x() + 0.5 - size.width() / 2,
                             rect().center().y() + 0.5 - size.height() / 2);
        painter.drawPixmap(origin, image_);
    } else if (!text().isEmpty()) {
        painter.setPen(titleColor_);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    }
}

} // namespace ui
