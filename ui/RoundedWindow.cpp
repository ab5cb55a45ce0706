#include "ui/RoundedWindow.h"

#include "platform/Display.h"
#include "ui/DraggableView.h"
#include "ui/FocusMark.h"
#include "ui/Fonts.h"
#include "ui/LayerEffect.h"
#include "ui/Motion.h"
#include "ui/WindowOutline.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QVariantAnimation>

#include <algorithm>

namespace ui {
namespace {

// Menus (a text view's Copy and Select All) and tooltips of these windows in
// their own dark colours and the interface font rather than the desktop's
// stock ones.
QString popupStyleSheet() {
    const QString family = systemFontFamily();
    return QStringLiteral(R"(
QMenu { background: #161618; color: rgba(255, 255, 255, 217);
        border: 1px solid rgba(255, 255, 255, 26); border-radius: 6px; padding: 4px;
        font-family: "%1"; font-size: 13px; }
QMenu::item { padding: 4px 18px; border-radius: 4px; background: transparent; }
QMenu::item:selected { background: rgba(255, 107, 0, 140); color: white; }
QMenu::item:disabled { color: rgba(255, 255, 255, 77); }
QMenu::separator { height: 1px; background: rgba(255, 255, 255, 20); margin: 4px 6px; }
QToolTip { background: #161618; color: rgba(255, 255, 255, 217);
           border: 1px solid rgba(255, 255, 255, 26); padding: 3px;
           font-family: "%1"; font-size: 12px; }
)")
        .arg(family);
}

} // namespace

RoundedWindow::RoundedWindow(const Look& look, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(popupStyleSheet());
    outline_ = new WindowOutline(this, look.size, look.cornerRadius);
    content_ = new DraggableView(this, {}, LayerStyle{look.background, look.cornerRadius, 0.0, {}});
    content_->setGeometry(outline_->contentRect());
    LayerEffect& shape = layer(content_);
    shape.setCornerRadius(look.cornerRadius);
    shape.setBorder(look.borderColor, 1.0);
    new FocusMark(content_);
    // Ready for the entrance: transparent and slightly small until first shown.
    showEntranceStep(0.0);
    connect(outline_, &WindowOutline::compositedChanged, this, [this] {
        if (!isEntering())
            showEntranceStep(entranceDone_ ? 1.0 : 0.0);
    });

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(centredPosition(screen->availableGeometry(), outline_->contentRect()));
}

QPoint RoundedWindow::centredPosition(const QRect& available, const QRect& content) {
    const QPoint centred(available.x() + (available.width() - content.width()) / 2,
                         available.y() + (available.height() - content.height()) / 2);
    return QPoint(std::max(centred.x(), available.x()), std::max(centred.y(), available.y())) -
           content.topLeft();
}

QRect RoundedWindow::contentGeometry() const {
    return outline_->contentRect().translated(pos());
}

void RoundedWindow::makeKeyAndOrderFront() {
    show();
    // Display-less platforms have no stacking or focus to ask for.
    if (!platform::hasDisplay())
        return;
    raise();
    activateWindow();
}

bool RoundedWindow::isEntering() const {
    return entrance_ != nullptr;
}

void RoundedWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!entranceDone_) {
        entranceDone_ = true;
        animateEntrance();
    }
}

void RoundedWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setOpacity(layer(content_).opacity());
    outline_->paintShadow(painter);
}

// Step t of the entrance, from 0 (transparent, small) to 1 (as laid out).
// Without a compositor a fade would show as a fade from black: the window
// only grows, its cut following its outline.
void RoundedWindow::showEntranceStep(qreal t) {
    const qreal scale = kEntranceScale + (1.0 - kEntranceScale) * t;
    LayerEffect& shape = layer(content_);
    shape.setOpacity(outline_->isComposited() ? t : 1.0);
    shape.setScale(scale);
    outline_->setScale(scale);
    update(); // the shadow follows
}

void RoundedWindow::animateEntrance() {
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(kEntranceMs);
    animation->setEasingCurve(entranceCurve());
    QPointer<RoundedWindow> self(this);
    connect(animation, &QVariantAnimation::valueChanged, this, [self](const QVariant& value) {
        if (self)
            self->showEntranceStep(value.toReal());
    });
    connect(animation, &QVariantAnimation::finished, this, [self] {
        if (self)
            self->showEntranceStep(1.0);
    });
    entrance_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace ui
