// The flat, rounded push area of the notice panels: a filled rounded
// rectangle with a centred title and a clicked() signal on a left click
// released inside it.
#pragma once

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QWidget>

namespace ui {

class NoticeButton : public QWidget {
    Q_OBJECT
public:
    NoticeButton(const QString& title, QWidget* parent);

    // The fill; a gradient brush is taken in the button's own coordinates.
    void setFill(const QBrush& fill);
    void setTitleFont(const QFont& font);
    void setTitleColor(const QColor& color);
    void setCornerRadius(qreal radius);

    QString title() const { return title_; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString title_;
    QBrush fill_;
    QColor titleColor_ = Qt::white;
    qreal cornerRadius_ = 7;
    bool pressed_ = false;
};

} // namespace ui
