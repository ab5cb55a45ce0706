#include "ui/RoundedWindow.h"

#include "platform/Display.h"
#include "ui/DraggableView.h"
#include "ui/LayerEffect.h"
#include "ui/Motion.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVariantAnimation>

namespace ui {

RoundedWindow::RoundedWindow(const Look& look, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(look.size);
    content_ = new DraggableView(this, QRectF(QPointF(0, 0), QSizeF(look.size)),
                                 LayerStyle{look.background, look.cornerRadius, 0.0, {}});
    LayerEffect& shape = layer(content_);
    shape.setCornerRadius(look.cornerRadius);
    shape.setBorder(look.borderColor, 1.0);
    // Ready for the entrance: transparent and slightly small until first shown.
    shape.setOpacity(0.0);
    shape.setScale(kEntranceScale);

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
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

void RoundedWindow::animateEntrance() {
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(kEntranceMs);
    animation->setEasingCurve(entranceCurve());
    QPointer<DraggableView> content(content_);
    connect(animation, &QVariantAnimation::valueChanged, this, [content](const QVariant& value) {
        if (!content)
            return;
        const qreal t = value.toReal();
        LayerEffect& shape = layer(content);
        shape.setOpacity(t);
        shape.setScale(kEntranceScale + (1.0 - kEntranceScale) * t);
    });
    connect(animation, &QVariantAnimation::finished, this, [content] {
        if (!content)
            return;
        layer(content).setOpacity(1.0);
        layer(content).setScale(1.0);
    });
    entrance_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace ui
