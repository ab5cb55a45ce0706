#include "ui/Views.h"

#include "ui/Frames.h"

#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <cmath>

namespace ui {

void place(QWidget* child, QWidget* parent, const QRectF& frame) {
    if (child->parentWidget() != parent)
        child->setParent(parent);
    child->setGeometry(frameFromBottomLeftRounded(frame.x(), frame.y(), frame.width(),
                                                  frame.height(), parent->height()));
    child->show();
}

void placeOrResize(QWidget* view, QWidget* parent, const QRectF& frame) {
    if (parent)
        place(view, parent, frame);
    else
        view->resize(frame.size().toSize());
}

void paintLayer(QPainter& painter, const QRectF& rect, const LayerStyle& style) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (style.background.alpha() > 0) {
        QPainterPath fill;
        fill.addRoundedRect(rect, style.cornerRadius, style.cornerRadius);
        painter.fillPath(fill, style.background);
    }
    if (style.borderWidth > 0.0 && style.borderColor.alpha() > 0) {
        const qreal inset = style.borderWidth / 2.0;
        const qreal radius = std::max(0.0, style.cornerRadius - inset);
        painter.setPen(QPen(style.borderColor, style.borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), radius, radius);
    }
    painter.restore();
}

LayerView::LayerView(QWidget* parent, const QRectF& frame, const LayerStyle& style)
    : QWidget(parent)
    , style_(style) {
    if (!frame.isNull())
        placeOrResize(this, parent, frame);
}

void LayerView::setLayerStyle(const LayerStyle& style) {
    style_ = style;
    update();
}

void LayerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintLayer(painter, rect(), style_);
}

ImageView::ImageView(QWidget* parent, const QRectF& frame)
    : LayerView(parent, frame) {
}

void ImageView::setPixmap(const QPixmap& pixmap) {
    pixmap_ = pixmap;
    update();
}

void ImageView::setScaling(Scaling scaling) {
    scaling_ = scaling;
    update();
}

void ImageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const LayerStyle& style = layerStyle();
    LayerStyle fill = style;
    fill.borderWidth = 0.0;
    paintLayer(painter, rect(), fill);
    if (!pixmap_.isNull()) {
        const QSizeF natural = pixmap_.deviceIndependentSize();
        QRectF target = rect();
        if (scaling_ != Scaling::AxesIndependently && natural.width() > 0 && natural.height() > 0) {
            QSizeF fitted = natural.scaled(target.size(), Qt::KeepAspectRatio);
            if (scaling_ == Scaling::ProportionallyDown && fitted.width() > natural.width())
                fitted = natural;
            target = QRectF(QPointF(target.center().x() - fitted.width() / 2,
                                    target.center().y() - fitted.height() / 2),
                            fitted);
        }
        if (style.cornerRadius > 0.0) {
            // Through an intermediate picture, so the rounded edge is smooth.
            const qreal dpr = devicePixelRatioF();
            QImage clipped((QSizeF(size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
            clipped.setDevicePixelRatio(dpr);
            clipped.fill(Qt::transparent);
            QPainter inner(&clipped);
            inner.setRenderHint(QPainter::Antialiasing);
            inner.setRenderHint(QPainter::SmoothPixmapTransform);
            inner.drawPixmap(target, pixmap_, pixmap_.rect());
            QPainterPath corners;
            corners.addRoundedRect(rect(), style.cornerRadius, style.cornerRadius);
            inner.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            inner.fillPath(corners, Qt::black);
            inner.end();
            painter.drawImage(QPointF(0, 0), clipped);
        } else {
            painter.drawPixmap(target, pixmap_, pixmap_.rect());
        }
    }
    LayerStyle border = style;
    border.background = Qt::transparent;
    paintLayer(painter, rect(), border);
}

QLabel* makeLabel(QWidget* parent, const QRectF& frame, const QString& text, const QFont& font,
                  const QColor& color, Qt::Alignment alignment, bool wraps) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
    label->setAlignment((alignment & Qt::AlignHorizontal_Mask) | Qt::AlignTop);
    label->setWordWrap(wraps);
    label->setAttribute(Qt::WA_TranslucentBackground);
    place(label, parent, frame);
    return label;
}

QPixmap loadPicture(const QString& path, const QSizeF& size, qreal devicePixelRatio) {
    if (path.isEmpty() || !QFileInfo(path).isFile() || size.isEmpty())
        return {};
    const QSize pixels(int(std::ceil(size.width() * devicePixelRatio)),
                       int(std::ceil(size.height() * devicePixelRatio)));
    QPixmap pixmap(pixels);
    pixmap.fill(Qt::transparent);
    if (path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        QSvgRenderer renderer(path);
        if (!renderer.isValid())
            return {};
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    } else {
        QImageReader reader(path);
        const QImage image = reader.read();
        if (image.isNull())
            return {};
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(QPointF(0, 0), QSizeF(pixels)), image);
    }
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

} // namespace ui
