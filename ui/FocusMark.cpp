#include "ui/FocusMark.h"

#include "ui/Palette.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>

namespace ui {
namespace {

constexpr char kRadiusProperty[] = "focusMarkRadius";
constexpr char kInsetProperty[] = "focusMarkInset";

bool keyboard = false;

} // namespace

FocusMark::FocusMark(QWidget* view)
    : QWidget(view)
    , view_(view) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
    connect(qApp, &QApplication::focusChanged, this, &FocusMark::follow);
    qApp->installEventFilter(this);
}

void FocusMark::setShape(QWidget* control, qreal cornerRadius, qreal inset) {
    control->setProperty(kRadiusProperty, cornerRadius);
    control->setProperty(kInsetProperty, inset);
}

bool FocusMark::keyboardInUse() {
    return keyboard;
}

void FocusMark::setKeyboardInUse(bool inUse) {
    keyboard = inUse;
}

bool FocusMark::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (watched->isWidgetType()) {
            keyboard = event->type() == QEvent::KeyPress;
            follow();
        }
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        // The control, or a view it lies in, moved, came or went.
        if (target_ && watched->isWidgetType() &&
            (watched == target_ || static_cast<QWidget*>(watched)->isAncestorOf(target_)))
            follow();
        break;
    case QEvent::ChildAdded:
        // Views added later lie above the mark; it stays on top.
        if (watched == view_ && isVisible())
            raise();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void FocusMark::follow() {
    QWidget* focus = QApplication::focusWidget();
    if (!keyboard || !focus || focus == this || !view_->isAncestorOf(focus) ||
        !focus->isVisible()) {
        target_ = nullptr;
        if (isVisible())
            hide();
        return;
    }
    const qreal inset = focus->property(kInsetProperty).toReal();
    const QRectF around = QRectF(QRect(focus->mapTo(view_, QPoint(0, 0)), focus->size()))
                              .adjusted(inset, inset, -inset, -inset);
    const qreal reach = kGap + kLineWidth;
    const QRect bounds = around.adjusted(-reach, -reach, reach, reach).toAlignedRect();
    const qreal radius = focus->property(kRadiusProperty).toReal();
    const QRectF marked = around.translated(-bounds.topLeft());
    if (target_ == focus && geometry() == bounds && marked_ == marked && radius_ == radius &&
        isVisible())
        return;
    target_ = focus;
    marked_ = marked;
    radius_ = radius;
    setGeometry(bounds);
    raise();
    show();
    update();
}

void FocusMark::paintEvent(QPaintEvent*) {
    if (!target_)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal middle = kGap + kLineWidth / 2;
    const QRectF ring = marked_.adjusted(-middle, -middle, middle, middle);
    const qreal radius = radius_ > 0.0 ? radius_ + middle : 0.0;
    painter.setPen(QPen(kOrangeLight(), kLineWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(ring, radius, radius);
}

} // namespace ui
