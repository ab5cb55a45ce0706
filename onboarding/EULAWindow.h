// The end-user licence agreement shown at first launch: a dark rounded window
// with the agreement text to read and two choices. The owner learns the
// choice through onAccept and onDecline; accepting also closes the window,
// declining leaves it open (the owner quits the agent). There is no third
// way out: the window manager's close and Escape decline. Tab moves from the
// text to "Decline" and "I Accept"; Space or Enter presses the button that
// has the keyboard, so Enter accepts only from "I Accept" itself.
#pragma once

#include "ui/RoundedWindow.h"

#include <functional>

class QLabel;
class QTextEdit;

namespace ui {
class ImageView;
class PlainButton;
} // namespace ui

class EULAWindow : public ui::RoundedWindow {
    Q_OBJECT
public:
    // Builds the window centred on the screen; the owner sets the callbacks
    // and then shows it (makeKeyAndOrderFront).
    explicit EULAWindow(QWidget* parent = nullptr);

    std::function<void()> onAccept;
    std::function<void()> onDecline;

    // The agreement, read once from the resource bundle's "eula.txt".
    const QString& eulaText() const { return eulaText_; }

    void acceptClicked();
    void declineClicked();

    // Parts of the window, for checks and pictures.
    QLabel* titleLabel() const { return title_; }
    QTextEdit* textView() const { return textView_; }
    ui::ImageView* logoView() const { return logo_; }
    ui::PlainButton* acceptButton() const { return accept_; }
    ui::PlainButton* declineButton() const { return decline_; }

    // Shown in place of the agreement when its file is missing or unreadable.
    static QString missingTextNotice();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void setupUI();

    QString eulaText_;
    bool accepting_ = false;
    ui::ImageView* logo_ = nullptr;
    QLabel* title_ = nullptr;
    QTextEdit* textView_ = nullptr;
    ui::PlainButton* decline_ = nullptr;
    ui::PlainButton* accept_ = nullptr;
};
