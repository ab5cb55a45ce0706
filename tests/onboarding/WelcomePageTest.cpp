/*
 * Checks the onboarding window's welcome page: where the demo editor, logo, product name and pitch
 * sit, what the demo's code lines read, and how the demo's recording badge and blur follow its
 * tick count. The fixture opens the window, and the WelcomePage helpers look up the demo's widgets
 * by object name. manualDemo stops the window's code timer so a test can step the
 * CodeDemoAnimation itself with tickTo. A test that steps by hand must call manualDemo first, or
 * the running 100 ms timer could add ticks between its checks.
 */
#include "IntroPagesFixture.h"

#include "onboarding/CodeDemo.h"
#include "ui/AppLogo.h"
#include "ui/GradientLabel.h"
#include "ui/Views.h"
#include "ui/WrappedText.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <map>

using namespace std::chrono_literals;

namespace {

class WelcomePage : public IntroPagesFixture {
protected:
    QWidget* editor() const { return find(QStringLiteral("codeDemo")); }
    QWidget* badge() const { return find(QLatin1String(onboarding::kRecBadgeName)); }
    onboarding::CodeDemoAnimation* animation() const {
        return find<onboarding::CodeDemoAnimation>(QStringLiteral("codeDemoAnimation"));
    }
    // Searches the editor recursively, so values nested inside other editor widgets count too. The
    // order is whatever findChildren yields, which is why the code-lines test sorts the values
    // before comparing them.
    QList<QWidget*> sensitive() const {
        QList<QWidget*> views;
        for (QWidget* view : editor()->findChildren<QWidget*>())
            if (view->objectName().startsWith(QLatin1String(onboarding::kSensitivePrefix)))
                views << view;
        return views;
    }
    // The demo driven by hand, its own timer stopped.
    onboarding::CodeDemoAnimation* manualDemo() {
        // Stopped before the animation is handed out, so from here on ticks come only from tick().
        window->codeTimer()->stop();
        return animation();
    }
    // Steps until ticks() equals count exactly. A count behind the current one is reached only
    // after the cycle wraps to 0, so count must be a tick the cycle reaches (0 to 61 in the cycle
    // test).
    static void tickTo(onboarding::CodeDemoAnimation* demo, int count) {
        while (demo->ticks() != count)
            demo->tick();
    }
};

TEST_F(WelcomePage, PlacesDemoLogoNameAndPitch) {
    open();
    struct Row {
        const char* name;
        QRect frame; // in the 620 × 456 container, top-left origin
    };
    // Every frame must match exactly, and each view must be a direct child of the page container,
    // not of some wrapper.
    for (const Row& row :
         {Row{"codeDemo", QRect(28, 42, 564, 240)}, Row{"logo", QRect(28, 314, 56, 56)},
          Row{"productName", QRect(100, 314, 400, 58)}, Row{"subtitle", QRect(28, 386, 564, 58)}}) {
        QWidget* view = find(QLatin1String(row.name));
        ASSERT_NE(view, nullptr) << row.name;
        EXPECT_EQ(view->geometry(), row.frame) << row.name;
        EXPECT_EQ(view->parentWidget(), window->pageContainer()) << row.name;
    }
    EXPECT_EQ(find<ui::GradientLabel>(QStringLiteral("productName"))->text(),
              QStringLiteral("Veilstone"));
    auto* subtitle = find<ui::WrappedText>(QStringLiteral("subtitle"));
    EXPECT_EQ(subtitle->text(),
              QStringLiteral("Hides sensitive data in your editor the moment screen recording "
                             "starts. No more leaked API keys, tokens, or passwords in tutorials "
                             "and demos."));
    // All of the pitch shows: nothing is cut off with an ellipsis.
    EXPECT_FALSE(subtitle->visibleLines().join(' ').contains(QChar(0x2026)));
    // The welcome page has no section label.
    for (QLabel* label :
         window->pageContainer()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        EXPECT_NE(label->geometry(), QRect(32, 24, 200, 18)) << label->text().toStdString();
}

TEST_F(WelcomePage, LogoFromTheBundleElseTheApplicationIcon) {
    // Samples the logo's middle pixel. An empty pixmap gives an invalid QColor, which equals
    // neither the fallback's centre nor blue.
    const auto centre = [this] {
        auto* logo = find<ui::ImageView>(QStringLiteral("logo"));
        const QImage image = logo->pixmap().toImage();
        return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
    };
    // The fallback is rendered at the logo's 56 × 56 size at ratio 2.0, and only its centre pixel
    // is compared.
    const QImage fallback = ui::applicationIcon().pixmap(QSize(56, 56), 2.0).toImage();
    const QColor fallbackCentre = fallback.pixelColor(fallback.width() / 2, fallback.height() / 2);

    open(); // no picture in the bundle
    EXPECT_EQ(centre(), fallbackCentre);

    // A logo file that does not parse must fall back exactly as a missing one does.
    writeBundleFile("veilstone-logo.svg", "not a picture");
    open();
    EXPECT_EQ(centre(), fallbackCentre);

    // A solid blue square, so the centre pixel must be exactly blue once the bundle's picture is
    // used.
    writeBundleFile("veilstone-logo.svg",
                    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'>"
                    "<rect width='10' height='10' fill='#0000FF'/></svg>");
    open();
    EXPECT_EQ(centre(), QColor(Qt::blue));
}

TEST_F(WelcomePage, CodeLinesReadAsTheFile) {
    open();
    // Every label of the editor body, by line (from the top) and then by x.
    std::map<int, std::map<int, QLabel*>> rows;
    // Only direct children of the editor are read. Both maps sort their keys, so the loops below
    // run top to bottom and, within a line, left to right.
    for (QLabel* label : editor()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        rows[label->y()][label->x()] = label;

    const QStringList expected{
        QStringLiteral("1|const apiUrl = \"https://api.example.com\""),
        QStringLiteral("2|const token = \"iv_ufmq_4Hw7Ob3Xf3Ie4Kv\""),
        QStringLiteral("3|const dbPass = \"Gr4nite_Bl0ck!\""),
        QStringLiteral("4|"),
        QStringLiteral("5|fetch(apiUrl, {"),
        QStringLiteral("6|  headers: { \"Auth\": token }"),
    };
    QStringList lines;
    int top = 240 - 176 - 24; // the first line, 176 up from the bottom
    for (auto& [y, labels] : rows) {
        EXPECT_EQ(y, top) << lines.size();
        top += 24;
        QString text;
        // -1 marks the first text segment of a line, which must start at x = 44.
        int nextX = -1;
        for (auto& [x, label] : labels) {
            if (x == 10) { // the line number
                EXPECT_EQ(label->width(), 20);
                EXPECT_TRUE(label->alignment() & Qt::AlignRight);
                text = label->text() + u'|';
                continue;
            }
            // Segments start at 44 and follow each other without gaps.
            EXPECT_NEAR(x, nextX < 0 ? 44 : nextX, 1) << label->text().toStdString();
            // With EXPECT_NEAR's tolerance of 1, the next segment may start anywhere from x +
            // width - 2 to x + width. For example, a label at 44 that is 30 wide allows the next
            // one at 72 to 74.
            nextX = x + label->width() - 1;
            text += label->text();
        }
        lines << text;
    }
    EXPECT_EQ(lines, expected);

    QStringList values;
    for (QWidget* view : sensitive())
        values << view->objectName() + u'=' + qobject_cast<QLabel*>(view)->text();
    values.sort();
    EXPECT_EQ(values, (QStringList{QStringLiteral("sensitive_1=\"iv_ufmq_4Hw7Ob3Xf3Ie4Kv\""),
                                   QStringLiteral("sensitive_2=\"Gr4nite_Bl0ck!\"")}));
}

TEST_F(WelcomePage, DemoBadgeAndBlurFollowTheCycle) {
    open();
    onboarding::CodeDemoAnimation* demo = manualDemo();
    ASSERT_NE(demo, nullptr);
    QWidget* rec = badge();
    ASSERT_NE(rec, nullptr);
    // 240 - 16 - 36 = 188, so the 36-high badge ends 16 above the foot of the 240-high demo.
    EXPECT_EQ(rec->geometry(), QRect(468, 240 - 16 - 36, 80, 36));
    const QList<QWidget*> values = sensitive();
    ASSERT_EQ(values.size(), 2);
    // Counts every editor widget with any blur, so a blur on anything other than the two values
    // pushes the count past 2.
    const auto blurred = [&] {
        int count = 0;
        for (QWidget* view : editor()->findChildren<QWidget*>())
            count += blurOf(view) > 0;
        return count;
    };

    // Two full cycles show that the wrap back to tick 0 restores the starting state, not just the
    // first run.
    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_LT(demo->ticks(), 17); // the window's timer may have ticked before it stopped
        tickTo(demo, 17);
        EXPECT_EQ(ui::alpha(rec), 0.0);
        EXPECT_EQ(blurred(), 0);

        tickTo(demo, 18); // 1.8 s: the badge fades in
        EXPECT_LT(ui::alpha(rec), 1.0);
        EXPECT_TRUE(settlesAt(rec, 1.0));
        tickTo(demo, 25);
        EXPECT_EQ(blurred(), 0);

        tickTo(demo, 26); // 2.6 s: both values blur at once, and nothing else
        for (QWidget* view : values)
            EXPECT_EQ(blurOf(view), 8.0) << view->objectName().toStdString();
        EXPECT_EQ(blurred(), 2);

        tickTo(demo, 61);
        EXPECT_EQ(blurred(), 2);
        EXPECT_EQ(ui::alpha(rec), 1.0);

        // Tick 61 is the last one of the cycle; the next tick wraps the count to 0.
        demo->tick(); // 6.2 s: all undone, and the count starts again
        EXPECT_EQ(demo->ticks(), 0);
        EXPECT_EQ(blurred(), 0);
        EXPECT_TRUE(settlesAt(rec, 0.0));
    }
}

TEST_F(WelcomePage, WindowTimerDrivesTheDemo) {
    open();
    QTimer* timer = window->codeTimer();
    ASSERT_NE(timer, nullptr);
    // One tick per 100 ms is what makes tick counts read as tenths of a second in the cycle test.
    EXPECT_EQ(timer->interval(), 100);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(window->howItWorksTimer(), nullptr);
    // Waiting for three ticks shows that the timer actually drives this page's animation, not only
    // that it is running.
    EXPECT_TRUE(testsupport::waitUntil([&] { return animation()->ticks() >= 3; }));
}

TEST_F(WelcomePage, LeavingStopsTheDemoAndComingBackStartsAfresh) {
    open();
    onboarding::CodeDemoAnimation* demo = manualDemo();
    tickTo(demo, 30); // badge shown, values blurred
    // QPointer becomes null once its object is destroyed, which is how the test sees that the
    // page's widgets are gone after the slide.
    QPointer<onboarding::CodeDemoAnimation> old(demo);
    QPointer<QWidget> oldEditor(editor());

    window->nextButtonView()->button()->click();
    EXPECT_EQ(window->codeTimer(), nullptr); // stopped before the slide
    ASSERT_TRUE(testsupport::waitUntil([&] { return !window->isSliding(); }));
    EXPECT_TRUE(old.isNull());
    EXPECT_TRUE(oldEditor.isNull());
    // Longer than two timer intervals, so a timer left behind would have fired on the destroyed
    // demo.
    testsupport::spin(250ms); // no tick reaches what is gone

    back();
    ASSERT_NE(animation(), nullptr);
    // A fresh animation: below tick 18 the badge has not yet begun to fade in, so it is fully
    // transparent and nothing is blurred.
    EXPECT_LT(animation()->ticks(), 18);
    EXPECT_EQ(ui::alpha(badge()), 0.0);
    for (QWidget* view : sensitive())
        EXPECT_EQ(blurOf(view), 0.0);
    ASSERT_NE(window->codeTimer(), nullptr);
    EXPECT_TRUE(window->codeTimer()->isActive());
}

// Destroys the window while the badge's fade is running, then spins so any pending fade steps get
// to run. The test passes when nothing crashes.
TEST_F(WelcomePage, ClosingTheWindowMidFadeIsSafe) {
    open();
    onboarding::CodeDemoAnimation* demo = manualDemo();
    tickTo(demo, 18); // the badge is fading in
    window.reset();
    testsupport::spin(400ms);
}

} // namespace
