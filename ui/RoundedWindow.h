// The frame of the agent's first-run windows: a frameless, floating window of
// fixed size with a dark rounded content view that clips everything inside to
// its corners, draws a hairline border and drags the window. The first time
// the window is shown it fades in while growing from 0.92 to full size.
// Around the content lies the outline's margin (ui/WindowOutline.h): a
// shadow on a composited desktop, cut away on a plain one, where the
// entrance grows the cut-out window without the fade it cannot show. Menus
// and tooltips of the window are dark like it. The control that has the
// keyboard is marked (ui/FocusMark.h).
#pragma once

#include "ui/Views.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

namespace ui {

class DraggableView;
class LayerEffect;
class WindowOutline;

class RoundedWindow : public QWidget {
    Q_OBJECT
public:
    struct Look {
        QSize size;
        QColor background;
        qreal cornerRadius = 0.0;
        QColor borderColor;
    };

    explicit RoundedWindow(const Look& look, QWidget* parent = nullptr);

    // The view every part of the window is laid out in, (0, 0) to the look's size.
    DraggableView* contentView() const { return content_; }
    WindowOutline* outline() const { return outline_; }
    // Where the content is on the screen: the window less its outline's margin.
    QRect contentGeometry() const;

    // Shows the window above the others, gives it the keyboard and asks the
    // desktop to bring it forward.
    void makeKeyAndOrderFront();

    // True while the entrance plays.
    bool isEntering() const;

    // Where the window goes on a screen's available area when its content
    // lies at content (in the window's coordinates): the content centred, but
    // never above or left of the area, so content larger than the screen
    // (a scaled desktop on a small screen) keeps its top edge in reach.
    static QPoint centredPosition(const QRect& available, const QRect& content);

    static constexpr int kEntranceMs = 400;
    static constexpr qreal kEntranceScale = 0.92;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void animateEntrance();
    void showEntranceStep(qreal t);

    DraggableView* content_ = nullptr;
    WindowOutline* outline_ = nullptr;
    bool entranceDone_ = false;
    QPointer<QVariantAnimation> entrance_;
};

} // namespace ui
