#include "PageTestSupport.h"

#include "onboarding/BundleResources.h"
#include "onboarding/OnboardingPages.h"
#include "onboarding/OnboardingWindow.h"
#include "platform/Desktop.h"
#include "platform/InstalledApplications.h"
#include "platform/fakes/FakeDesktop.h"
#include "platform/fakes/FakeInstalledApplications.h"
#include "ui/OutlineButtonView.h"
#include "ui/Palette.h"
#include "ui/Views.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTemporaryDir>
#include <QUrl>

namespace {

class BrowserExtensionPage : public ::testing::Test {
protected:
    void SetUp() override {
        const QString path = bundle.path();
        onboarding::setResourceBundleLocator([path] { return path; });
        platform::InstalledApplications::setShared(&applications);
        platform::Desktop::setShared(&desktop);
    }
    void TearDown() override {
        onboarding::setResourceBundleLocator({});
        platform::InstalledApplications::setShared(nullptr);
        platform::Desktop::setShared(nullptr);
    }

    static QIcon solidIcon(Qt::GlobalColor color) {
        QPixmap pixmap(64, 64);
        pixmap.fill(color);
        return QIcon(pixmap);
    }
    static QWidget* card(const OnboardingWindow& window) {
        return window.pageContainer()->findChild<QWidget*>(QStringLiteral("browserCard"));
    }

    QTemporaryDir bundle;
    platform::FakeInstalledApplications applications;
    platform::FakeDesktop desktop;
};

TEST_F(BrowserExtensionPage, SubscribeOpensTheSignUpPageAndTheGuideStaysOnThePage) {
    OnboardingWindow window;
    window.show();
    pagetest::goToPage(window, 3);
    auto* subscribe = window.pageContainer()->findChild<ui::OutlineButtonView*>(
        QStringLiteral("subscribeButton"));
    ASSERT_NE(subscribe, nullptr);
    EXPECT_EQ(subscribe->title(), QStringLiteral("Subscribe to updates \u2192"));
    EXPECT_EQ(pagetest::geometryIn(subscribe, card(window)), pagetest::frame(28, 14, 500, 44, 172));

    subscribe->button()->click();
    const QUrl signUp(QStringLiteral("https://tallowbrooker.com/notify"));
    EXPECT_EQ(desktop.opened, QList<QUrl>{signUp});
    EXPECT_EQ(window.currentPage(), 3);
    EXPECT_FALSE(window.isSliding());
    EXPECT_TRUE(window.isVisible());

    // The desktop turning the link down changes nothing either.
    desktop.accept = false;
    subscribe->button()->click();
    EXPECT_EQ(desktop.opened, (QList<QUrl>{signUp, signUp}));
    EXPECT_EQ(window.currentPage(), 3);
}

// The lettered stand-ins come last: after the browser's own picture and after
// the installed browser's icon.
TEST_F(BrowserExtensionPage, EachBrowserShowsItsPictureElseItsInstalledIconElseItsStandInOrColour) {
    pagetest::writeSolidSvg(bundle.path(), "chrome", "#FF0000");
    applications.installed.insert("com.google.Chrome", solidIcon(Qt::green));
    applications.installed.insert("com.brave.Browser", solidIcon(Qt::green));
    ASSERT_TRUE(QDir(bundle.path()).mkpath(QStringLiteral("stand-ins")));
    for (const char* standIn : {"chrome", "brave", "arc"})
        pagetest::writeSolidSvg(bundle.path() + QStringLiteral("/stand-ins"), standIn, "#0000FF");

    OnboardingWindow window({onboarding::showChromeExtensionPage});
    struct Row {
        const char* picture;
        const char* color;
        QColor shown; // invalid: nothing to show, only the tinted square
    };
    const Row rows[] = {
        {"chrome", "#EA4335", Qt::red}, // the bundle's picture wins over the installed icon
        {"microsoftedge", "#0078D4", {}},
        {"brave", "#FF6000", Qt::green}, // installed, no picture: its own icon
        {"arc", "#7B5CF0", Qt::blue},    // neither: the stand-in
        {"opera", "#FF1B2D", {}},
        {"vivaldi", "#EF3939", {}},
        {"yandex", "#FF6D3D", {}},
    };
    QWidget* browserCard = card(window);
    ASSERT_NE(browserCard, nullptr);
    for (int k = 0; k < int(std::size(rows)); ++k) {
        const Row& row = rows[k];
        SCOPED_TRACE(row.picture);
        auto* icon = browserCard->findChild<ui::ImageView*>(QStringLiteral("browser:") +
                                                            QLatin1String(row.picture));
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->parentWidget(), browserCard);
        EXPECT_EQ(icon->geometry(), pagetest::frame(28 + 36 * k, 76, 28, 28, 172));
        EXPECT_EQ(icon->layerStyle().cornerRadius, 7);
        if (row.shown.isValid()) {
            EXPECT_EQ(icon->pixmap().deviceIndependentSize(), QSizeF(28, 28));
            const QImage image = pagetest::drawn(icon);
            EXPECT_EQ(image.pixelColor(14, 14), row.shown);
            EXPECT_EQ(icon->layerStyle().borderWidth, 0);
        } else {
            const QColor color = ui::colorFromHex(QString::fromLatin1(row.color));
            EXPECT_TRUE(icon->pixmap().isNull());
            EXPECT_EQ(icon->layerStyle().background, ui::withAlpha(color, 0.18));
            EXPECT_EQ(icon->layerStyle().borderWidth, 1);
            EXPECT_EQ(icon->layerStyle().borderColor, ui::withAlpha(color, 0.3));
        }
    }
}

// Without real browser pictures in the bundle, the shipped stand-ins fill the row.
TEST_F(BrowserExtensionPage, BundledBrowserPicturesAllLoad) {
    const QString resources = QStringLiteral(VEILSTONE_SOURCE_RESOURCES);
    onboarding::setResourceBundleLocator([resources] { return resources; });
    OnboardingWindow window({onboarding::showChromeExtensionPage});
    const auto icons = card(window)->findChildren<ui::ImageView*>();
    ASSERT_EQ(icons.size(), 7);
    for (ui::ImageView* icon : icons) {
        EXPECT_FALSE(icon->pixmap().isNull()) << icon->objectName().toStdString();
        // Opaque in the middle of the tile.
        EXPECT_EQ(pagetest::drawn(icon).pixelColor(14, 14).alpha(), 255)
            << icon->objectName().toStdString();
    }
}

TEST_F(BrowserExtensionPage, TextsSitInTheirFramesAndFit) {
    OnboardingWindow window({onboarding::showChromeExtensionPage});
    QWidget* page = window.pageContainer();
    QWidget* browserCard = card(window);
    ASSERT_NE(browserCard, nullptr);
    EXPECT_EQ(browserCard->geometry(), pagetest::frame(32, 86, 556, 172, 456));

    struct Row {
        const char* text;
        QRectF frame;
        bool onCard;
    };
    const Row rows[] = {
        {"BROWSER", {32, 414, 200, 18}, false},
        {"Browser", {32, 362, 400, 52}, false},
        {"Extension", {32, 314, 400, 52}, false},
        {"Automatically blur sensitive data in Chrome, Edge, Brave,\n"
         "Arc, Opera, Vivaldi, Yandex and more when recording starts.",
         {32, 280, 556, 32},
         false},
        {"Get notified when the browser extension launches.", {32, 58, 556, 14}, false},
        {"Veilstone for Browsers", {28, 134, 280, 22}, true},
        {"Blurs API keys, tokens, emails and IPs on any web page", {28, 114, 500, 16}, true},
    };
    const QList<QLabel*> labels = page->findChildren<QLabel*>();
    for (const Row& row : rows) {
        const QString text = QString::fromUtf8(row.text);
        SCOPED_TRACE(row.text);
        const auto found = std::find_if(labels.begin(), labels.end(),
                                        [&](QLabel* label) { return label->text() == text; });
        ASSERT_NE(found, labels.end());
        QWidget* parent = row.onCard ? browserCard : page;
        EXPECT_EQ((*found)->parentWidget(), parent);
        EXPECT_EQ((*found)->geometry(),
                  pagetest::frame(row.frame.x(), row.frame.y(), row.frame.width(),
                                  row.frame.height(), parent->height()));
    }
    // Those, the badge's words and nothing else.
    EXPECT_EQ(labels.size(), qsizetype(std::size(rows)) + 1);

    // The badge grows with its words; its right edge stays 16 points in from the card's.
    auto* badge = browserCard->findChild<QWidget*>(QStringLiteral("comingSoonBadge"));
    ASSERT_NE(badge, nullptr);
    EXPECT_NEAR(badge->geometry().x() + badge->width(), 556 - 16, 1);
    EXPECT_EQ(badge->geometry().y(), 172 - 140 - 18);
    EXPECT_EQ(badge->height(), 18);
    auto* words = badge->findChild<QLabel*>();
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(words->text(), QStringLiteral("COMING SOON"));
    EXPECT_NEAR(badge->width(), QFontMetricsF(words->font()).horizontalAdvance(words->text()) + 18,
                1);

    pagetest::expectTextsFit(page);
}

} // namespace
