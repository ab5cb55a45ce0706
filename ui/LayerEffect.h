// What a view's layer adds over the view's own drawing: opacity, a scale about
// the centre, rounded corners that clip the content, a border drawn above it,
// a drop shadow and a gaussian blur. A view has at most one of these; layer()
// hands out the view's own, so fades, shadows and blurs can be combined.
#pragma once

#include <QColor>
#include <QEasingCurve>
#include <QGraphicsEffect>
#include <QImage>
#include <QPainterPath>
#include <QPointF>

#include <functional>

class QVariantAnimation;
class QWidget;

namespace ui {

class LayerEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    explicit LayerEffect(QObject* parent = nullptr);

    qreal opacity() const { return opacity_; }
    void setOpacity(qreal opacity);

    // Scale about the centre of the view.
    qreal scale() const { return scale_; }
    void setScale(qreal scale);

    // Rounds the corners and clips the content (and every child) to them.
    void setCornerRadius(qreal radius);

    // A border along the rounded edge, drawn above the content.
    void setBorder(const QColor& color, qreal width);

    // A drop shadow of the content's shape. offset is in screen directions
    // (positive y is down); radius is the blur's standard deviation in points.
    void setShadow(const QColor& color, qreal radius, QPointF offset);
    bool hasShadow() const { return shadowColor_.alpha() > 0; }
    QColor shadowColor() const { return shadowColor_; }
    // A fixed shape for the shadow, in the view's coordinates, cast whatever
    // the view draws; an empty path casts the content's shape.
    void setShadowPath(const QPainterPath& path);
    QPainterPath shadowPath() const { return shadowPath_; }

    // Gaussian blur of the content, standard deviation in points; 0 is none.
    qreal blurRadius() const { return blurRadius_; }
    void setBlurRadius(qreal radius);

protected:
    QRectF boundingRectFor(const QRectF& rect) const override;
    void draw(QPainter* painter) override;

private:
    bool isPassThrough() const;
    qreal margin() const;
    // The clipped, bordered and blurred content and its shadow, made again
    // only when the view's drawing or these settings change.
    void compose(const QImage& source, QPoint offset, const QRectF& bounds);
    void dropComposed();

    qreal opacity_ = 1.0;
    qreal scale_ = 1.0;
    qreal cornerRadius_ = 0.0;
    QColor borderColor_ = Qt::transparent;
    qreal borderWidth_ = 0.0;
    QColor shadowColor_ = Qt::transparent;
    qreal shadowRadius_ = 0.0;
    QPointF shadowOffset_;
    QPainterPath shadowPath_;
    qreal blurRadius_ = 0.0;

    QImage composedSource_;
    QPoint composedOffset_;
    QRectF composedBounds_;
    QImage composedContent_;
    QImage composedShadow_;
};

// The view's layer effect, made on first use (it replaces any other effect).
LayerEffect& layer(QWidget* view);

// The view's opacity, 1 when it never had one.
qreal alpha(const QWidget* view);
void setAlpha(QWidget* view, qreal alpha);

// Fades the view's opacity to `to` over durationMs. A fade already running on
// the view is stopped first. done runs when this fade finishes (not when it is
// stopped by a later one). The animation belongs to the view.
QVariantAnimation* animateAlpha(QWidget* view, qreal to, int durationMs, const QEasingCurve& curve,
                                std::function<void()> done = {});

// Gaussian blur of a premultiplied image, in place; sigma in image pixels.
void gaussianBlur(QImage& image, qreal sigma);

} // namespace ui
