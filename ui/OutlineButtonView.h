// A quiet secondary button: a faint tinted fill, a tinted hairline border and
// a title in the tint colour.
#pragma once

#include "ui/ButtonView.h"

#include <QColor>

namespace ui {

class OutlineButtonView : public ButtonView {
    Q_OBJECT
public:
    OutlineButtonView(QWidget* parent, const QRectF& frame, const QString& title,
                      const QColor& tint, std::function<void()> handler);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor tint_;
};

} // namespace ui
