// The install button of an editor row: an icon or spinner, a short label and a
// tinted rounded background that brightens under the mouse. It moves between
// install (or reinstall), installing, installed and failed ("Retry"). A
// transparent button over the whole control takes the clicks and carries the tag.
#pragma once

#include <QColor>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

class QLabel;

namespace ui {

class ImageView;
class PlainButton;
class Spinner;

class HoverButton : public QWidget {
    Q_OBJECT
public:
    // Called with the click button (its parent is this control) when clicked.
    using Action = std::function<void(PlainButton* sender)>;

    // target bounds the action's life: once it is gone, clicks do nothing.
    HoverButton(QWidget* parent, const QRectF& frame, bool installed, QObject* target,
                Action action, int tag);

    void showInstalling();
    void showInstalled();
    void showFailed();

    int tag() const { return tag_; }
    bool isBusy() const { return isBusy_; }
    QColor normalBackground() const { return normalBg_; }
    QColor hoverBackground() const { return hoverBg_; }
    QColor background() const { return background_; }
    QColor borderColor() const { return borderColor_; }
    QString labelText() const;
    QColor labelColor() const { return labelColor_; }
    // The name of the icon shown; empty while the spinner shows instead.
    QString iconName() const { return iconName_; }
    bool isSpinning() const;
    PlainButton* clickButton() const { return clickBtn_; }

    // The control under a click button, or null when sender is not one.
    static HoverButton* owning(const QObject* sender);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setLook(const QColor& normal, const QColor& hover, const QColor& border);
    void setLabel(const QString& text, const QColor& color);
    void setIcon(const QString& name, const QColor& tint);
    void animateBackground(const QColor& to);

    bool isBusy_ = false;
    QColor normalBg_;
    QColor hoverBg_;
    QColor background_;
    QColor borderColor_;
    QColor labelColor_;
    QString iconName_;
    int tag_ = 0;
    QLabel* label_ = nullptr;
    ImageView* iconView_ = nullptr;
    Spinner* spinner_ = nullptr;
    PlainButton* clickBtn_ = nullptr;
    QPointer<QVariantAnimation> hoverAnimation_;
};

} // namespace ui
