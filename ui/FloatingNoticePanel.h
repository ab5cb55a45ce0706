// A small notice that floats under the tray icon: frameless, above other
// windows, on every desktop, never taking focus. It fades and slides in,
// dismisses itself after a fixed time, fades out, then closes and deletes
// itself. Subclasses supply the size, the time and the content, laid out in
// body(); the window around it holds the outline's margin (shadow or cut,
// ui/WindowOutline.h), which counts in no frame or placement.
#pragma once

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <optional>

class QAbstractAnimation;
class QPainter;
class QSystemTrayIcon;

namespace ui {

class WindowOutline;

// Placement under an anchor, in Qt's top-left screen coordinates.
struct NoticePlacement {
    static constexpr int kMargin = 8;         // from the screen's right edge and x = 0
    static constexpr int kGapBelowAnchor = 8; // between the anchor and the panel
    static constexpr int kFallbackAnchorHeight = 28;
    static constexpr int kFallbackAnchorInset = 16; // fallback's right edge inside the screen

    // The anchor used when the tray icon's geometry is unknown: as wide as the
    // panel, just above the available area, its right edge 16 points inside.
    static QRect fallbackAnchor(const QRect& available, int panelWidth);

    // Top-left corner of a panel of panelSize: centred under the anchor, 8
    // points below it, kept between x = 8 and 8 points from the available
    // area's right edge. A tray at the bottom of the screen would push the
    // panel off screen; then it goes 8 points above the anchor instead.
    static QPoint origin(const std::optional<QRect>& anchor, const QRect& available,
                         const QSize& panelSize);
};

class FloatingNoticePanel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal fadeLevel READ fadeLevel WRITE setFadeLevel)
public:
    static constexpr std::chrono::milliseconds kEntranceDuration{250};
    static constexpr std::chrono::milliseconds kExitDuration{200};
    static constexpr int kSlideDistance = 10;

    FloatingNoticePanel(const QSize& size, std::chrono::milliseconds autoDismiss);
    ~FloatingNoticePanel() override;

    // Places the panel under the tray icon (the fallback anchor when the icon
    // is null or its geometry unknown), shows it without activating the
    // agent, starts the dismissal timer and runs the entrance.
    void present(QSystemTrayIcon* trayIcon);

    // Stops the dismissal timer and fades the panel out; it then closes and
    // deletes itself. Calls after the first do nothing.
    void dismiss();

    // The view the content is laid out in, (0, 0) to the panel's size.
    QWidget* body() const;
    // Where the content is on the screen.
    QRect contentGeometry() const;

    // Starts the dismissal time over, as if the panel had just been shown;
    // nothing once it is fading out.
    void restartDismissTimer();

    // How far the panel has faded in, from 0 to 1: the window's opacity
    // where the platform shows one. A display-less platform has none and is
    // not asked for it (nor to raise the window), which it would answer with a
    // warning on every frame of a fade.
    qreal fadeLevel() const { return fadeLevel_; }
    void setFadeLevel(qreal level);

    bool isDismissTimerActive() const { return dismissTimer_.isActive(); }
    bool isFadingOut() const { return fadingOut_; }
    // Where the placement put the content (the entrance ends there).
    QPoint placedPosition() const { return placed_; }

    // Multiplies every duration of panels created afterwards; tests shorten
    // the timers with it. 1.0 restores real time.
    static void setTimeScaleForTesting(double factor);
    static std::chrono::milliseconds scaled(std::chrono::milliseconds duration);

    // The system font at a pixel size and weight, as the panels' texts use it.
    static QFont systemFont(int pixelSize, QFont::Weight weight);
    static QColor whiteAlpha(qreal alpha);

protected:
    static constexpr qreal kCornerRadius = 14;

    // Paints the content on body(); nothing by default.
    virtual void paintContent(QPainter& painter);

    // Fills the body's rounded shape, strokes its 1-point border, and leaves
    // the painter clipped to the shape for the rest of the content.
    void paintContainer(QPainter& painter, const QBrush& fill, const QColor& border) const;

    void paintEvent(QPaintEvent* event) override;

    // Runs after the panel is on screen and its timer started, just before the
    // entrance; subclasses start their own animations here.
    virtual void willAnimateIn() {}

private:
    class Body;

    void place(QSystemTrayIcon* trayIcon);
    QPoint windowPosition(QPoint contentPosition) const;
    void animateIn();
    void animateOut();

    std::chrono::milliseconds autoDismiss_;
    WindowOutline* outline_ = nullptr;
    Body* body_ = nullptr;
    QTimer dismissTimer_;
    QPoint placed_;
    bool fadingOut_ = false;
    qreal fadeLevel_ = 1.0;
    QPointer<QAbstractAnimation> entrance_;
};

} // namespace ui
