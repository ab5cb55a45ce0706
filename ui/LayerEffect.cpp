#include "ui/LayerEffect.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ui {
namespace {

const char* const kAlphaAnimationName = "ui.alphaAnimation";

// One box blur pass along rows (horizontal) or columns, radius r pixels.
void boxBlur(QImage& image, int r, bool horizontal) {
    if (r <= 0)
        return;
    const int w = image.width();
    const int h = image.height();
    const int lines = horizontal ? h : w;
    const int length = horizontal ? w : h;
    std::vector<quint32> line(size_t(length), 0);
    const int window = 2 * r + 1;
    for (int l = 0; l < lines; ++l) {
        auto at = [&](int i) -> quint32& {
            return horizontal ? reinterpret_cast<quint32*>(image.scanLine(l))[i]
                              : reinterpret_cast<quint32*>(image.scanLine(i))[l];
        };
        for (int i = 0; i < length; ++i)
            line[size_t(i)] = at(i);
        int sum[4] = {0, 0, 0, 0};
        auto add = [&](int i, int sign) {
            if (i < 0 || i >= length)
                return;
            const quint32 p = line[size_t(i)];
            for (int c = 0; c < 4; ++c)
                sum[c] += sign * int((p >> (8 * c)) & 0xFF);
        };
        for (int i = -r; i <= r; ++i)
            add(i, 1);
        for (int i = 0; i < length; ++i) {
            quint32 p = 0;
            for (int c = 0; c < 4; ++c)
                p |= quint32((sum[c] + window / 2) / window) << (8 * c);
            at(i) = p;
            add(i + r + 1, 1);
            add(i - r, -1);
        }
    }
}

// True when a widget above this effect's own draws through an effect too.
// Such an ancestor paints its children into a picture of its own, and a
// child effect that hands its drawing straight through then lands at the
// wrong place; drawing through our own picture of the widget stays put.
bool isInsideAnotherEffect(const QObject* effect) {
    const auto* view = qobject_cast<const QWidget*>(effect->parent());
    for (const QWidget* above = view ? view->parentWidget() : nullptr; above;
         above = above->parentWidget()) {
        if (above->graphicsEffect() && above->graphicsEffect()->isEnabled())
            return true;
    }
    return false;
}

QPainterPath roundedRect(const QRectF& rect, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

} // namespace

void gaussianBlur(QImage& image, qreal sigma) {
    if (sigma <= 0.0 || image.isNull())
        return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Three box passes of this width approach a gaussian of the given deviation.
    const int radius =
        std::max(1, int(std::lround((std::sqrt(4.0 * sigma * sigma + 1.0) - 1.0) / 2.0)));
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(image, radius, true);
        boxBlur(image, radius, false);
    }
}

LayerEffect::LayerEffect(QObject* parent)
    : QGraphicsEffect(parent) {
}

void LayerEffect::setOpacity(qreal opacity) {
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (qFuzzyCompare(opacity_, opacity))
        return;
    opacity_ = opacity;
    update();
}

void LayerEffect::setScale(qreal scale) {
    if (qFuzzyCompare(scale_, scale))
        return;
    scale_ = scale;
    update();
}

void LayerEffect::setCornerRadius(qreal radius) {
    cornerRadius_ = std::max(0.0, radius);
    dropComposed();
    update();
}

void LayerEffect::setBorder(const QColor& color, qreal width) {
    borderColor_ = color;
    borderWidth_ = std::max(0.0, width);
    dropComposed();
    update();
}

void LayerEffect::setShadow(const QColor& color, qreal radius, QPointF offset) {
    shadowColor_ = color;
    shadowRadius_ = std::max(0.0, radius);
    shadowOffset_ = offset;
    dropComposed();
    updateBoundingRect();
    update();
}

void LayerEffect::setShadowPath(const QPainterPath& path) {
    shadowPath_ = path;
    dropComposed();
    update();
}

void LayerEffect::setBlurRadius(qreal radius) {
    radius = std::max(0.0, radius);
    if (qFuzzyCompare(blurRadius_ + 1.0, radius + 1.0))
        return;
    blurRadius_ = radius;
    dropComposed();
    updateBoundingRect();
    update();
}

qreal LayerEffect::margin() const {
    qreal m = 3.0 * blurRadius_;
    if (hasShadow())
        m = std::max(m, 3.0 * shadowRadius_ +
                            std::max(std::abs(shadowOffset_.x()), std::abs(shadowOffset_.y())));
    return std::ceil(m);
}

QRectF LayerEffect::boundingRectFor(const QRectF& rect) const {
    const qreal m = margin();
    return rect.adjusted(-m, -m, m, m);
}

bool LayerEffect::isPassThrough() const {
    return qFuzzyCompare(scale_, 1.0) && cornerRadius_ <= 0.0 && borderWidth_ <= 0.0 &&
           !hasShadow() && blurRadius_ <= 0.0;
}

void LayerEffect::draw(QPainter* painter) {
    if (opacity_ <= 0.0)
        return;
    if (isPassThrough()) {
        dropComposed(); // nothing to keep while the drawing passes through
        const qreal saved = painter->opacity();
        painter->setOpacity(saved * opacity_);
        if (isInsideAnotherEffect(this)) {
            QPoint offset;
            const QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &offset, NoPad);
            painter->drawPixmap(offset, source);
        } else {
            drawSource(painter);
        }
        painter->setOpacity(saved);
        return;
    }

    QPoint offset;
    const PixmapPadMode pad = margin() > 0 ? PadToEffectiveBoundingRect : NoPad;
    const QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &offset, pad);
    if (source.isNull())
        return;
    const QRectF bounds = sourceBoundingRect(Qt::LogicalCoordinates);
    compose(source.toImage(), offset, bounds);

    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setOpacity(painter->opacity() * opacity_);
    if (!qFuzzyCompare(scale_, 1.0)) {
        const QPointF centre = bounds.center();
        painter->translate(centre);
        painter->scale(scale_, scale_);
        painter->translate(-centre);
    }
    if (!composedShadow_.isNull())
        painter->drawImage(QPointF(offset) + shadowOffset_, composedShadow_);
    painter->drawImage(QPointF(offset), composedContent_);
    painter->restore();
}

void LayerEffect::dropComposed() {
    composedSource_ = QImage();
    composedContent_ = QImage();
    composedShadow_ = QImage();
}

void LayerEffect::compose(const QImage& source, QPoint offset, const QRectF& bounds) {
    const qreal dpr = source.devicePixelRatio();
    if (!composedContent_.isNull() && offset == composedOffset_ && bounds == composedBounds_ &&
        qFuzzyCompare(dpr, composedSource_.devicePixelRatio()) && source == composedSource_)
        return;
    composedSource_ = source;
    composedOffset_ = offset;
    composedBounds_ = bounds;

    QImage content = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    content.setDevicePixelRatio(dpr);
    if (cornerRadius_ > 0.0) {
        // A composition mode acts only where the painting reaches: the shape
        // goes into a mask first, and the mask then covers every pixel.
        QImage mask(content.size(), QImage::Format_ARGB32_Premultiplied);
        mask.fill(Qt::transparent);
        mask.setDevicePixelRatio(dpr);
        {
            QPainter shape(&mask);
            shape.setRenderHint(QPainter::Antialiasing);
            shape.translate(-QPointF(offset));
            shape.fillPath(roundedRect(bounds, cornerRadius_), Qt::black);
        }
        QPainter clip(&content);
        clip.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        clip.drawImage(QPointF(0, 0), mask);
    }
    if (borderWidth_ > 0.0 && borderColor_.alpha() > 0) {
        QPainter border(&content);
        border.setRenderHint(QPainter::Antialiasing);
        border.translate(-QPointF(offset));
        const qreal inset = borderWidth_ / 2.0;
        border.setPen(QPen(borderColor_, borderWidth_));
        border.setBrush(Qt::NoBrush);
        border.drawPath(roundedRect(bounds.adjusted(inset, inset, -inset, -inset),
                                    std::max(0.0, cornerRadius_ - inset)));
    }
    gaussianBlur(content, blurRadius_ * dpr);
    content.setDevicePixelRatio(dpr);

    composedShadow_ = QImage();
    if (hasShadow()) {
        QImage shadow;
        if (shadowPath_.isEmpty()) {
            // The content's shape in the shadow colour, pixel for pixel.
            shadow = content.copy();
            shadow.setDevicePixelRatio(1.0);
            QPainter tint(&shadow);
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(shadow.rect(), shadowColor_);
        } else {
            shadow = QImage(content.size(), QImage::Format_ARGB32_Premultiplied);
            shadow.fill(Qt::transparent);
            shadow.setDevicePixelRatio(dpr);
            QPainter shape(&shadow);
            shape.setRenderHint(QPainter::Antialiasing);
            shape.translate(-QPointF(offset));
            shape.fillPath(shadowPath_, shadowColor_);
        }
        gaussianBlur(shadow, shadowRadius_ * dpr);
        shadow.setDevicePixelRatio(dpr);
        composedShadow_ = shadow;
    }
    composedContent_ = content;
}

LayerEffect& layer(QWidget* view) {
    if (auto* existing = qobject_cast<LayerEffect*>(view->graphicsEffect()))
        return *existing;
    auto* effect = new LayerEffect(view);
    view->setGraphicsEffect(effect);
    return *effect;
}

qreal alpha(const QWidget* view) {
    if (auto* effect = qobject_cast<LayerEffect*>(view->graphicsEffect()))
        return effect->opacity();
    return 1.0;
}

void setAlpha(QWidget* view, qreal value) {
    if (qFuzzyCompare(value, 1.0) && !qobject_cast<LayerEffect*>(view->graphicsEffect()))
        return;
    layer(view).setOpacity(value);
}

QVariantAnimation* animateAlpha(QWidget* view, qreal to, int durationMs, const QEasingCurve& curve,
                                std::function<void()> done) {
    const auto running = view->findChildren<QVariantAnimation*>(
        QString::fromLatin1(kAlphaAnimationName), Qt::FindDirectChildrenOnly);
    for (QVariantAnimation* old : running) {
        old->disconnect();
        old->stop(); // deletes itself once stopped
    }
    auto* animation = new QVariantAnimation(view);
    animation->setObjectName(QString::fromLatin1(kAlphaAnimationName));
    animation->setStartValue(alpha(view));
    animation->setEndValue(to);
    animation->setDuration(durationMs);
    animation->setEasingCurve(curve);
    QPointer<QWidget> target(view);
    QObject::connect(animation, &QVariantAnimation::valueChanged, view,
                     [target](const QVariant& v) {
                         if (target)
                             setAlpha(target, v.toReal());
                     });
    QObject::connect(animation, &QVariantAnimation::finished, view, [target, to, done] {
        if (!target)
            return;
        setAlpha(target, to);
        if (done)
            done();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
}

} // namespace ui
