#include "editors/ExtensionNudgePanel.h"

#include "platform/Desktop.h"
#include "platform/Logging.h"
#include "ui/Frames.h"
#include "ui/NoticeButton.h"
#include "ui/WrappedText.h"

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace {

const QColor kPanelColour = QColor::fromRgbF(0.10f, 0.10f, 0.11f, 0.97f);
const QColor kAccentBlue = QColor::fromRgbF(0.2f, 0.52f, 1.0f);
const QColor kLightBlue = QColor::fromRgbF(0.4f, 0.68f, 1.0f);

QRect frame(qreal x, qreal y, qreal width, qreal height) {
    return ui::frameFromBottomLeftRounded(x, y, width, height, ExtensionNudgePanel::kHeight);
}

// A jigsaw piece with a knob on its top and right edges, filling a box of
// the given side.
QPainterPath puzzlePiece(const QRectF& box) {
    const qreal u = box.width() / 24.0;
    auto at = [&](qreal x, qreal y) { return box.topLeft() + QPointF(x * u, y * u); };
    QPainterPath body;
    body.addRoundedRect(QRectF(at(1.5, 7), QSizeF(15.5 * u, 15.5 * u)), 3 * u, 3 * u);
    QPainterPath knobs;
    knobs.setFillRule(Qt::WindingFill);
    knobs.addEllipse(at(9.25, 4.3), 3.4 * u, 3.4 * u);
    knobs.addRect(QRectF(at(7.5, 4.6), QSizeF(3.5 * u, 3 * u)));
    knobs.addEllipse(at(19.7, 14.75), 3.4 * u, 3.4 * u);
    knobs.addRect(QRectF(at(16.5, 13), QSizeF(3 * u, 3.5 * u)));
    return body.united(knobs);
}

} // namespace

ExtensionNudgePanel* ExtensionNudgePanel::show(const QString& editorName, const QUrl& installURL,
                                               QSystemTrayIcon* statusItem) {
    auto* panel = new ExtensionNudgePanel(editorName, installURL);
    panel->present(statusItem);
    qCInfo(lcEditors).noquote() << "Nudge shown for" << editorName;
    return panel;
}

ExtensionNudgePanel::ExtensionNudgePanel(const QString& editorName, const QUrl& installURL)
    : FloatingNoticePanel(QSize(kWidth, kHeight), kAutoDismiss)
    , installURL_(installURL) {
    setWindowTitle(QStringLiteral("Extension not installed"));
    buildUI(editorName);
}

void ExtensionNudgePanel::buildUI(const QString& editorName) {
    auto* title = new ui::WrappedText(QStringLiteral("Extension not installed"), body());
    title->setGeometry(frame(52, 98, 256, 17));
    title->setFont(systemFont(13, QFont::DemiBold));
    title->setMaximumLines(1);

    body_ = new ui::WrappedText(
        editorName + QStringLiteral(
                         " is open during recording. Install the extension to auto-hide secrets."),
        body());
    body_->setGeometry(frame(52, 58, 248, 34));
    body_->setFont(systemFont(12, QFont::Normal));
    body_->setColor(whiteAlpha(0.55));
    body_->setMaximumLines(2);
    body_->setMinimumPixelSize(11); // long editor names on wide fonts

    installButton_ = new ui::NoticeButton(QStringLiteral("Install Extension  \u2192"), body());
    installButton_->setGeometry(frame(16, 12, 170, 28));
    QLinearGradient gradient(0, 0, installButton_->width(), 0);
    gradient.setColorAt(0, kAccentBlue);
    gradient.setColorAt(1, kLightBlue);
    installButton_->setFill(gradient);
    installButton_->setTitleFont(systemFont(11, QFont::DemiBold));
    installButton_->setTitleColor(Qt::white);
    connect(installButton_, &ui::NoticeButton::clicked, this, &ExtensionNudgePanel::installTapped);

    laterButton_ = new ui::NoticeButton(QStringLiteral("Later"), body());
    laterButton_->setGeometry(frame(194, 12, 110, 28));
    laterButton_->setFill(whiteAlpha(0.08));
    laterButton_->setTitleFont(systemFont(11, QFont::Normal));
    laterButton_->setTitleColor(whiteAlpha(0.5));
    connect(laterButton_, &ui::NoticeButton::clicked, this, &ExtensionNudgePanel::laterTapped);
}

QString ExtensionNudgePanel::bodyText() const {
    return body_->text();
}

void ExtensionNudgePanel::willAnimateIn() {
    progressAnimation_ = new QVariantAnimation(this);
    progressAnimation_->setStartValue(1.0);
    progressAnimation_->setEndValue(0.0);
    progressAnimation_->setDuration(static_cast<int>(scaled(kAutoDismiss).count()));
    progressAnimation_->setEasingCurve(QEasingCurve::Linear);
    connect(progressAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        progress_ = v.toReal();
        body()->update();
    });
    progressAnimation_->start();
}

void ExtensionNudgePanel::installTapped() {
    if (installURL_.isValid() && !installURL_.isEmpty())
        platform::Desktop::shared().openUrl(installURL_);
    dismiss();
}

void ExtensionNudgePanel::laterTapped() {
    dismiss();
}

void ExtensionNudgePanel::paintContent(QPainter& painter) {
    paintContainer(painter, kPanelColour, whiteAlpha(0.08));

    painter.setBrush(kAccentBlue);
    painter.drawRoundedRect(QRectF(frame(0, 0, 4, 136)), 2, 2);

    painter.setBrush(kLightBlue);
    painter.drawPath(puzzlePiece(QRectF(frame(18, 94, 26, 26)).adjusted(1, 1, -1, -1)));

    painter.fillRect(frame(16, 50, 288, 1), whiteAlpha(0.07));

    const QRectF track(frame(0, 0, kWidth, 3));
    painter.fillRect(track, whiteAlpha(0.06));
    QColor fill = kAccentBlue;
    fill.setAlphaF(0.7f);
    painter.fillRect(QRectF(track.topLeft(), QSizeF(track.width() * progress_, track.height())),
                     fill);
}
