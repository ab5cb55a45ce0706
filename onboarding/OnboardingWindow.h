// The first-run guide: a dark rounded window that shows six pages one at a
// time, with a close cross, a back button and one orange primary button that
// leads on ("Get Started  →", "Next  →", "Close onboarding"). Pages slide in
// and out; the window fades in and grows on its first showing. Closing only
// hides the window, so showing it again returns to the page it was left on.
// Tab goes through the close cross, the page's controls, "Back" and the
// primary button in reading order; Space or Enter presses the one with the
// keyboard (the primary button at first and after every page change), and
// Escape is the close cross.
//
// Pages are built by the page builders (onboarding/OnboardingPages.h), which
// add their views to pageContainer() and may run one repeating timer through
// startCodeTimer() or startHowItWorksTimer(); every page change and the
// window's destruction stop those timers.
#pragma once

#include "ui/RoundedWindow.h"

#include "ui/GradientButtonView.h"

#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>

#include <array>
#include <functional>

namespace ui {
class HoverCursorButton;
class LayerView;
class PlainButton;
} // namespace ui

class OnboardingWindow : public ui::RoundedWindow {
    Q_OBJECT
public:
    using PageBuilder = std::function<void(OnboardingWindow&)>;
    static constexpr int totalPages = 6;

    // Builds the window with page 0 shown, centred on the screen; the owner
    // sets onComplete and shows it (makeKeyAndOrderFront).
    explicit OnboardingWindow(QWidget* parent = nullptr);
    // The same with other page builders in place of the agent's pages.
    explicit OnboardingWindow(std::array<PageBuilder, totalPages> builders,
                              QWidget* parent = nullptr);
    ~OnboardingWindow() override;

    // Run when the user finishes the last page (not when the window is closed).
    std::function<void()> onComplete;

    int currentPage() const { return currentPage_; }

    // --- For the page builders ---

    // The 620 × 456 view a page builder fills; its direct children are the page.
    QWidget* pageContainer() const;
    // Starts the welcome page's (or the how-it-works page's) repeating timer:
    // tick runs every intervalMs until the page changes or the window goes.
    QTimer* startCodeTimer(int intervalMs, std::function<void()> tick);
    QTimer* startHowItWorksTimer(int intervalMs, std::function<void()> tick);
    QTimer* codeTimer() const { return codeTimer_; }
    QTimer* howItWorksTimer() const { return howItWorksTimer_; }

    // --- Parts of the window, for checks and pictures ---

    QWidget* navBar() const;
    ui::PlainButton* backButton() const { return backButton_; }
    ui::GradientButtonView* nextButtonView() const { return nextButtonView_; }
    ui::HoverCursorButton* closeButton() const { return closeButton_; }
    // True while the old page slides out or the new one slides in.
    bool isSliding() const { return slide_ != nullptr; }

    // The primary button's title and width on a page.
    static QString primaryTitle(int page);
    static int primaryWidth(int page);

    static constexpr int kSlideMs = 120;
    static constexpr int kSlideDistance = 60;

private:
    void setupLayout();
    void showPage(int page, int direction);
    void buildPage(int page, bool animated, int direction);
    void orderTabs();
    void slide(const QList<QWidget*>& views, int dx, bool in, std::function<void()> done);
    void primaryClicked();
    void backClicked();
    void closeClicked();
    void stopPageTimers();
    QTimer* startPageTimer(QPointer<QTimer>& slot, int intervalMs, std::function<void()> tick);

    std::array<PageBuilder, totalPages> builders_;
    int currentPage_ = 0;
    QPointer<QTimer> howItWorksTimer_;
    ui::LayerView* pageContainer_ = nullptr;
    ui::LayerView* navBar_ = nullptr;
    ui::PlainButton* backButton_ = nullptr;
    QPointer<ui::GradientButtonView> nextButtonView_;
    ui::HoverCursorButton* closeButton_ = nullptr;
    QPointer<QTimer> codeTimer_;
    QPointer<QVariantAnimation> slide_;
};
