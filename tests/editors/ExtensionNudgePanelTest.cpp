/*
 * Drives ExtensionNudgePanel::show with a fake desktop installed as the shared one, so a click on
 * Install records the link in desktop.opened instead of opening it. The tests cover the panel's
 * fixed size, its no-focus, on-top flags and its place under the fallback anchor. They also cover
 * the entrance fade and slide, the fifteen-second self-dismissal with a shrinking bar, and the
 * immediate fade-out on either button. Several panels share one position while each keeps its own
 * dismiss timer.
 */
#include "editors/ExtensionNudgePanel.h"
#include "platform/fakes/FakeDesktop.h"
#include "tests/ui/PanelTestSupport.h"
#include "ui/NoticeButton.h"
#include "ui/WrappedText.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

using namespace std::chrono_literals;
using paneltest::scaled;

namespace {

const QUrl kVSCodeLink(QStringLiteral("vscode:extension/tallowbrooker.veilstone"));

// Installs the fake after the base setup and removes it before the base teardown, so the shared
// pointer never outlives the desktop member.
class NudgePanelTest : public paneltest::PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        platform::Desktop::setShared(&desktop);
    }
    void TearDown() override {
        platform::Desktop::setShared(nullptr);
        PanelTest::TearDown();
    }

    platform::FakeDesktop desktop;
};

TEST_F(NudgePanelTest, ShowsUnderTheFallbackAnchorWithEditorText) {
    QPointer<ExtensionNudgePanel> panel = ExtensionNudgePanel::show(
        QStringLiteral("Windsurf"), QUrl("windsurf:extension/tallowbrooker.veilstone"), nullptr);
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->contentGeometry().size(), QSize(320, 136));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));

    // No tray geometry: 16 points inside the right edge, 8 below the top.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // On a screen whose available area starts at x = 0 and is 1920 wide, the left edge lands at
    // 1920 - 320 - 16 = 1584.
    EXPECT_EQ(panel->placedPosition(),
              QPoint(available.x() + available.width() - 320 - 16, available.y() + 8));

    EXPECT_EQ(panel->bodyText(),
              QStringLiteral("Windsurf is open during recording. Install the extension to "
                             "auto-hide secrets."));
    EXPECT_EQ(panel->installButton()->title(), QStringLiteral("Install Extension  \u2192"));
    EXPECT_EQ(panel->laterButton()->title(), QStringLiteral("Later"));
}

// For each name the body must take one or two lines, with the name opening the first line. Each
// panel is deleted before the next name so panels do not pile up.
TEST_F(NudgePanelTest, BodyWrapsToAtMostTwoLines) {
    for (const char* name : {"VS Code", "Windsurf", "Antigravity"}) {
        SCOPED_TRACE(name);
        QPointer<ExtensionNudgePanel> panel =
            ExtensionNudgePanel::show(QString::fromUtf8(name), kVSCodeLink, nullptr);
        ui::WrappedText* body = nullptr;
        for (auto* text : panel->findChildren<ui::WrappedText*>())
            if (text->text() == panel->bodyText())
                body = text;
        ASSERT_TRUE(body);
        const QStringList lines = body->visibleLines();
        EXPECT_GE(lines.size(), 1);
        EXPECT_LE(lines.size(), 2);
        EXPECT_TRUE(lines.first().startsWith(QString::fromUtf8(name)));
        delete panel.data();
    }
}

// When show returns, the fade is still under half and the content sits 10 points above its place.
// Once the fade reaches 1.0, the content sits exactly at the placed position.
TEST_F(NudgePanelTest, EntranceFadesInWhileSlidingDownTenPoints) {
    QPointer<ExtensionNudgePanel> panel =
        ExtensionNudgePanel::show(QStringLiteral("VS Code"), kVSCodeLink, nullptr);
    EXPECT_LT(panel->fadeLevel(), 0.5);
    EXPECT_EQ(panel->contentGeometry().topLeft(), panel->placedPosition() - QPoint(0, 10));
    ASSERT_TRUE(testsupport::waitUntil([&] { return panel->fadeLevel() == 1.0; }));
    EXPECT_EQ(panel->contentGeometry().topLeft(), panel->placedPosition());
}

TEST_F(NudgePanelTest, DismissesItselfAfterFifteenSecondsWithTheBarRunOut) {
    // A tenth of real time, so the bar's frame steps are small beside its run.
    ui::FloatingNoticePanel::setTimeScaleForTesting(0.1);
    QPointer<ExtensionNudgePanel> panel =
        ExtensionNudgePanel::show(QStringLiteral("VS Code"), kVSCodeLink, nullptr);
    qreal lastProgress = panel->progress();
    bool shrinking = true;
    // The panel must still exist part-way through its life, with the bar neither full nor empty.
    testsupport::spin(scaled(6000ms));
    ASSERT_TRUE(panel) << "closed before its time";
    EXPECT_FALSE(panel->isFadingOut());
    EXPECT_LT(panel->progress(), 1.0);
    EXPECT_GT(panel->progress(), 0.0);

    const bool gone = testsupport::waitUntil(
        [&] {
            // Deferred deletes are flushed on each poll so the QPointer clears as soon as a panel
            // awaiting deletion is destroyed.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (!panel)
                return true;
            // Progress may never rise between polls; once a rise is seen, shrinking stays false
            // for good.
            shrinking = shrinking && panel->progress() <= lastProgress;
            lastProgress = panel->progress();
            return false;
        },
        10s);
    EXPECT_TRUE(gone);
    EXPECT_TRUE(shrinking);
    EXPECT_LT(lastProgress, 0.1);
    // A timed dismissal opens nothing.
    EXPECT_TRUE(desktop.opened.isEmpty());
}

// Either button starts the fade at once and stops the dismiss timer. Install passes its link to
// the desktop only when the link is valid, so a default QUrl opens nothing.
TEST_F(NudgePanelTest, ButtonsCloseAtOnceWithTheFade) {
    struct Case {
        const char* label;
        bool install;
        QUrl link;
        QList<QUrl> opened;
    } cases[] = {
        {"Install Extension", true, kVSCodeLink, {kVSCodeLink}},
        {"Install with a link that does not parse", true, QUrl(), {}},
        {"Later", false, kVSCodeLink, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        desktop.opened.clear();
        QPointer<ExtensionNudgePanel> panel =
            ExtensionNudgePanel::show(QStringLiteral("Cursor"), c.link, nullptr);
        testsupport::spin(scaled(1000ms));
        QTest::mouseClick(c.install ? panel->installButton() : panel->laterButton(),
                          Qt::LeftButton);
        EXPECT_EQ(desktop.opened, c.opened);
        EXPECT_TRUE(panel->isFadingOut());
        EXPECT_FALSE(panel->isDismissTimerActive()) << "a later dismissal is still pending";
        EXPECT_TRUE(paneltest::waitUntilGone(panel, scaled(200ms) + 2s));
    }
}

TEST_F(NudgePanelTest, SeveralNudgesStackAtOnePlaceEachWithItsOwnTimer) {
    QPointer<ExtensionNudgePanel> first =
        ExtensionNudgePanel::show(QStringLiteral("VS Code"), kVSCodeLink, nullptr);
    QPointer<ExtensionNudgePanel> second = ExtensionNudgePanel::show(
        QStringLiteral("Windsurf"), QUrl("windsurf:extension/tallowbrooker.veilstone"), nullptr);
    EXPECT_EQ(first->placedPosition(), second->placedPosition());
    EXPECT_TRUE(first->isDismissTimerActive());
    EXPECT_TRUE(second->isDismissTimerActive());

    // Closing the first panel leaves the second one's timer running until its own dismissal.
    QTest::mouseClick(first->laterButton(), Qt::LeftButton);
    EXPECT_TRUE(paneltest::waitUntilGone(first, 2s));
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->isDismissTimerActive());
    EXPECT_TRUE(paneltest::waitUntilGone(second, scaled(15200ms) + 3s));
}

} // namespace
