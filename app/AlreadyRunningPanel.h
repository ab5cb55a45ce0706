// The notice shown under the tray icon when the agent is started again while
// it runs: it says the agent is already running and goes away by itself
// after 6 seconds, or at once on "Got it".
#pragma once

#include "ui/FloatingNoticePanel.h"

class QSystemTrayIcon;

namespace ui {
class NoticeButton;
}

class AlreadyRunningPanel : public ui::FloatingNoticePanel {
    Q_OBJECT
public:
    static constexpr int kWidth = 300;
    static constexpr int kHeight = 110;
    static constexpr std::chrono::milliseconds kAutoDismiss{6000};

    // Builds, places and shows a new panel. While one is on screen (and not
    // yet fading out), a call refreshes it instead: its 6 seconds start over
    // and no second panel opens, however many reopens come. The panel
    // deletes itself once it has faded out; the pointer is for observation only.
    static AlreadyRunningPanel* show(QSystemTrayIcon* statusItem);

    ui::NoticeButton* gotItButton() const { return gotItButton_; }

protected:
    void paintContent(QPainter& painter) override;

private:
    AlreadyRunningPanel();

    ui::NoticeButton* gotItButton_ = nullptr;
};
