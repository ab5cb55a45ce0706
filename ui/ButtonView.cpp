/*
 * Builds a view that places itself in its parent and lays one PlainButton over its whole area,
 * forwarding that button's clicks to clickHandler; resizeEvent keeps the button covering the view.
 */
#include "ui/ButtonView.h"

#include "ui/PlainButton.h"
#include "ui/Views.h"

namespace ui {

ButtonView::ButtonView(QWidget* parent, const QRectF& frame, std::function<void()> handler)
    : QWidget(parent)
    , clickHandler(std::move(handler)) {
    placeOrResize(this, parent, frame);
    button_ = new PlainButton(this, QRectF(0, 0, frame.width(), frame.height()));
    connect(button_, &PlainButton::clicked, this, [this] {
        // clickHandler is public and read at each click, so it may be replaced or left empty; an
        // empty one makes the click do nothing.
        if (clickHandler)
            clickHandler();
    });
}

QString ButtonView::title() const {
    return button_->text();
}

void ButtonView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // button_ is still null while the constructor's placeOrResize runs, so a resize at that point
    // is skipped.
    if (button_)
        button_->setGeometry(rect());
}

} // namespace ui
