#include "ui/HoverButton.h"

#include "ui/FocusMark.h"
#include "ui/Fonts.h"
#include "ui/Motion.h"
#include "ui/Palette.h"
#include "ui/PlainButton.h"
#include "ui/Spinner.h"
#include "ui/Symbols.h"
#include "ui/Views.h"

#include <QEnterEvent>
#include <QLabel>
#include <QPainter>
#include <QVariantAnimation>

namespace ui {
namespace {
constexpr int kHoverMs = 150;
constexpr qreal kCornerRadius = 8.0;
} // namespace

HoverButton::HoverButton(QWidget* parent, const QRectF& frame, bool installed, QObject* target,
                         Action action, int tag)
    : QWidget(parent)
    , tag_(tag) {
    placeOrResize(this, parent, frame);
    const qreal w = frame.width();
    const qreal h = frame.height();

    const QColor tint = installed ? kEmerald() : white(0.9);
    if (installed)
        setLook(withAlpha(kEmerald(), 0.1), withAlpha(kEmerald(), 0.18),
                withAlpha(kEmerald(), 0.25));
    else
        setLook(white(0.08), white(0.14), white(0.1));

    spinner_ = new Spinner(this);
    place(spinner_, this, QRectF(12, (h - 16) / 2, 16, 16));
    spinner_->hide();

    iconView_ = new ImageView(this, QRectF(12, (h - 14) / 2, 14, 14));

    label_ = makeLabel(this, QRectF(32, (h - 16) / 2, w - 40, 16), QString(),
                       systemFont(12, QFont::DemiBold), tint);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    clickBtn_ = new PlainButton(this, QRectF(0, 0, w, h));
    clickBtn_->setProperty("tag", tag);
    FocusMark::setShape(clickBtn_, kCornerRadius);
    if (target && action) {
        PlainButton* sender = clickBtn_;
        connect(clickBtn_, &PlainButton::clicked, target, [action, sender] { action(sender); });
    }

    setLabel(installed ? QStringLiteral("Reinstall") : QStringLiteral("Install"), tint);
    setIcon(installed ? QStringLiteral("arrow.clockwise") : QStringLiteral("arrow.down.circle"),
            tint);
}

HoverButton* HoverButton::owning(const QObject* sender) {
    if (!qobject_cast<const PlainButton*>(sender))
        return nullptr;
    return qobject_cast<HoverButton*>(sender->parent());
}

QString HoverButton::labelText() const {
    return label_->text();
}

bool HoverButton::isSpinning() const {
    return spinner_->isVisible() && spinner_->isAnimating();
}

void HoverButton::showInstalling() {
    isBusy_ = true;
    clickBtn_->setEnabled(false);
    spinner_->show();
    spinner_->startAnimation();
    iconView_->hide();
    iconName_.clear();
    setLabel(QStringLiteral("Installing..."), white(0.9));
    setLook(white(0.06), white(0.06), white(0.12));
}

void HoverButton::showInstalled() {
    isBusy_ = false;
    clickBtn_->setEnabled(false);
    spinner_->stopAnimation();
    spinner_->hide();
    setIcon(QStringLiteral("checkmark.circle.fill"), kEmerald());
    setLabel(QStringLiteral("Installed"), kEmerald());
    setLook(withAlpha(kEmerald(), 0.12), withAlpha(kEmerald(), 0.12), withAlpha(kEmerald(), 0.3));
}

void HoverButton::showFailed() {
    isBusy_ = false;
    clickBtn_->setEnabled(true);
    spinner_->stopAnimation();
    spinner_->hide();
    const QColor red = kFailureRed();
    setIcon(QStringLiteral("arrow.clockwise"), red);
    setLabel(QStringLiteral("Retry"), red);
    setLook(withAlpha(red, 0.1), withAlpha(red, 0.18), withAlpha(red, 0.25));
}

void HoverButton::setLook(const QColor& normal, const QColor& hover, const QColor& border) {
    if (hoverAnimation_)
        hoverAnimation_->stop();
    normalBg_ = normal;
    hoverBg_ = hover;
    background_ = normal;
    borderColor_ = border;
    update();
}

void HoverButton::setLabel(const QString& text, const QColor& color) {
    label_->setText(text);
    label_->setFont(fittingFont(systemFont(12, QFont::DemiBold), text, label_->width()));
    labelColor_ = color;
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, color);
    label_->setPalette(palette);
}

void HoverButton::setIcon(const QString& name, const QColor& tint) {
    const QPixmap image = symbolImage(name, 12, QFont::DemiBold, tint);
    iconName_ = image.isNull() ? QString() : name;
    iconView_->setPixmap(image);
    iconView_->show();
}

void HoverButton::animateBackground(const QColor& to) {
    if (hoverAnimation_)
        hoverAnimation_->stop();
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(background_);
    animation->setEndValue(to);
    animation->setDuration(kHoverMs);
    animation->setEasingCurve(defaultCurve());
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        background_ = value.value<QColor>();
        update();
    });
    hoverAnimation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void HoverButton::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    if (!isBusy_)
        animateBackground(hoverBg_);
}

void HoverButton::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (!isBusy_)
        animateBackground(normalBg_);
}

void HoverButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintLayer(painter, rect(), LayerStyle{background_, kCornerRadius, 1.0, borderColor_});
}

} // namespace ui
