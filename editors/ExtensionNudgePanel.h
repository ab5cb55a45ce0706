// The notice shown under the tray icon when a supported editor runs without
// the editor extension during a recording: it names the editor, offers the
// editor's install link, and dismisses itself after 15 seconds while a thin
// bar along its bottom edge shrinks to the left.
#pragma once

#include "ui/FloatingNoticePanel.h"

#include <QUrl>

class QSystemTrayIcon;
class QVariantAnimation;

namespace ui {
class NoticeButton;
class WrappedText;
} // namespace ui

class ExtensionNudgePanel : public ui::FloatingNoticePanel {
    Q_OBJECT
public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 136;
    static constexpr std::chrono::milliseconds kAutoDismiss{15000};

    // Builds, places, shows and times a new panel. Each call makes its own
    // panel; several open at the same place, each with its own timer. The
    // panel deletes itself once it has faded out; the pointer is returned for
    // observation only (hold it in a QPointer).
    static ExtensionNudgePanel* show(const QString& editorName, const QUrl& installURL,
                                     QSystemTrayIcon* statusItem);

    QString bodyText() const;
    // The share of the progress bar still filled, from 1 down to 0.
    qreal progress() const { return progress_; }
    ui::NoticeButton* installButton() const { return installButton_; }
    ui::NoticeButton* laterButton() const { return laterButton_; }

protected:
    void paintContent(QPainter& painter) override;
    void willAnimateIn() override;

private:
    ExtensionNudgePanel(const QString& editorName, const QUrl& installURL);
    void buildUI(const QString& editorName);
    void installTapped();
    void laterTapped();

    QUrl installURL_;
    qreal progress_ = 1.0;
    QVariantAnimation* progressAnimation_ = nullptr;
    ui::WrappedText* body_ = nullptr;
    ui::NoticeButton* installButton_ = nullptr;
    ui::NoticeButton* laterButton_ = nullptr;
};
