// A borderless push button that draws only what it is given: an optional
// layer (fill, rounded corners, border, or a left-to-right gradient), then a
// picture or a title centred on it. The controls of the first-run windows are
// built from it. It is reached with Tab (a click leaves the keyboard focus
// where it was) and pressed with Space, Return or Enter; the window marks it
// while it has the keyboard (ui/FocusMark.h). Its tooltip is wrapped at
// about 400 points, as a desktop's tooltips are, however long the text.
#pragma once

#include "ui/Views.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QPixmap>

#include <optional>
#include <utility>

namespace ui {

class PlainButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit PlainButton(QWidget* parent = nullptr, const QRectF& frame = {});

    // Title in the given font and colour (an empty title draws nothing).
    void setTitle(const QString& title, const QFont& font, const QColor& color);

    // Picture centred on the button at its own size, in place of the title.
    void setImage(const QPixmap& image);
    QPixmap image() const { return image_; }

    void setLayerStyle(const LayerStyle& style);
    // Fill from the first colour at the left edge to the second at the right.
    void setGradient(const QColor& left, const QColor& right);

    static constexpr qreal kToolTipWidth = 400;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QColor titleColor_ = Qt::white;
    QPixmap image_;
    LayerStyle style_;
    std::optional<std::pair<QColor, QColor>> gradient_;
};

} // namespace ui
