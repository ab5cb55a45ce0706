#include "ui/FloatingNoticePanel.h"

#include "platform/Display.h"
#include "platform/NoticeWindow.h"
#include "ui/Fonts.h"
#include "ui/Motion.h"
#include "ui/WindowOutline.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QScreen>
#include <QSystemTrayIcon>

#include <algorithm>
#include <cmath>

namespace ui {
namespace {

double timeScale = 1.0;

} // namespace

// The content's view: it paints what the panel paints for it.
class FloatingNoticePanel::Body : public QWidget {
public:
    explicit Body(FloatingNoticePanel* panel)
        : QWidget(panel)
        , panel_(panel) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        panel_->paintContent(painter);
    }

private:
    FloatingNoticePanel* panel_;
};

QRect NoticePlacement::fallbackAnchor(const QRect& available, int panelWidth) {
    const int availableRight = available.x() + available.width();
    return QRect(availableRight - panelWidth - kFallbackAnchorInset,
                 available.y() - kFallbackAnchorHeight, panelWidth, kFallbackAnchorHeight);
}

QPoint NoticePlacement::origin(const std::optional<QRect>& anchor, const QRect& available,
                               const QSize& panelSize) {
    const QRect target = anchor.value_or(fallbackAnchor(available, panelSize.width()));
    const qreal availableRight = available.x() + available.width();
    const qreal centred = target.x() + target.width() / 2.0 - panelSize.width() / 2.0;
    const qreal x = std::max<qreal>(
        kMargin, std::min<qreal>(availableRight - panelSize.width() - kMargin, centred));

    int y = target.y() + target.height() + kGapBelowAnchor;
    const int availableBottom = available.y() + available.height();
    if (anchor && y + panelSize.height() > availableBottom)
        y = target.y() - kGapBelowAnchor - panelSize.height();
    return QPoint(static_cast<int>(std::lround(x)), y);
}

// On X11 the panel is an override-redirect window (BypassWindowManagerHint):
// the window manager leaves it alone, so no task bar or pager lists it, nothing
// gives it the focus, it is on every desktop, and it maps above every managed
// window, full-screen ones included. Asking the window manager for the same
// through the window's type and state keeps a window out of task bars, but
// window managers may stack an active full-screen window above all "above"
// windows, and some do. The type and state are still set (markAsNotice) for
// compositors and other readers of window properties.
//
// Showing a tool window raises it; a display-less platform cannot raise a
// window and warns at each try, so there the panel is a plain window.
FloatingNoticePanel::FloatingNoticePanel(const QSize& size, std::chrono::milliseconds autoDismiss)
    : QWidget(nullptr, (platform::hasDisplay() ? Qt::Tool : Qt::Window) | Qt::FramelessWindowHint |
                           Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::BypassWindowManagerHint)
    , autoDismiss_(autoDismiss) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::NoFocus);
    outline_ = new WindowOutline(this, size, kCornerRadius);
    body_ = new Body(this);
    body_->setGeometry(outline_->contentRect());

    dismissTimer_.setSingleShot(true);
    dismissTimer_.setTimerType(Qt::PreciseTimer); // a coarse timer may fire 5 % early
    dismissTimer_.setInterval(scaled(autoDismiss));
    // The fade starts from the event loop, never inside the timer's own
    // callback; a panel deleted meanwhile drops the queued call.
    connect(&dismissTimer_, &QTimer::timeout, this, &FloatingNoticePanel::dismiss,
            Qt::QueuedConnection);

    // A panel still on screen when the agent quits is released with it.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &QObject::deleteLater);
}

FloatingNoticePanel::~FloatingNoticePanel() = default;

void FloatingNoticePanel::setTimeScaleForTesting(double factor) {
    timeScale = factor > 0 ? factor : 1.0;
}

std::chrono::milliseconds FloatingNoticePanel::scaled(std::chrono::milliseconds duration) {
    return std::chrono::milliseconds(
        std::llround(static_cast<double>(duration.count()) * timeScale));
}

QFont FloatingNoticePanel::systemFont(int pixelSize, QFont::Weight weight) {
    return ui::systemFont(pixelSize, weight);
}

QColor FloatingNoticePanel::whiteAlpha(qreal alpha) {
    return QColor::fromRgbF(1, 1, 1, static_cast<float>(alpha));
}

void FloatingNoticePanel::setFadeLevel(qreal level) {
    fadeLevel_ = level;
    if (platform::hasDisplay())
        setWindowOpacity(level);
}

QWidget* FloatingNoticePanel::body() const {
    return body_;
}

QRect FloatingNoticePanel::contentGeometry() const {
    return outline_->contentRect().translated(pos());
}

QPoint FloatingNoticePanel::windowPosition(QPoint contentPosition) const {
    return contentPosition - outline_->contentRect().topLeft();
}

void FloatingNoticePanel::paintContent(QPainter&) {
}

void FloatingNoticePanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    outline_->paintShadow(painter);
}

void FloatingNoticePanel::paintContainer(QPainter& painter, const QBrush& fill,
                                         const QColor& border) const {
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(body_->rect());
    QPainterPath shape;
    shape.addRoundedRect(bounds, kCornerRadius, kCornerRadius);
    painter.fillPath(shape, fill);
    painter.setPen(QPen(border, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius - 0.5,
                            kCornerRadius - 0.5);
    painter.setPen(Qt::NoPen);
    painter.setClipPath(shape);
}

void FloatingNoticePanel::present(QSystemTrayIcon* trayIcon) {
    place(trayIcon);
    // The entrance starts transparent and 10 points higher; set that up
    // before the window maps so it never flashes at its final place.
    setFadeLevel(0.0);
    move(windowPosition(placed_ - QPoint(0, kSlideDistance)));
    winId();
    platform::markAsNotice(*windowHandle());
    show();
    dismissTimer_.start();
    willAnimateIn();
    animateIn();
}

void FloatingNoticePanel::dismiss() {
    if (fadingOut_)
        return;
    dismissTimer_.stop();
    animateOut();
}

void FloatingNoticePanel::restartDismissTimer() {
    if (!fadingOut_)
        dismissTimer_.start();
}

void FloatingNoticePanel::place(QSystemTrayIcon* trayIcon) {
    std::optional<QRect> anchor;
    if (trayIcon) {
        const QRect geometry = trayIcon->geometry();
        if (geometry.isValid() && !geometry.isEmpty())
            anchor = geometry;
    }
    QScreen* screen = anchor ? QGuiApplication::screenAt(anchor->center()) : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen) {
        placed_ = contentGeometry().topLeft(); // no screen to place against: stay where created
        return;
    }
    placed_ = NoticePlacement::origin(anchor, screen->availableGeometry(), body_->size());
}

void FloatingNoticePanel::animateIn() {
    auto* group = new QParallelAnimationGroup(this);
    auto* fade = new QPropertyAnimation(this, "fadeLevel", group);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    auto* slide = new QPropertyAnimation(this, "pos", group);
    slide->setStartValue(windowPosition(placed_ - QPoint(0, kSlideDistance)));
    slide->setEndValue(windowPosition(placed_));
    for (QPropertyAnimation* animation : {fade, slide}) {
        animation->setDuration(static_cast<int>(scaled(kEntranceDuration).count()));
        animation->setEasingCurve(entranceCurve());
    }
    entrance_ = group;
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void FloatingNoticePanel::animateOut() {
    fadingOut_ = true;
    // A dismissal during the entrance takes over from where the panel is.
    if (entrance_)
        entrance_->stop();
    auto* fade = new QPropertyAnimation(this, "fadeLevel", this);
    fade->setStartValue(fadeLevel_);
    fade->setEndValue(0.0);
    fade->setDuration(static_cast<int>(scaled(kExitDuration).count()));
    fade->setEasingCurve(defaultCurve());
    connect(fade, &QAbstractAnimation::finished, this, &QWidget::close);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace ui
