// A small indeterminate progress wheel: light spokes fading round a circle,
// for dark backgrounds.
#pragma once

#include <QWidget>

class QTimer;

namespace ui {

class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(QWidget* parent = nullptr);

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer* timer_ = nullptr;
    int step_ = 0;
};

} // namespace ui
