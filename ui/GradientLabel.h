// One line of text filled with a linear gradient instead of a flat colour.
// The gradient runs across the label's bounds at the given angle (0 degrees
// is left to right, 90 is top to bottom); the first colour holds until 40 %
// of the way and blends into the last by the end.
#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QWidget>

#include <vector>

namespace ui {

class GradientLabel : public QWidget {
    Q_OBJECT
public:
    GradientLabel(QWidget* parent, const QRectF& frame, const QString& text, const QFont& font,
                  std::vector<QColor> colors, qreal angle);

    QString text() const { return text_; }
    // The gradient's ends in unit coordinates of the bounds, origin at the
    // bottom-left corner, y upwards.
    QPointF startPoint() const { return startPoint_; }
    QPointF endPoint() const { return endPoint_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    std::vector<QColor> colors_;
    QPointF startPoint_;
    QPointF endPoint_;
};

} // namespace ui
