#include "onboarding/OnboardingWindow.h"
#include "PageTestSupport.h"
#include "onboarding/BundleResources.h"
#include "onboarding/PageHelpers.h"
#include "platform/InstalledApplications.h"
#include "platform/fakes/FakeInstalledApplications.h"
#include "tests/support/TestSupport.h"
#include "ui/DraggableView.h"
#include "ui/GradientButtonView.h"
#include "ui/HoverButton.h"
#include "ui/HoverCursorButton.h"
#include "ui/LayerEffect.h"
#include "ui/Palette.h"
#include "ui/PlainButton.h"
#include "ui/Views.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

using namespace std::chrono_literals;

namespace {

// Pages of the test's own: each adds one view named after its page at
// (32, 100, 200, 100); pages 0 and 1 also run their timers.
struct Pages {
    QList<int> built;
    int ticks = 0;

    std::array<OnboardingWindow::PageBuilder, OnboardingWindow::totalPages> builders() {
        std::array<OnboardingWindow::PageBuilder, OnboardingWindow::totalPages> all;
        for (int page = 0; page < OnboardingWindow::totalPages; ++page) {
            all[size_t(page)] = [this, page](OnboardingWindow& window) {
                built << page;
                auto* view = new ui::LayerView(window.pageContainer(), QRectF(32, 100, 200, 100));
                view->setObjectName(QStringLiteral("page%1").arg(page));
                if (page == 0)
                    window.startCodeTimer(10, [this] { ++ticks; });
                if (page == 1)
                    window.startHowItWorksTimer(10, [this] { ++ticks; });
            };
        }
        return all;
    }
};

QWidget* pageView(const OnboardingWindow& window, int page) {
    return window.pageContainer()->findChild<QWidget*>(QStringLiteral("page%1").arg(page),
                                                       Qt::FindDirectChildrenOnly);
}

// What the widget itself draws, on a transparent ground.
QImage drawn(QWidget* widget) {
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

void clickPrimary(OnboardingWindow& window) {
    window.nextButtonView()->button()->click();
}

// Moves to the page and waits for its slide to end.
void goTo(OnboardingWindow& window, int page) {
    while (window.currentPage() != page) {
        if (window.currentPage() < page)
            clickPrimary(window);
        else
            window.backButton()->click();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !window.isSliding(); }));
    }
}

TEST(OnboardingWindow, BuildsWithTheFirstPageAndNoSlide) {
    Pages pages;
    OnboardingWindow window(pages.builders());
    EXPECT_EQ(window.contentView()->size(), QSize(620, 540));
    EXPECT_EQ(window.currentPage(), 0);
    EXPECT_EQ(pages.built, QList<int>{0});
    EXPECT_FALSE(window.isSliding());
    EXPECT_EQ(window.pageContainer()->geometry(), QRect(0, 0, 620, 456));
    // 84 high, plus room behind the pages for the primary button's glow.
    EXPECT_EQ(window.navBar()->geometry(), QRect(0, 432, 620, 108));
    EXPECT_EQ(window.closeButton()->geometry(), QRect(568, 8, 44, 44));
    EXPECT_EQ(window.closeButton()->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_FALSE(window.closeButton()->image().isNull());
    ASSERT_NE(pageView(window, 0), nullptr);
    EXPECT_EQ(pageView(window, 0)->geometry(), QRect(32, 256, 200, 100));
    EXPECT_FALSE(window.backButton()->isVisibleTo(&window));
    EXPECT_EQ(window.backButton()->text(), QStringLiteral("\u2190 Back"));
    window.makeKeyAndOrderFront();
    EXPECT_TRUE(window.isEntering());
    EXPECT_TRUE(testsupport::waitUntil([&] { return !window.isEntering(); }, 2s));
    EXPECT_DOUBLE_EQ(ui::layer(window.contentView()).opacity(), 1.0);
}

TEST(OnboardingWindow, PrimaryButtonFollowsThePage) {
    struct Row {
        int page;
        const char* title;
        int width;
    };
    const Row rows[] = {{0, "Get Started  \u2192", 155}, {1, "Next  \u2192", 110},
                        {2, "Next  \u2192", 110},        {3, "Next  \u2192", 110},
                        {4, "Next  \u2192", 110},        {5, "Close onboarding", 168}};
    Pages pages;
    OnboardingWindow window(pages.builders());
    window.show();
    for (const Row& row : rows) {
        goTo(window, row.page);
        ui::GradientButtonView* primary = window.nextButtonView();
        EXPECT_EQ(primary->title(), QString::fromUtf8(row.title)) << row.page;
        // Right edge 28 points from the window's edge, 24 above the bottom.
        EXPECT_EQ(primary->mapTo(window.contentView(), QPoint(0, 0)),
                  QPoint(620 - row.width - 28, 460))
            << row.page;
        EXPECT_EQ(primary->size(), QSize(row.width, 56)) << row.page;
        EXPECT_EQ(window.backButton()->isVisibleTo(&window), row.page != 0) << row.page;
        int shown = 0;
        for (auto* button : window.navBar()->findChildren<ui::GradientButtonView*>())
            shown += !button->isHidden();
        EXPECT_EQ(shown, 1) << row.page;
    }
    EXPECT_EQ(pages.built, (QList<int>{0, 1, 2, 3, 4, 5}));
}

TEST(OnboardingWindow, BackDoesNothingOnTheFirstPageAndStepsBackElsewhere) {
    Pages pages;
    OnboardingWindow window(pages.builders());
    window.show();
    window.backButton()->click();
    EXPECT_EQ(window.currentPage(), 0);
    EXPECT_FALSE(window.isSliding());
    goTo(window, 3);
    window.backButton()->click();
    EXPECT_TRUE(testsupport::waitUntil([&] { return !window.isSliding(); }));
    EXPECT_EQ(window.currentPage(), 2);
    EXPECT_NE(pageView(window, 2), nullptr);
    EXPECT_EQ(pageView(window, 3), nullptr);
}

TEST(OnboardingWindow, ForwardSlidesOldPageLeftAndNewPageInFromTheRight) {
    Pages pages;
    OnboardingWindow window(pages.builders());
    window.show();
    goTo(window, 1);
    QPointer<QWidget> old = pageView(window, 1);
    ASSERT_TRUE(old);
    const int home = old->x();

    clickPrimary(window);
    EXPECT_TRUE(window.isSliding());
    int leftmost = home;
    QPointer<QWidget> arriving;
    int rightmost = 0;
    testsupport::waitUntil([&] {
        if (old)
            leftmost = std::min(leftmost, old->x());
        if (!arriving)
            arriving = pageView(window, 2);
        if (arriving)
            rightmost = std::max(rightmost, arriving->x());
        return !window.isSliding() && arriving;
    });
    EXPECT_TRUE(old.isNull());
    EXPECT_LE(leftmost, home - 30); // on its way 60 points to the left
    ASSERT_TRUE(arriving);
    EXPECT_GT(rightmost, home);     // came from the right
    EXPECT_EQ(arriving->x(), home); // and settled where its builder put it
    EXPECT_DOUBLE_EQ(ui::alpha(window.pageContainer()), 1.0);

    window.backButton()->click();
    QPointer<QWidget> leaving = arriving;
    int right = home;
    testsupport::waitUntil([&] {
        if (leaving)
            right = std::max(right, leaving->x());
        return !window.isSliding() && pageView(window, 1);
    });
    EXPECT_GE(right, home + 30); // back: the old page leaves to the right
    EXPECT_EQ(pageView(window, 1)->x(), home);
}

TEST(OnboardingWindow, ClicksDuringASlideAreIgnored) {
    Pages pages;
    OnboardingWindow window(pages.builders());
    window.show();
    clickPrimary(window);
    clickPrimary(window);
    window.backButton()->click();
    EXPECT_TRUE(testsupport::waitUntil([&] { return !window.isSliding(); }));
    EXPECT_EQ(window.currentPage(), 1);
    EXPECT_EQ(window.pageContainer()
                  ->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)
                  .size(),
              1);
}

TEST(OnboardingWindow, PageChangeStopsThePageTimersAtOnce) {
    Pages pages;
    OnboardingWindow window(pages.builders());
    window.show();
    QPointer<QTimer> code = window.codeTimer();
    ASSERT_TRUE(code);
    EXPECT_TRUE(testsupport::waitUntil([&] { return pages.ticks > 2; }));

    clickPrimary(window);
    EXPECT_EQ(window.codeTimer(), nullptr); // before the slide has even started moving
    EXPECT_TRUE(!code || !code->isActive());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !window.isSliding(); }));
    QPointer<QTimer> howItWorks = window.howItWorksTimer();
    ASSERT_TRUE(howItWorks);

    clickPrimary(window);
    EXPECT_EQ(window.howItWorksTimer(), nullptr);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !window.isSliding(); }));
    const int ticks = pages.ticks;
    testsupport::spin(60ms);
    EXPECT_EQ(pages.ticks, ticks);

    // Coming back starts a fresh timer.
    window.backButton()->click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !window.isSliding(); }));
    ASSERT_TRUE(window.howItWorksTimer());
    EXPECT_TRUE(window.howItWorksTimer()->isActive());
}

TEST(OnboardingWindow, DestructionStopsThePageTimers) {
    Pages pages;
    auto* window = new OnboardingWindow(pages.builders());
    QPointer<QTimer> code = window->codeTimer();
    ASSERT_TRUE(code);
    delete window;
    EXPECT_TRUE(code.isNull());
    const int ticks = pages.ticks;
    testsupport::spin(40ms);
    EXPECT_EQ(pages.ticks, ticks);
}

// The close cross, Escape and the window manager's close do the same.
TEST(OnboardingWindow, ClosingKeepsTheWindowAndItsPage) {
    const std::function<void(OnboardingWindow&)> closes[] = {
        [](OnboardingWindow& window) { window.closeButton()->click(); },
        [](OnboardingWindow& window) { QTest::keyClick(window.windowHandle(), Qt::Key_Escape); },
        // The platform window's close is the road of a window manager's request.
        [](OnboardingWindow& window) { window.windowHandle()->close(); },
    };
    for (const auto& closeWindow : closes) {
        Pages pages;
        OnboardingWindow window(pages.builders());
        int completed = 0;
        window.onComplete = [&] { ++completed; };
        window.makeKeyAndOrderFront();
        goTo(window, 2);
        closeWindow(window);
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(completed, 0);

        window.makeKeyAndOrderFront();
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.currentPage(), 2);
        EXPECT_NE(pageView(window, 2), nullptr);
        EXPECT_EQ(window.nextButtonView()->title(), QStringLiteral("Next  \u2192"));
        EXPECT_EQ(pages.built.count(2), 1); // shown again, not rebuilt
    }
}

TEST(OnboardingWindow, LastPageCompletesThenCloses) {
    Pages pages;
    OnboardingWindow window(pages.builders());
    window.makeKeyAndOrderFront();
    goTo(window, 5);
    bool visibleDuringCallback = false;
    int completed = 0;
    window.onComplete = [&] {
        ++completed;
        visibleDuringCallback = window.isVisible();
    };
    clickPrimary(window);
    EXPECT_EQ(completed, 1);
    EXPECT_TRUE(visibleDuringCallback);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.currentPage(), 5);

    OnboardingWindow bare(pages.builders());
    bare.makeKeyAndOrderFront();
    goTo(bare, 5);
    clickPrimary(bare); // no onComplete: only closes
    EXPECT_FALSE(bare.isVisible());
}

TEST(OnboardingWindow, CompletionMayLetGoOfTheWindow) {
    Pages pages;
    QPointer<OnboardingWindow> window = new OnboardingWindow(pages.builders());
    window->show();
    goTo(*window, 5);
    window->onComplete = [&] { delete window.data(); };
    window->nextButtonView()->button()->click();
    EXPECT_TRUE(window.isNull());
    testsupport::spin(20ms); // the replaced buttons' deferred deletion runs safely
}

// Return presses the button with the keyboard, which is the primary button
// from the start and after every page change: Return alone walks through
// onboarding. "Back" keeps the keyboard until it goes on the first page.
TEST(OnboardingWindow, ReturnWalksThePagesWithTheKeyboardOnThePrimaryButton) {
    Pages pages;
    OnboardingWindow window(pages.builders());
    int completed = 0;
    window.onComplete = [&] { ++completed; };
    window.makeKeyAndOrderFront();
    ASSERT_TRUE(testsupport::waitUntil([&] { return window.isActiveWindow(); }));
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(window.windowHandle(), key, modifiers);
        ASSERT_TRUE(testsupport::waitUntil([&] { return !window.isSliding(); }));
    };
    for (int page = 1; page < OnboardingWindow::totalPages; ++page) {
        press(Qt::Key_Return);
        EXPECT_EQ(window.currentPage(), page);
        EXPECT_EQ(QApplication::focusWidget(), window.nextButtonView()->button()) << page;
    }
    goTo(window, 2);
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), window.backButton());
    press(Qt::Key_Return);
    EXPECT_EQ(window.currentPage(), 1);
    EXPECT_EQ(QApplication::focusWidget(), window.backButton());
    press(Qt::Key_Space);
    EXPECT_EQ(window.currentPage(), 0);
    EXPECT_EQ(QApplication::focusWidget(), window.nextButtonView()->button());
    EXPECT_EQ(completed, 0);

    goTo(window, 5);
    press(Qt::Key_Return);
    EXPECT_EQ(completed, 1);
    EXPECT_FALSE(window.isVisible());
}

TEST(OnboardingWindow, CloseCrossStaysAboveThePages) {
    OnboardingWindow window({[](OnboardingWindow& w) {
        // A page that covers the whole container, as a large glow would.
        new ui::LayerView(w.pageContainer(), QRectF(0, 0, 620, 456));
    }});
    window.show();
    const QPoint cross = window.closeButton()->geometry().center();
    EXPECT_EQ(window.contentView()->childAt(cross), window.closeButton());
}

TEST(OnboardingWindow, WithoutPagesShowsOnlyTheNavigation) {
    OnboardingWindow window(
        std::array<OnboardingWindow::PageBuilder, OnboardingWindow::totalPages>{});
    EXPECT_TRUE(window.pageContainer()
                    ->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)
                    .isEmpty());
    clickPrimary(window);
    EXPECT_FALSE(window.isSliding()); // nothing to slide
    EXPECT_EQ(window.currentPage(), 1);
}

// ---- Shared page pieces ----

class OnboardingPageHelpers : public ::testing::Test {
protected:
    void SetUp() override {
        container.resize(620, 456);
        const QString path = bundle.path();
        onboarding::setResourceBundleLocator([path] { return path; });
        platform::InstalledApplications::setShared(&applications);
    }
    void TearDown() override {
        onboarding::setResourceBundleLocator({});
        platform::InstalledApplications::setShared(nullptr);
    }
    void writeSvg(const QString& name, const char* fill) {
        pagetest::writeSolidSvg(bundle.path(), name, fill);
    }
    static QColor centreOf(QWidget* tile) {
        auto* icon = tile->findChild<ui::ImageView*>(QStringLiteral("icon"));
        const QImage picture = drawn(icon);
        return picture.pixelColor(picture.width() / 2, picture.height() / 2);
    }

    QWidget container;
    QTemporaryDir bundle;
    platform::FakeInstalledApplications applications;
};

TEST_F(OnboardingPageHelpers, SectionLabelAndGlowOrbSitWhereAsked) {
    QLabel* label =
        onboarding::addSectionLabel(&container, QStringLiteral("HOW IT WORKS"),
                                    onboarding::kSectionLabelX, onboarding::kSectionLabelY);
    EXPECT_EQ(label->geometry(), QRect(32, 24, 200, 18));
    EXPECT_EQ(label->text(), QStringLiteral("HOW IT WORKS"));
    EXPECT_NEAR(label->font().letterSpacing(), 2.4, 0.02);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), ui::kOrangeLight());

    QWidget* orb = onboarding::addGlowOrb(&container, 420, 256, 400, 400, 0.12);
    EXPECT_EQ(orb->geometry(), QRect(420, -200, 400, 400));
    EXPECT_TRUE(orb->testAttribute(Qt::WA_TransparentForMouseEvents));
    const QImage glow = drawn(orb);
    const QColor centre = glow.pixelColor(200, 200);
    EXPECT_GT(centre.alpha(), 0);
    EXPECT_EQ(glow.pixelColor(2, 2).alpha(), 0); // clear at the corners

    // A glow reaching past the page's bottom fades out before the edge
    // instead of ending there in a line.
    QWidget* low = onboarding::addGlowOrb(&container, 110, -100, 400, 200, 1.0);
    const QImage lowGlow = drawn(low);
    const int edgeRow = 99; // the last row inside the page
    EXPECT_LE(lowGlow.pixelColor(200, edgeRow).alpha(), 3);
    EXPECT_GT(lowGlow.pixelColor(200, edgeRow - 65).alpha(), 10) << "full glow higher up";
}

TEST_F(OnboardingPageHelpers, AppIconPrefersPictureThenInstalledAppThenSymbol) {
    QPixmap chromeIcon(64, 64);
    chromeIcon.fill(Qt::green);
    const QColor tint(0x42, 0x85, 0xF4);
    const QRectF frame(392, 88.2, 50, 70);

    // Nothing to show but the symbol, on a tinted square.
    QWidget* symbol = onboarding::makeAnimAppIcon(&container, "com.google.Chrome", "globe",
                                                  "Browsers", tint, frame, "chromium");
    auto* symbolIcon = symbol->findChild<ui::ImageView*>(QStringLiteral("icon"));
    EXPECT_EQ(symbolIcon->layerStyle().background, ui::withAlpha(tint, 0.15));
    EXPECT_EQ(symbolIcon->layerStyle().cornerRadius, 12);
    EXPECT_FALSE(symbolIcon->pixmap().isNull());

    // An installed application shows its own icon.
    applications.installed.insert("com.google.Chrome", QIcon(chromeIcon));
    QWidget* installed = onboarding::makeAnimAppIcon(&container, "com.google.Chrome", "globe",
                                                     "Browsers", tint, frame, "chromium");
    EXPECT_EQ(centreOf(installed), QColor(Qt::green));

    // A picture in the bundle wins over both.
    writeSvg("chromium", "#FF0000");
    QWidget* picture = onboarding::makeAnimAppIcon(&container, "com.google.Chrome", "globe",
                                                   "Browsers", tint, frame, "chromium");
    EXPECT_EQ(centreOf(picture), QColor(Qt::red));
    EXPECT_EQ(picture->findChild<ui::ImageView*>("icon")->scaling(),
              ui::ImageView::Scaling::AxesIndependently);

    // A symbol the set lacks leaves the icon empty but tinted.
    QWidget* unknown = onboarding::makeAnimAppIcon(&container, "com.example.none", "no.such",
                                                   "Other", tint, frame);
    EXPECT_TRUE(unknown->findChild<ui::ImageView*>("icon")->pixmap().isNull());
}

TEST_F(OnboardingPageHelpers, AppIconTileLaysOutIconAndWiderCaption) {
    QWidget* tile = onboarding::makeAnimAppIcon(&container, "com.microsoft.VSCode", "curlybraces",
                                                "Code Editor", QColor(0x00, 0x7A, 0xCC),
                                                QRectF(114, 88.2, 50, 70));
    // The tile reaches 10 points past its frame on each side for the caption.
    EXPECT_EQ(tile->geometry(), QRect(104, 298, 70, 70));
    auto* icon = tile->findChild<ui::ImageView*>(QStringLiteral("icon"));
    EXPECT_EQ(icon->geometry(), QRect(13, 0, 44, 44));
    auto* caption = tile->findChild<QLabel*>(QStringLiteral("caption"));
    EXPECT_EQ(caption->text(), QStringLiteral("Code Editor"));
    EXPECT_EQ(caption->geometry(), QRect(0, 48, 70, 14));
    EXPECT_TRUE(caption->alignment() & Qt::AlignHCenter);
}

// The agent's own pages, with no editor or browser installed.
using AgentPages = OnboardingPageHelpers;

// Tab visits every control of each page in reading order, Shift+Tab the same
// backwards, from the primary button, which has the keyboard on arrival.
TEST_F(AgentPages, TabVisitsEveryControlOfEachPageInReadingOrder) {
    const QStringList install = {"install 0", "install 1", "install 2", "install 3"};
    const QList<QStringList> pages = {
        {"Close", "Get Started  \u2192"},
        {"Close", "\u2190 Back", "Next  \u2192"},
        QStringList{"Close"} + install + QStringList{"\u2190 Back", "Next  \u2192"},
        {"Close", "Subscribe to updates \u2192", "\u2190 Back", "Next  \u2192"},
        {"Close", "\u2190 Back", "Next  \u2192"},
        {"Close", "\u2190 Back", "Close onboarding"},
    };
    const auto describe = [](QWidget* control) -> QString {
        if (const ui::HoverButton* row = ui::HoverButton::owning(control))
            return QStringLiteral("install %1").arg(row->tag());
        if (auto* button = qobject_cast<QAbstractButton*>(control))
            return button->text().isEmpty() ? button->accessibleName() : button->text();
        return QString::fromLatin1(control ? control->metaObject()->className() : "nothing");
    };
    OnboardingWindow window;
    window.makeKeyAndOrderFront();
    ASSERT_TRUE(testsupport::waitUntil([&] { return window.isActiveWindow(); }));
    for (int page = 0; page < OnboardingWindow::totalPages; ++page) {
        SCOPED_TRACE(page);
        goTo(window, page);
        const QStringList& expected = pages[page];
        EXPECT_EQ(describe(QApplication::focusWidget()), expected.last());
        QStringList forward, backward;
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
            forward << describe(QApplication::focusWidget());
        }
        EXPECT_EQ(forward, expected);
        for (qsizetype i = 0; i < expected.size(); ++i) {
            backward.prepend(describe(QApplication::focusWidget()));
            QTest::keyClick(window.windowHandle(), Qt::Key_Backtab, Qt::ShiftModifier);
        }
        EXPECT_EQ(backward, expected);
        window.nextButtonView()->button()->setFocus();
    }
}

TEST(OnboardingInstalledApplications, FindsDesktopEntriesAndTheirIcons) {
    QTemporaryDir data;
    const QByteArray savedHome = qgetenv("XDG_DATA_HOME");
    const QByteArray savedDirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    qputenv("XDG_DATA_DIRS", data.filePath("none").toUtf8());
    QDir(data.path()).mkpath("applications");
    QPixmap picture(32, 32);
    picture.fill(Qt::yellow);
    const QString iconPath = data.filePath("code.png");
    ASSERT_TRUE(picture.save(iconPath));
    QFile entry(data.filePath("applications/code.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nName=Code\nIcon=" + iconPath.toUtf8() +
                "\nExec=code\n[Desktop Action new]\nIcon=other\n");
    entry.close();

    platform::InstalledApplications& applications = platform::InstalledApplications::shared();
    const auto code = applications.find("com.microsoft.VSCode");
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(code->iconName, iconPath);
    EXPECT_EQ(applications.icon(*code).pixmap(16, 16).toImage().pixelColor(8, 8),
              QColor(Qt::yellow));
    EXPECT_FALSE(applications.find("com.google.Chrome").has_value()); // not installed
    EXPECT_FALSE(applications.find("com.example.unknown").has_value());

    for (const auto& [name, value] :
         {std::pair{"XDG_DATA_HOME", savedHome}, std::pair{"XDG_DATA_DIRS", savedDirs}}) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
}

} // namespace
