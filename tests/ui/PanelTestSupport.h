// Helpers for tests of the floating notice panels: shortened timers and a
// clean slate of panels around every test.
#pragma once

#include "tests/support/TestSupport.h"
#include "ui/FloatingNoticePanel.h"

#include <QApplication>
#include <QPointer>

#include <gtest/gtest.h>

namespace paneltest {

// Every panel time runs at this share of real time.
inline constexpr double kTimeScale = 0.02;

inline std::chrono::milliseconds scaled(std::chrono::milliseconds real) {
    return ui::FloatingNoticePanel::scaled(real);
}

inline QList<ui::FloatingNoticePanel*> openPanels() {
    QList<ui::FloatingNoticePanel*> panels;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* panel = qobject_cast<ui::FloatingNoticePanel*>(widget))
            panels << panel;
    return panels;
}

// Runs the event loop, deferred deletions included, until the panel is gone.
template <typename Panel>
bool waitUntilGone(const QPointer<Panel>& panel, std::chrono::milliseconds timeout) {
    return testsupport::waitUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return panel.isNull();
        },
        timeout);
}

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override { ui::FloatingNoticePanel::setTimeScaleForTesting(kTimeScale); }
    void TearDown() override {
        qDeleteAll(openPanels());
        ui::FloatingNoticePanel::setTimeScaleForTesting(1.0);
    }
};

} // namespace paneltest
