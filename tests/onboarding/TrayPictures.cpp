#include "TrayPictures.h"

#include "ui/Palette.h"
#include "ui/TrayShield.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace traypictures {
namespace {

// Everything is drawn in points on a canvas of the given size and scaled to pixels.
QImage canvas(QSizeF points, qreal scale) {
    QImage image((points * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

const QColor kPanel(0x0E, 0x0F, 0x12);
const QColor kRecordingRed(0xEF, 0x44, 0x44);

QColor ink(qreal alpha) {
    return ui::white(alpha);
}

// The tray end of a panel 20 points high, drawn from x = 0 rightwards with its
// middle at y = 10: a recording dot (only while recording), the shield on a
// highlight, network, sound, battery and the system menu's arrow. 88 wide.
void paintTray(QPainter& p, bool recording) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (recording) {
        QRadialGradient halo(QPointF(4, 10), 5);
        halo.setColorAt(0, ui::withAlpha(kRecordingRed, 0.45));
        halo.setColorAt(1, ui::withAlpha(kRecordingRed, 0.0));
        p.fillRect(QRectF(-1, 5, 10, 10), halo);
        p.setPen(Qt::NoPen);
        p.setBrush(kRecordingRed);
        p.drawEllipse(QPointF(4, 10), 2.5, 2.5);
    }

    // The shield, lit as if just pointed at.
    QPainterPath highlight;
    highlight.addRoundedRect(QRectF(10, 1.5, 19, 17), 5, 5);
    p.fillPath(highlight, recording ? ui::withAlpha(ui::kOrange(), 0.16) : ink(0.10));
    if (recording)
        ui::paintTrayShield(p, ui::TrayShieldShape::halfFilledShield,
                            QColor::fromRgba(ui::kTrayRecordingOrange), QRectF(12.5, 3.5, 14, 14));
    else
        ui::paintTrayShield(p, ui::TrayShieldShape::filledShield, Qt::white,
                            QRectF(12.5, 3.5, 14, 14));

    const QColor glyph = ink(0.82);
    // Network: a fan opening upwards.
    p.setPen(Qt::NoPen);
    p.setBrush(glyph);
    p.drawPie(QRectF(37 - 8, 15 - 8, 16, 16), 45 * 16, 90 * 16);
    // Sound: a speaker and one wave.
    QPainterPath speaker;
    speaker.moveTo(47, 8);
    speaker.lineTo(49.3, 8);
    speaker.lineTo(52.6, 5.2);
    speaker.lineTo(52.6, 14.8);
    speaker.lineTo(49.3, 12);
    speaker.lineTo(47, 12);
    speaker.closeSubpath();
    p.fillPath(speaker, glyph);
    QPen wave(glyph, 1.2);
    wave.setCapStyle(Qt::RoundCap);
    p.setPen(wave);
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(50.5, 6.5, 7, 7), -55 * 16, 110 * 16);
    // Battery, mostly full.
    p.setPen(QPen(glyph, 1.1));
    p.drawRoundedRect(QRectF(62, 6.5, 13, 7), 1.8, 1.8);
    p.setPen(Qt::NoPen);
    p.setBrush(glyph);
    p.drawRoundedRect(QRectF(75.6, 8.6, 1.4, 2.8), 0.5, 0.5);
    p.drawRoundedRect(QRectF(63.6, 8.1, 8.2, 3.8), 0.8, 0.8);
    // The system menu's arrow.
    QPen arrow(ink(0.6), 1.2);
    arrow.setCapStyle(Qt::RoundCap);
    arrow.setJoinStyle(Qt::RoundJoin);
    p.setPen(arrow);
    QPainterPath chevron;
    chevron.moveTo(81.5, 8.8);
    chevron.lineTo(84, 11.3);
    chevron.lineTo(86.5, 8.8);
    p.drawPath(chevron);
    p.restore();
}

// One line of code as coloured runs; a run with a null colour is a secret.
struct Run {
    qreal width;
    QColor color;
};

void paintCodeLine(QPainter& p, qreal x, qreal y, const QList<Run>& runs, bool protecting) {
    for (const Run& run : runs) {
        if (!run.color.isValid()) {
            if (protecting) {
                // Masked: a faint orange pill of dots.
                QPainterPath pill;
                pill.addRoundedRect(QRectF(x - 1.5, y - 2, run.width + 3, 6), 3, 3);
                p.fillPath(pill, ui::withAlpha(ui::kOrange(), 0.16));
                p.setPen(QPen(ui::withAlpha(ui::kOrange(), 0.45), 0.6));
                p.setBrush(Qt::NoBrush);
                p.drawPath(pill);
                p.setPen(Qt::NoPen);
                p.setBrush(ui::kOrangeLight());
                for (qreal dot = x + 2.5; dot < x + run.width - 1; dot += 5)
                    p.drawEllipse(QPointF(dot, y + 1), 1.1, 1.1);
            } else {
                QPainterPath bar;
                bar.addRoundedRect(QRectF(x, y, run.width, 2.6), 1.3, 1.3);
                p.fillPath(bar, ui::withAlpha(ui::kCodeGreen(), 0.9));
            }
        } else {
            QPainterPath bar;
            bar.addRoundedRect(QRectF(x, y, run.width, 2.6), 1.3, 1.3);
            p.fillPath(bar, run.color);
        }
        x += run.width + 4;
    }
}

// A desktop corner: the top panel with the tray on the right, and an editor
// window holding a file with two secrets.
QImage desktop(bool protecting) {
    const QSizeF size(270, 110);
    QImage image = canvas(size, 2);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(2, 2);

    QLinearGradient wallpaper(QPointF(0, 0), QPointF(size.width(), size.height()));
    wallpaper.setColorAt(0, QColor(0x1D, 0x1E, 0x26));
    wallpaper.setColorAt(1, QColor(0x10, 0x11, 0x15));
    p.fillRect(QRectF(QPointF(0, 0), size), wallpaper);
    QRadialGradient light(QPointF(200, 22), 120);
    light.setColorAt(0, protecting ? ui::withAlpha(ui::kOrange(), 0.14) : ink(0.05));
    light.setColorAt(1, Qt::transparent);
    p.fillRect(QRectF(QPointF(0, 0), size), light);

    // The editor window, running off the bottom of the picture.
    const QRectF window(16, 38, 238, 100);
    QPainterPath frame;
    frame.addRoundedRect(window, 6, 6);
    p.fillPath(frame, QColor(0x17, 0x18, 0x1E));
    p.save();
    p.setClipPath(frame);
    p.fillRect(QRectF(window.x(), window.y(), window.width(), 13), QColor(0x20, 0x21, 0x29));
    p.fillRect(QRectF(window.x() + 6, window.y() + 3, 46, 10), QColor(0x17, 0x18, 0x1E));
    p.fillRect(QRectF(window.x() + 6, window.y() + 3, 46, 1),
               protecting ? ui::kOrange() : ink(0.25));
    p.restore();
    p.setPen(QPen(ink(0.09), 0.8));
    p.setBrush(Qt::NoBrush);
    p.drawPath(frame);
    // Tab title and the window's buttons.
    p.setPen(Qt::NoPen);
    p.setBrush(ink(0.3));
    p.drawRoundedRect(QRectF(window.x() + 12, window.y() + 7, 28, 2.4), 1.2, 1.2);
    for (int i = 0; i < 3; ++i)
        p.drawEllipse(QPointF(window.right() - 8 - 9 * i, window.y() + 6.5), 2, 2);

    // Two secrets at the top of the file, then ordinary code.
    struct Line {
        qreal indent;
        QList<Run> runs;
    };
    const QColor secret;
    const QColor text = ink(0.35);
    const QList<Line> lines = {
        {0, {{16, ui::kCodePurple()}, {30, ui::kCodeBlue()}, {5, text}, {64, secret}}},
        {0, {{16, ui::kCodePurple()}, {26, ui::kCodeBlue()}, {5, text}, {82, secret}}},
        {0, {}},
        {0, {{22, ui::kCodePurple()}, {40, ui::kCodeBlue()}, {8, text}}},
        {10, {{28, ui::kCodeRed()}, {48, text}, {18, ui::kCodeGreen()}}},
        {10, {{34, ui::kCodeBlue()}, {22, text}}},
        {0, {{8, text}}},
    };
    qreal y = 61;
    for (const Line& line : lines) {
        QPainterPath gutter;
        gutter.addRoundedRect(QRectF(window.x() + 7, y, 4, 2.6), 1.3, 1.3);
        p.fillPath(gutter, ink(0.14));
        paintCodeLine(p, window.x() + 20 + line.indent, y, line.runs, protecting);
        y += 9;
    }

    // The top panel, drawn large so the tray reads at the card's size:
    // overview button on the left, clock in the middle, tray on the right.
    constexpr qreal panelScale = 1.3;
    p.scale(panelScale, panelScale);
    const qreal width = size.width() / panelScale;
    p.fillRect(QRectF(0, 0, width, 20), ui::withAlpha(kPanel, 0.97));
    p.fillRect(QRectF(0, 19.6, width, 0.4), ink(0.08));
    p.setPen(Qt::NoPen);
    p.setBrush(ink(0.4));
    p.drawRoundedRect(QRectF(8, 7.2, 20, 5.6), 2.8, 2.8);
    p.setBrush(ink(0.6));
    p.drawRoundedRect(QRectF(width / 2 - 24, 7.6, 30, 4.8), 2.4, 2.4);
    p.translate(width - 91, 0);
    paintTray(p, protecting);
    return image;
}

// The tray alone while a capture runs, on a strip of panel.
QImage trayCloseUp() {
    const QSizeF size(104, 28);
    constexpr qreal scale = 4;
    QImage image = canvas(size, scale);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    QLinearGradient panel(QPointF(0, 0), QPointF(0, size.height()));
    panel.setColorAt(0, QColor(0x1C, 0x1D, 0x23));
    panel.setColorAt(1, QColor(0x13, 0x14, 0x18));
    p.fillRect(QRectF(QPointF(0, 0), size), panel);
    // Scaled so the tray fills the strip with even margins.
    constexpr qreal trayScale = 1.05;
    p.translate((size.width() - 88 * trayScale) / 2, (size.height() - 20 * trayScale) / 2);
    p.scale(trayScale, trayScale);
    paintTray(p, true);
    return image;
}

} // namespace

QList<Picture> all() {
    return {{QStringLiteral("tray-not-protecting"), desktop(false)},
            {QStringLiteral("tray-protecting"), desktop(true)},
            {QStringLiteral("tray-icon-active"), trayCloseUp()}};
}

} // namespace traypictures
