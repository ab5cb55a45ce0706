#include "ui/WindowOutline.h"

#include "platform/Compositor.h"
#include "platform/WindowShape.h"
#include "ui/LayerEffect.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace ui {

WindowOutline::WindowOutline(QWidget* window, const QSize& contentSize, qreal cornerRadius)
    : QObject(window)
    , window_(window)
    , content_(QPoint(kMargin, kMargin), contentSize)
    , radius_(cornerRadius) {
    window_->setFixedSize(contentSize + QSize(2 * kMargin, 2 * kMargin));
    platform::Compositor& compositor = platform::Compositor::shared();
    composited_ = compositor.isActive();
    connect(&compositor, &platform::Compositor::changed, this, &WindowOutline::follow);
    window_->installEventFilter(this);
}

QRegion WindowOutline::roundedRegion(const QRectF& rect, qreal radius) {
    radius = std::min({radius, rect.width() / 2, rect.height() / 2});
    QRegion region;
    const int top = int(std::ceil(rect.top() - 0.5));
    const int bottom = int(std::floor(rect.bottom() - 0.5)); // last row whose centre is inside
    for (int y = top; y <= bottom; ++y) {
        const qreal centre = y + 0.5;
        // How far the row is into a corner's quarter circle, if it is.
        const qreal dy =
            std::max({0.0, rect.top() + radius - centre, centre - (rect.bottom() - radius)});
        const qreal inset = radius - std::sqrt(std::max(0.0, radius * radius - dy * dy));
        const int left = int(std::ceil(rect.left() + inset - 0.5));
        const int right = int(std::floor(rect.right() - inset - 0.5));
        if (right < left)
            continue;
        // The straight middle band is one rectangle.
        if (dy <= 0.0) {
            int last = y;
            while (last + 1 <= bottom && rect.top() + radius <= last + 1.5 &&
                   last + 1.5 <= rect.bottom() - radius)
                ++last;
            region += QRect(QPoint(left, y), QPoint(right, last));
            y = last;
            continue;
        }
        region += QRect(QPoint(left, y), QPoint(right, y));
    }
    return region;
}

void WindowOutline::setScale(qreal scale) {
    if (qFuzzyCompare(scale_, scale))
        return;
    scale_ = scale;
    if (!composited_)
        apply();
}

QRectF WindowOutline::scaledContent() const {
    const QRectF content(content_);
    const QSizeF size = content.size() * scale_;
    return QRectF(content.center() - QPointF(size.width(), size.height()) / 2, size);
}

void WindowOutline::follow() {
    const bool now = platform::Compositor::shared().isActive();
    if (now == composited_)
        return;
    composited_ = now;
    apply();
    window_->update();
    emit compositedChanged(composited_);
}

bool WindowOutline::eventFilter(QObject* watched, QEvent* event) {
    // Show comes before the window maps: it never shows without its outline.
    if (watched == window_ &&
        (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange ||
         event->type() == QEvent::ScreenChangeInternal)) {
        apply();
        applyFrameExtents();
    }
    return QObject::eventFilter(watched, event);
}

QWindow* WindowOutline::nativeWindow() const {
    QWindow* handle = window_->windowHandle();
    return handle && window_->testAttribute(Qt::WA_WState_Created) ? handle : nullptr;
}

// The window server counts device pixels: the outline is worked out at their
// resolution, so a scaled desktop gets the fine steps of its own pixels.
void WindowOutline::apply() {
    QWindow* handle = nativeWindow();
    if (!handle)
        return;
    const qreal ratio = handle->devicePixelRatio();
    const auto devicePixels = [ratio](const QRectF& rect) {
        return QRectF(rect.topLeft() * ratio, rect.size() * ratio);
    };
    if (composited_) {
        platform::setBoundingShape(*handle, {});
        platform::setInputShape(*handle,
                                roundedRegion(devicePixels(QRectF(content_)), radius_ * ratio));
    } else {
        platform::setInputShape(*handle, {});
        platform::setBoundingShape(
            *handle, roundedRegion(devicePixels(scaledContent()), radius_ * scale_ * ratio));
    }
}

// The margin is no part of the window as the user sees it, with or without
// a compositor: window managers place and snap the content, and compositors
// that shade windows leave the margin (where the window casts its own
// shadow) alone.
void WindowOutline::applyFrameExtents() {
    if (QWindow* handle = nativeWindow()) {
        const int margin = qRound(kMargin * handle->devicePixelRatio());
        platform::setFrameExtents(*handle, QMargins(margin, margin, margin, margin));
    }
}

void WindowOutline::paintShadow(QPainter& painter) {
    if (!composited_)
        return;
    const qreal ratio = window_->devicePixelRatioF();
    if (shadow_.isNull() || !qFuzzyCompare(shadow_.devicePixelRatio(), ratio)) {
        shadow_ = QImage(window_->size() * ratio, QImage::Format_ARGB32_Premultiplied);
        shadow_.fill(Qt::transparent);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(content_), radius_, radius_);
        {
            QPainter cast(&shadow_);
            cast.setRenderHint(QPainter::Antialiasing);
            cast.scale(ratio, ratio);
            cast.fillPath(shape.translated(0, kShadowOffset),
                          QColor::fromRgbF(0, 0, 0, float(kShadowAlpha)));
        }
        gaussianBlur(shadow_, kShadowRadius * ratio);
        // Nothing under the window itself: translucent content stays clear.
        QPainter cut(&shadow_);
        cut.setRenderHint(QPainter::Antialiasing);
        cut.scale(ratio, ratio);
        cut.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        cut.fillPath(shape, Qt::black);
        cut.end();
        shadow_.setDevicePixelRatio(ratio);
    }
    painter.save();
    const QPointF centre = QRectF(content_).center();
    painter.translate(centre);
    painter.scale(scale_, scale_);
    painter.translate(-centre);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QPointF(0, 0), shadow_);
    painter.restore();
}

} // namespace ui
