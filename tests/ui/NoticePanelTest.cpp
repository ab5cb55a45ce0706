#include "app/AlreadyRunningPanel.h"
#include "editors/ExtensionNudgePanel.h"
#include "tests/support/LogCapture.h"
#include "tests/ui/PanelTestSupport.h"
#include "ui/Frames.h"
#include "ui/NoticeButton.h"
#include "ui/WrappedText.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <functional>

using namespace std::chrono_literals;
using paneltest::scaled;
using ui::NoticePlacement;

namespace {

TEST(NoticePlacement, UnderTheAnchorClampedToTheScreen) {
    // A 1920 × 1080 screen with a 25-point bar at the top.
    const QRect available(0, 25, 1920, 1055);
    const QSize nudge(320, 136);
    struct Case {
        const char* label;
        std::optional<QRect> anchor;
        QRect available;
        QSize panel;
        QPoint expected;
    } cases[] = {
        {"centred under the anchor", QRect(990, 0, 20, 25), available, nudge, {840, 33}},
        {"anchor 100 points from the left: x = 8, never negative",
         QRect(90, 0, 20, 25),
         available,
         nudge,
         {8, 33}},
        {"anchor near the right edge: maxX - 328",
         QRect(1890, 0, 24, 25),
         available,
         nudge,
         {1920 - 328, 33}},
        {"8 points below a taller anchor", QRect(990, 0, 20, 40), available, nudge, {840, 48}},
        {"no anchor: 16 inside the right edge, 8 below the top",
         std::nullopt,
         available,
         nudge,
         {1920 - 320 - 16, 33}},
        {"no anchor, the smaller panel",
         std::nullopt,
         available,
         QSize(300, 110),
         {1920 - 300 - 16, 33}},
        {"no anchor on a screen right of another",
         std::nullopt,
         QRect(1920, 0, 1280, 1024),
         nudge,
         {1920 + 1280 - 320 - 16, 8}},
        {"tray at the bottom: 8 points above the anchor instead",
         QRect(1800, 1040, 24, 40),
         QRect(0, 0, 1920, 1040),
         nudge,
         {1592, 1040 - 8 - 136}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(NoticePlacement::origin(c.anchor, c.available, c.panel), c.expected);
    }
}

TEST(NoticePlacement, FallbackAnchorSitsJustAboveTheAvailableArea) {
    const QRect anchor = NoticePlacement::fallbackAnchor(QRect(0, 25, 1920, 1055), 320);
    EXPECT_EQ(anchor, QRect(1920 - 320 - 16, -3, 320, 28));
    EXPECT_EQ(anchor.y() + anchor.height(), 25);
}

TEST(Frames, BottomLeftFramesBecomeTopLeftRectangles) {
    EXPECT_EQ(ui::frameFromBottomLeft(52, 98, 256, 17, 136), QRectF(52, 21, 256, 17));
    EXPECT_EQ(ui::frameFromBottomLeft(0, 0, 320, 3, 136), QRectF(0, 133, 320, 3));
    EXPECT_EQ(ui::frameFromBottomLeft(0, 5.5, 268, 15, 26), QRectF(0, 5.5, 268, 15));
    EXPECT_EQ(ui::frameFromBottomLeftRounded(16, 8, 268, 26, 110), QRect(16, 76, 268, 26));
}

TEST(WrappedText, WrapsKeepsLineBreaksAndElidesTheLastLine) {
    QWidget parent;
    ui::WrappedText text(QStringLiteral("short"), &parent);
    text.resize(120, 40);
    text.setMaximumLines(2);
    EXPECT_EQ(text.visibleLines(), QStringList({"short"}));

    ui::WrappedText broken(QStringLiteral("one\ntwo"), &parent);
    broken.resize(400, 40);
    broken.setMaximumLines(2);
    EXPECT_EQ(broken.visibleLines(), QStringList({"one", "two"}));

    const QString longText = QStringLiteral("word ").repeated(60).trimmed();
    ui::WrappedText cut(longText, &parent);
    cut.resize(120, 40);
    cut.setMaximumLines(2);
    const QStringList lines = cut.visibleLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026))) << lines[1].toStdString();
    EXPECT_LE(QFontMetrics(cut.font()).horizontalAdvance(lines[1]), 120);

    // Allowed to shrink, text far too long is still cut at the full size.
    cut.setMinimumPixelSize(9);
    EXPECT_EQ(cut.fittedFont(), cut.font());
    EXPECT_EQ(cut.visibleLines().size(), 2);

    cut.setMaximumLines(0);
    EXPECT_GT(cut.visibleLines().size(), 2);
}

TEST(WrappedText, ShrinksANearMissToFit) {
    QWidget parent;
    QFont font = parent.font();
    font.setPixelSize(12);
    const QString line = QStringLiteral("Antigravity is open during recording.");
    QFont smaller = font;
    smaller.setPixelSize(11);
    ui::WrappedText text(line, &parent);
    text.setFont(font);
    text.setMaximumLines(1);
    text.resize(QFontMetrics(smaller).horizontalAdvance(line) + 1, 20);
    ASSERT_GT(QFontMetrics(font).horizontalAdvance(line), text.width());

    EXPECT_NE(text.visibleLines(), QStringList({line})) << "fits without shrinking";
    text.setMinimumPixelSize(11);
    EXPECT_EQ(text.visibleLines(), QStringList({line}));
    EXPECT_LE(QFontInfo(text.fittedFont()).pixelSize(), 11);
}

class AlreadyRunningPanelTest : public paneltest::PanelTest {};

TEST_F(AlreadyRunningPanelTest, ShowsWithoutTakingFocus) {
    QWidget front;
    front.setWindowTitle(QStringLiteral("front application"));
    front.show();
    front.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&front));

    QPointer<AlreadyRunningPanel> panel = AlreadyRunningPanel::show(nullptr);
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->contentGeometry().size(), QSize(300, 110));
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(panel->focusPolicy(), Qt::NoFocus);
    // The offscreen platform activates every window it shows, whatever its
    // flags; a real window system keeps the front window active.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
        testsupport::spin(scaled(400ms) + 50ms);
        EXPECT_EQ(QApplication::activeWindow(), &front);
    }
    EXPECT_EQ(panel->gotItButton()->title(), QStringLiteral("Got it"));

    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(panel->placedPosition(),
              QPoint(available.x() + available.width() - 300 - 16, available.y() + 8));
}

TEST_F(AlreadyRunningPanelTest, AReopenWhileItShowsRefreshesItInsteadOfOpeningAnother) {
    ui::FloatingNoticePanel::setTimeScaleForTesting(0.5); // 3 s on screen
    QPointer<AlreadyRunningPanel> first = AlreadyRunningPanel::show(nullptr);
    testsupport::spin(scaled(2000ms));
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(AlreadyRunningPanel::show(nullptr), first.data());
    int visible = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        visible += qobject_cast<AlreadyRunningPanel*>(widget) && widget->isVisible();
    EXPECT_EQ(visible, 1);

    // Its time started over: still there when its first 6 s are up, gone
    // about 6 s after the refresh.
    testsupport::spin(scaled(5000ms));
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->isFadingOut());
    EXPECT_TRUE(paneltest::waitUntilGone(first, scaled(1200ms) + 2s));

    // Once it has gone, the next reopen shows a new panel.
    QPointer<AlreadyRunningPanel> second = AlreadyRunningPanel::show(nullptr);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->isVisible());
    second->dismiss();
    EXPECT_TRUE(paneltest::waitUntilGone(second, 2s));
}

TEST_F(AlreadyRunningPanelTest, GotItClosesAtOnceWithTheFadeAndNothingLater) {
    QPointer<AlreadyRunningPanel> panel = AlreadyRunningPanel::show(nullptr);
    testsupport::spin(scaled(1000ms));
    QTest::mouseClick(panel->gotItButton(), Qt::LeftButton);
    EXPECT_TRUE(panel->isFadingOut());
    EXPECT_FALSE(panel->isDismissTimerActive());
    // A second click while fading changes nothing.
    QTest::mouseClick(panel->gotItButton(), Qt::LeftButton);
    EXPECT_TRUE(paneltest::waitUntilGone(panel, scaled(200ms) + 2s));
}

TEST_F(AlreadyRunningPanelTest, ADismissalDuringTheEntranceFadesFromWhereItIs) {
    QPointer<AlreadyRunningPanel> panel = AlreadyRunningPanel::show(nullptr);
    panel->dismiss();
    testsupport::spin(20ms);
    ASSERT_TRUE(paneltest::waitUntilGone(panel, 2s));
}

TEST_F(AlreadyRunningPanelTest, APanelStillOpenWhenTheAgentQuitsIsReleased) {
    QPointer<AlreadyRunningPanel> panel = AlreadyRunningPanel::show(nullptr);
    // exit() ends the loop without closing windows first, unlike quit().
    QTimer::singleShot(scaled(1000ms), qApp, [] { QCoreApplication::exit(0); });
    QApplication::exec();
    EXPECT_TRUE(panel.isNull());
}

// Without a display nobody sees a fade or a stacking order: the panels ask
// the platform for neither, which it would answer with a warning each time,
// some 60 a second through a fade. Their own fade level still runs.
TEST_F(AlreadyRunningPanelTest, WithoutADisplayThePanelsAskNoOpacityAndNoRaise) {
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        GTEST_SKIP() << "needs the offscreen platform";
    ui::FloatingNoticePanel::setTimeScaleForTesting(1.0);
    const std::function<ui::FloatingNoticePanel*()> panels[] = {
        [] { return AlreadyRunningPanel::show(nullptr); },
        [] {
            return ExtensionNudgePanel::show(QStringLiteral("VS Code"),
                                             QUrl(QStringLiteral("vscode:extension/x.y")), nullptr);
        },
    };
    for (const auto& show : panels) {
        LogCapture log("default"); // Qt's platform plugins log there
        QPointer<ui::FloatingNoticePanel> panel = show();
        ASSERT_TRUE(panel);
        EXPECT_LT(panel->fadeLevel(), 0.5);
        ASSERT_TRUE(testsupport::waitUntil([&] { return panel->fadeLevel() == 1.0; }, 2s));
        testsupport::spin(200ms);
        panel->dismiss();
        ASSERT_TRUE(paneltest::waitUntilGone(panel, 2s));
        EXPECT_EQ(log.countStartingWith(QStringLiteral("warning: This plugin does not support")), 0)
            << log.lines().join(u'\n').toStdString();
    }
}

TEST(NoticeButton, ClicksOnlyWhenReleasedInside) {
    QWidget parent;
    ui::NoticeButton button(QStringLiteral("Later"), &parent);
    button.setGeometry(0, 0, 110, 28);
    parent.show();
    int clicks = 0;
    QObject::connect(&button, &ui::NoticeButton::clicked, [&] { ++clicks; });
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::mouseClick(&button, Qt::RightButton);
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(200, 10));
    EXPECT_EQ(clicks, 1);
}

} // namespace
