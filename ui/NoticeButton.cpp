#include "ui/NoticeButton.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace ui {

NoticeButton::NoticeButton(const QString& title, QWidget* parent)
    : QWidget(parent)
    , title_(title) {
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(title);
}

void NoticeButton::setFill(const QBrush& fill) {
    fill_ = fill;
    update();
}

void NoticeButton::setTitleFont(const QFont& font) {
    setFont(font);
    update();
}

void NoticeButton::setTitleColor(const QColor& color) {
    titleColor_ = color;
    update();
}

void NoticeButton::setCornerRadius(qreal radius) {
    cornerRadius_ = radius;
    update();
}

void NoticeButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
    painter.fillPath(shape, fill_);
    painter.setPen(titleColor_);
    painter.drawText(rect(), Qt::AlignCenter, title_);
}

void NoticeButton::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void NoticeButton::mouseReleaseEvent(QMouseEvent* event) {
    const bool wasPressed = std::exchange(pressed_, false);
    event->accept();
    if (wasPressed && event->button() == Qt::LeftButton &&
        rect().contains(event->position().toPoint()))
        emit clicked();
}

} // namespace ui
