// How a rounded, frameless top-level window meets the desktop. The window is
// larger than its rounded content by kMargin on every side; what the window
// shows and where it sits is measured by the content alone.
//
// With a compositing manager the corners stay translucent, a soft shadow is
// painted into the margin, and the margin takes no clicks (they reach the
// windows below). Without one, transparent pixels would show black: the
// window is cut to its rounded outline instead, and cast no shadow. The
// choice follows the compositor coming and going while the window lives.
// Either way the window tells the desktop that the margin is no part of its
// frame, so window managers place the content and compositors that cast
// shadows of their own do not shade the margin into a box.
#pragma once

#include <QImage>
#include <QObject>
#include <QRect>
#include <QRegion>

class QPainter;
class QWidget;
class QWindow;

namespace ui {

class WindowOutline : public QObject {
    Q_OBJECT
public:
    static constexpr int kMargin = 28;
    // The shadow: black, a gaussian of this deviation, this far down.
    static constexpr qreal kShadowRadius = 8.0;
    static constexpr qreal kShadowOffset = 4.0;
    static constexpr qreal kShadowAlpha = 0.5;

    // window: the top-level widget; its content is contentSize, kMargin from
    // its top-left corner, with corners of cornerRadius. Sizes the window.
    WindowOutline(QWidget* window, const QSize& contentSize, qreal cornerRadius);

    // The rounded content in the window's coordinates.
    QRect contentRect() const { return content_; }
    bool isComposited() const { return composited_; }

    // The content is drawn scaled about its centre (an entrance that grows
    // the window); without a compositor the cut follows it.
    void setScale(qreal scale);
    qreal scale() const { return scale_; }

    // Paints the shadow around the content, at the painter's opacity and the
    // current scale; nothing without a compositor.
    void paintShadow(QPainter& painter);

    // The whole pixels of a rounded rectangle: those whose centre lies inside it.
    static QRegion roundedRegion(const QRectF& rect, qreal radius);

signals:
    void compositedChanged(bool composited);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    QWindow* nativeWindow() const;
    void apply();
    void applyFrameExtents();
    QRectF scaledContent() const;

    QWidget* window_;
    QRect content_;
    qreal radius_;
    qreal scale_ = 1.0;
    bool composited_ = true;
    QImage shadow_;
};

} // namespace ui
