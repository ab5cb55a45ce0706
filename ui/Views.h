// Building blocks for the fixed layouts of the first-run windows: placing a
// child at a bottom-left-origin frame, plain layer views (fill, rounded
// corners, border), picture views and text labels.
#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QWidget>

class QLabel;

namespace ui {

// Makes child a child of parent at frame (origin at the parent's bottom-left
// corner, y upwards) and shows it.
void place(QWidget* child, QWidget* parent, const QRectF& frame);
// Places view as place() does, or, with no parent, gives it frame's size
// alone (a free-standing view).
void placeOrResize(QWidget* view, QWidget* parent, const QRectF& frame);

// Fill, corners and border of a layer view.
struct LayerStyle {
    QColor background = Qt::transparent;
    qreal cornerRadius = 0.0;
    qreal borderWidth = 0.0;
    QColor borderColor = Qt::transparent;
};

// Paints style over rect: the rounded fill, then the border inside its edge.
void paintLayer(QPainter& painter, const QRectF& rect, const LayerStyle& style);

// A plain view that draws its layer: fill, rounded corners, border.
class LayerView : public QWidget {
    Q_OBJECT
public:
    explicit LayerView(QWidget* parent = nullptr, const QRectF& frame = {},
                       const LayerStyle& style = {});

    const LayerStyle& layerStyle() const { return style_; }
    void setLayerStyle(const LayerStyle& style);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LayerStyle style_;
};

// A picture in a layer view. The picture is clipped to the rounded corners.
class ImageView : public LayerView {
    Q_OBJECT
public:
    enum class Scaling {
        ProportionallyUpOrDown, // fits inside, keeps its aspect, centred
        ProportionallyDown,     // as above, but never larger than its own size
        AxesIndependently,      // fills the view
    };

    explicit ImageView(QWidget* parent = nullptr, const QRectF& frame = {});

    QPixmap pixmap() const { return pixmap_; }
    void setPixmap(const QPixmap& pixmap);
    Scaling scaling() const { return scaling_; }
    void setScaling(Scaling scaling);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap pixmap_;
    Scaling scaling_ = Scaling::ProportionallyUpOrDown;
};

// A non-editable text label at frame: plain text, top-aligned like a label
// cell; wraps at word boundaries when asked.
QLabel* makeLabel(QWidget* parent, const QRectF& frame, const QString& text, const QFont& font,
                  const QColor& color, Qt::Alignment alignment = Qt::AlignLeft, bool wraps = false);

// Loads a picture file (SVG or a raster format) drawn into size points at the
// given pixel ratio; a null pixmap when the file is missing or unreadable.
QPixmap loadPicture(const QString& path, const QSizeF& size, qreal devicePixelRatio = 2.0);

} // namespace ui
