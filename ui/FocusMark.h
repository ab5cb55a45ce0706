// The keyboard focus mark of a first-run window: a ring in the light accent
// orange a little outside the control that has the keyboard, following its
// rounded corners. It shows while the keyboard is in use (from a key pressed
// in any of the agent's windows until the next mouse press), so a mouse user
// never sees it, and follows the control as it moves. One per window, laid
// over the view the window's controls live in; each control tells the shape
// of its mark with setShape().
#pragma once

#include <QPointer>
#include <QRectF>
#include <QWidget>

namespace ui {

class FocusMark : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kLineWidth = 2.0;
    static constexpr qreal kGap = 2.0; // between the control's edge and the ring

    // Marks the controls inside view (and view's window) that take the keyboard.
    explicit FocusMark(QWidget* view);

    // The mark around control: its rectangle less inset on every side, with
    // corners of cornerRadius (0 for square ones).
    static void setShape(QWidget* control, qreal cornerRadius, qreal inset = 0.0);

    // The control marked now; null while the mark is hidden.
    QWidget* target() const { return target_; }
    // The area the ring surrounds, in the view's coordinates.
    QRectF markedRect() const { return marked_.translated(pos()); }

    // Whether the keyboard is in use: true after a key press, false after a
    // mouse press, across the agent's windows.
    static bool keyboardInUse();
    static void setKeyboardInUse(bool inUse);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();

    QWidget* view_;
    QPointer<QWidget> target_;
    QRectF marked_; // in this widget's coordinates
    qreal radius_ = 0.0;
};

} // namespace ui
