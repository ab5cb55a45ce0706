// A view covered by one borderless button that runs clickHandler when
// clicked. The view draws its own look under the button; the button draws the
// title. Base of the gradient and outline buttons.
#pragma once

#include <QWidget>

#include <functional>

namespace ui {

class PlainButton;

class ButtonView : public QWidget {
    Q_OBJECT
public:
    QString title() const;
    PlainButton* button() const { return button_; }

    std::function<void()> clickHandler;

protected:
    ButtonView(QWidget* parent, const QRectF& frame, std::function<void()> handler);
    void resizeEvent(QResizeEvent* event) override;

private:
    PlainButton* button_ = nullptr;
};

} // namespace ui
