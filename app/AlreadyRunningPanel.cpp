#include "app/AlreadyRunningPanel.h"

#include "platform/Logging.h"
#include "ui/AppLogo.h"
#include "ui/Frames.h"
#include "ui/NoticeButton.h"
#include "ui/WrappedText.h"

#include <QApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace {

QRect frame(qreal x, qreal y, qreal width, qreal height) {
    return ui::frameFromBottomLeftRounded(x, y, width, height, AlreadyRunningPanel::kHeight);
}

// The application icon with rounded corners of the given radius.
QPixmap roundedIcon(int side, qreal radius, qreal devicePixelRatio) {
    const QPixmap source = ui::applicationIcon().pixmap(QSize(side, side), devicePixelRatio);
    QPixmap rounded(QSize(side, side) * devicePixelRatio);
    rounded.setDevicePixelRatio(devicePixelRatio);
    rounded.fill(Qt::transparent);
    QPainter painter(&rounded);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, side, side), radius, radius);
    painter.setClipPath(clip);
    // Scaled proportionally, centred in the square.
    const QSizeF size =
        source.deviceIndependentSize().scaled(QSizeF(side, side), Qt::KeepAspectRatio);
    painter.drawPixmap(QRectF(QPointF((side - size.width()) / 2, (side - size.height()) / 2), size),
                       source, QRectF(source.rect()));
    return rounded;
}

} // namespace

AlreadyRunningPanel* AlreadyRunningPanel::show(QSystemTrayIcon* statusItem) {
    static QPointer<AlreadyRunningPanel> showing;
    if (showing && !showing->isFadingOut()) {
        showing->restartDismissTimer();
        qCInfo(lcApp) << "Already-running panel refreshed";
        return showing;
    }
    showing = new AlreadyRunningPanel;
    showing->present(statusItem);
    qCInfo(lcApp) << "Already-running panel shown";
    return showing;
}

AlreadyRunningPanel::AlreadyRunningPanel()
    : FloatingNoticePanel(QSize(kWidth, kHeight), kAutoDismiss) {
    setWindowTitle(QStringLiteral("Already running"));

    auto* icon = new QLabel(body());
    icon->setGeometry(frame(16, 56, 40, 40));
    icon->setPixmap(roundedIcon(40, 8, devicePixelRatioF()));

    auto* title = new ui::WrappedText(QStringLiteral("Already running"), body());
    title->setGeometry(frame(64, 76, 224, 17));
    title->setFont(systemFont(13, QFont::DemiBold));
    title->setMaximumLines(1);

    auto* message = new ui::WrappedText(QStringLiteral("I'm here, keeping your secrets safe.\n"
                                                       "Start recording and I'll protect them."),
                                        body());
    message->setGeometry(frame(64, 46, 224, 32));
    message->setFont(systemFont(12, QFont::Normal));
    message->setColor(whiteAlpha(0.85));
    message->setMaximumLines(2);
    message->setMinimumPixelSize(11);

    gotItButton_ = new ui::NoticeButton(QStringLiteral("Got it"), body());
    gotItButton_->setGeometry(frame(16, 8, 268, 26));
    gotItButton_->setFill(whiteAlpha(0.20));
    gotItButton_->setTitleFont(systemFont(12, QFont::Medium));
    gotItButton_->setTitleColor(Qt::white);
    gotItButton_->setCornerRadius(7);
    gotItButton_->setCursor(Qt::PointingHandCursor);
    connect(gotItButton_, &ui::NoticeButton::clicked, this, &FloatingNoticePanel::dismiss);
}

void AlreadyRunningPanel::paintContent(QPainter& painter) {
    // Orange from the top-left corner to the bottom-right one.
    QLinearGradient gradient(0, 0, kWidth, kHeight);
    gradient.setColorAt(0, QColor::fromRgbF(1.0f, 0.42f, 0.0f));
    gradient.setColorAt(1, QColor::fromRgbF(1.0f, 0.6f, 0.2f));
    paintContainer(painter, gradient, whiteAlpha(0.15));
}
