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

    // Builds, places and shows a new panel; each call makes its own, so
    // repeated reopens stack panels at the same place. The panel deletes
    // itself once it has faded out; the pointer is for observation only.
    static AlreadyRunningPanel* show(QSystemTrayIcon* statusItem);

    ui::NoticeButton* gotItButton() const { return gotItButton_; }

protected:
    void paintContent(QPainter& painter) override;

private:
    AlreadyRunningPanel();

    ui::NoticeButton* gotItButton_ = nullptr;
};
