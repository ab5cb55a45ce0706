#include "ui/Spinner.h"

#include <QPainter>
#include <QTimer>

#include <cmath>

namespace ui {
namespace {
constexpr int kSpokes = 12;
}

Spinner::Spinner(QWidget* parent)
    : QWidget(parent)
    , timer_(new QTimer(this)) {
    timer_->setInterval(80);
    connect(timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % kSpokes;
        update();
    });
}

void Spinner::startAnimation() {
    timer_->start();
}

void Spinner::stopAnimation() {
    timer_->stop();
}

bool Spinner::isAnimating() const {
    return timer_->isActive();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(width(), height());
    painter.translate(width() / 2.0, height() / 2.0);
    const qreal outer = side / 2.0 - 1.0;
    const qreal inner = outer * 0.5;
    for (int i = 0; i < kSpokes; ++i) {
        // The leading spoke is brightest; the ones behind it fade.
        const int age = (step_ - i + kSpokes) % kSpokes;
        QColor colour(Qt::white);
        colour.setAlphaF(float(1.0 - 0.75 * age / (kSpokes - 1)));
        painter.setPen(QPen(colour, side / 9.0, Qt::SolidLine, Qt::RoundCap));
        painter.save();
        painter.rotate(360.0 * i / kSpokes);
        painter.drawLine(QPointF(0, -inner), QPointF(0, -outer));
        painter.restore();
    }
}

} // namespace ui
