/*
 * Builds the onboarding's ready page and tray-icon page in an OnboardingWindow and finds their
 * children by object name. It compares geometry with pagetest::frame rectangles, checks texts, and
 * samples pixels from widgets drawn off screen. The tray-icon fixture points the resource bundle
 * locator at a temporary folder in SetUp and clears it in TearDown, so pictures can be absent,
 * synthetic or the real bundled ones. The last test checks the bundled pictures against the
 * traypictures drawings within a small per-channel tolerance.
 */
#include "PageTestSupport.h"
#include "TrayPictures.h"

#include "detection/KnownApplications.h"
#include "onboarding/BundleResources.h"
#include "onboarding/OnboardingPages.h"
#include "onboarding/OnboardingWindow.h"
#include "ui/LayerEffect.h"
#include "ui/Palette.h"
#include "ui/Views.h"
#include "ui/WrappedText.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>

namespace {

// ---- All set ----

TEST(AllSetPage, ThreeFeatureRowsThirtyTwoApartWithTheClosingLineUnderThem) {
    OnboardingWindow window(pagetest::onlyPage(4, onboarding::showReadyPage));
    window.show();
    pagetest::goToPage(window, 4);
    QWidget* page = window.pageContainer();
    EXPECT_EQ(window.nextButtonView()->title(), QStringLiteral("Next  \u2192"));

    const char* const texts[] = {
        "Auto-detects OBS, Zoom, Teams, Slack, and more",
        "Secrets masked instantly \u2014 real files never changed",
        "Chrome extension blurs data on any web page",
    };
    QList<QLabel*> rows;
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        // Rows step by 32 in frame's y, from 210 for row 0 to 146 for row 2. Each icon is offset
        // by 2 in y from its text and placed 24 to its left.
        const qreal y = 210 - 32 * r;
        auto* icon = page->findChild<ui::ImageView*>(QStringLiteral("featureIcon%1").arg(r));
        ASSERT_NE(icon, nullptr);
        EXPECT_FALSE(icon->pixmap().isNull());
        EXPECT_EQ(icon->geometry(), pagetest::frame(32, y + 2, 16, 16, 456));
        auto* text = page->findChild<QLabel*>(QStringLiteral("featureText%1").arg(r));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(), QString::fromUtf8(texts[r]));
        EXPECT_EQ(text->geometry(), pagetest::frame(56, y, 500, 20, 456));
        rows << text;
    }

    auto* closing = page->findChild<QLabel*>(QStringLiteral("closingLine"));
    // The closing line must not overlap any row and must start at or past the bottom of the last
    // row.
    ASSERT_NE(closing, nullptr);
    EXPECT_EQ(closing->text(), QStringLiteral("Start a screen recording to see Veilstone protect "
                                              "your secrets in real time."));
    EXPECT_EQ(closing->x(), 32);
    // Under the rows, never across the last one.
    for (QLabel* row : rows)
        EXPECT_FALSE(closing->geometry().intersects(row->geometry())) << row->text().toStdString();
    EXPECT_GE(closing->geometry().top(), rows.last()->geometry().bottom());

    // The applications the first row names are ones the agent knows on Linux.
    const QString named = rows[0]->text().section(QStringLiteral("Auto-detects "), 1);
    // section keeps the text after the prefix, and left cuts before ", and more", leaving four
    // comma-separated names. Each must appear case-insensitively inside some known application's
    // name.
    const QStringList applications =
        named.left(named.indexOf(QStringLiteral(", and more"))).split(QStringLiteral(", "));
    EXPECT_EQ(applications.size(), 4);
    for (const QString& application : applications) {
        const auto known = platform::knownApplications();
        EXPECT_TRUE(std::any_of(known.begin(), known.end(), [&](const auto* row) {
            return row->name.contains(application, Qt::CaseInsensitive);
        })) << application.toStdString();
    }

    // The section label, three rows, the closing line: nothing more.
    EXPECT_EQ(page->findChildren<QLabel*>().size(), 5);
    pagetest::expectTextsFit(page);
}

// ---- Tray icon ----

class TrayIconPage : public ::testing::Test {
protected:
    // Each test starts with an empty picture folder unless it writes files into it; TearDown
    // clears the override again.
    void SetUp() override {
        const QString path = bundle.path();
        onboarding::setResourceBundleLocator([path] { return path; });
    }
    void TearDown() override { onboarding::setResourceBundleLocator({}); }

    // A picture with a red upper half and a green lower half.
    void writePicture(const QString& name, QSize size) {
        // The image is filled green and its top half painted red, so a sampled color tells which
        // half of the source it came from. The temporary QPainter ends at the end of that
        // statement, before save runs.
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::green);
        QPainter(&image).fillRect(QRect(0, 0, size.width(), size.height() / 2), Qt::red);
        ASSERT_TRUE(image.save(QDir(bundle.path()).filePath(name + ".png")));
    }
    // Look-ups by object name that return null when the child is absent; callers assert before
    // using the result.
    static QWidget* card(const OnboardingWindow& window, const char* name) {
        return window.pageContainer()->findChild<QWidget*>(QLatin1String(name));
    }
    static QWidget* part(QWidget* card, const char* name) {
        return card->findChild<QWidget*>(QLatin1String(name));
    }

    QTemporaryDir bundle;
};

// With no picture files, each card still draws an empty well with a hairline border. The tip card
// holds text but no tray picture.
TEST_F(TrayIconPage, WithoutPicturesBothCardsKeepTheirBorderedWellsAndTexts) {
    OnboardingWindow window(pagetest::onlyPage(5, onboarding::showTrayIconPage));
    window.show();
    pagetest::goToPage(window, 5);
    QWidget* page = window.pageContainer();
    EXPECT_EQ(window.nextButtonView()->title(), QStringLiteral("Close onboarding"));

    struct Row {
        const char* name;
        qreal x;
        const char* title;
        const char* description;
        bool orangeBorder;
    };
    const Row rows[] = {
        {"notProtectingCard", 32, "Not protecting",
         "App is running. No recording detected \u2014 your data is visible as usual.", false},
        {"protectingCard", 318, "Protecting",
         "Recording is active. Tokens, keys and passwords are hidden automatically.", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget* miniCard = card(window, row.name);
        ASSERT_NE(miniCard, nullptr);

        auto* title = qobject_cast<QLabel*>(part(miniCard, "title"));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text(), QString::fromUtf8(row.title));
        // Inside the card at (row.x, 90) on the page.
        EXPECT_EQ(pagetest::geometryIn(title, page),
                  pagetest::frame(row.x + 18, 123, 252, 15, 456));
        QWidget* symbol = part(miniCard, "symbol");
        ASSERT_NE(symbol, nullptr);
        // The 12-point symbol is centred on the 15-point title: 123 + (15 - 12) / 2 = 124.5.
        EXPECT_EQ(pagetest::geometryIn(symbol, page), pagetest::frame(row.x, 124.5, 12, 12, 456));
        auto* description = qobject_cast<ui::WrappedText*>(part(miniCard, "description"));
        ASSERT_NE(description, nullptr);
        EXPECT_EQ(description->text(), QString::fromUtf8(row.description));
        EXPECT_EQ(pagetest::geometryIn(description, page),
                  pagetest::frame(row.x + 18, 90, 252, 30, 456));

        QWidget* well = part(miniCard, "pictureWell");
        ASSERT_NE(well, nullptr);
        EXPECT_EQ(pagetest::geometryIn(well, page), pagetest::frame(row.x, 148, 270, 110, 456));
        const QImage drawn = pagetest::drawn(well);
        // (135, 55) is the centre of the 270 × 110 well.
        EXPECT_EQ(drawn.pixelColor(135, 55).alpha(), 0); // empty inside
        const QColor edge = drawn.pixelColor(0, 55);     // the hairline border
        EXPECT_GT(edge.alpha(), 0);
        // An orange border has red above blue by more than 100; the neutral border has equal red
        // and blue.
        if (row.orangeBorder)
            EXPECT_GT(edge.red(), edge.blue() + 100);
        else
            EXPECT_EQ(edge.red(), edge.blue());
    }

    QWidget* tip = page->findChild<QWidget*>(QStringLiteral("tipCard"));
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->geometry(), pagetest::frame(32, 8, 556, 52, 456));
    EXPECT_EQ(tip->findChild<QWidget*>(QStringLiteral("trayPicture")), nullptr);
    auto* tipText = tip->findChild<ui::WrappedText*>(QStringLiteral("tipText"));
    ASSERT_NE(tipText, nullptr);
    EXPECT_EQ(tipText->geometry(), pagetest::frame(130, 9, 414, 34, 52));
    EXPECT_EQ(tipText->text(), QStringLiteral("The orange shield in your tray means Veilstone is "
                                              "actively hiding sensitive data from the "
                                              "recording."));

    auto* body = page->findChild<ui::WrappedText*>(QStringLiteral("body"));
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->text(), QStringLiteral("After closing onboarding, a shield appears in your "
                                           "tray. Its color tells you whether Veilstone is "
                                           "actively protecting your screen."));
    EXPECT_EQ(body->geometry(), pagetest::frame(32, 278, 500, 38, 456));
    auto* headline = page->findChild<ui::GradientLabel*>();
    ASSERT_NE(headline, nullptr);
    EXPECT_EQ(headline->text(), QStringLiteral("reflects status."));
    EXPECT_EQ(headline->geometry(), pagetest::frame(32, 322, 420, 44, 456));
    pagetest::expectTextsFit(page);
}

// Only the protecting card's picture frame carries a LayerEffect shadow, #FF6B00 at 25% alpha over
// a 270 × 110 path. A pixel 5 points left of the frame, still inside the card, must show that
// glow, so the card leaves room for it.
TEST_F(TrayIconPage, OnlyTheProtectingCardGlowsAndItsGlowIsNotCutOff) {
    OnboardingWindow window({onboarding::showTrayIconPage});
    for (const bool protecting : {false, true}) {
        SCOPED_TRACE(protecting);
        QWidget* miniCard = card(window, protecting ? "protectingCard" : "notProtectingCard");
        ASSERT_NE(miniCard, nullptr);
        QWidget* frame = part(miniCard, "pictureFrame");
        ASSERT_NE(frame, nullptr);
        auto* effect = qobject_cast<ui::LayerEffect*>(frame->graphicsEffect());
        EXPECT_EQ(effect && effect->hasShadow(), protecting);
        if (protecting) {
            EXPECT_EQ(effect->shadowColor(), ui::withAlpha(ui::colorFromHex(u"#FF6B00"), 0.25));
            EXPECT_EQ(effect->shadowPath().boundingRect(), QRectF(0, 0, 270, 110));
        }

        // A few points left of the picture, outside the card's own frame.
        const QPoint outside = frame->mapTo(miniCard, QPoint(-5, frame->height() / 2));
        // Keeps the probe inside the card's drawing so the sample falls within the image.
        ASSERT_GE(outside.x(), 0);
        const QColor glow = pagetest::drawn(miniCard).pixelColor(outside);
        if (protecting) {
            EXPECT_GT(glow.alpha(), 0);
            EXPECT_GT(glow.red(), glow.blue());
        } else {
            EXPECT_EQ(glow.alpha(), 0);
        }
    }
}

// The picture is scaled to the well's 270-point width, keeping its ratio, and anchored at the top;
// anything past the 110-point bottom is cut off.
TEST_F(TrayIconPage, PictureFillsTheWellsWidthFromTheTopAndIsCutAtItsBottom) {
    struct Probe {
        int y; // points from the well's top, at the middle of its width
        QColor color;
    };
    struct Case {
        const char* what;
        QSize size;
        QList<Probe> probes;
    };
    const Case cases[] = {
        // Scaled to 270 × 1080: only the red upper half shows, down to the well's bottom.
        {"tall", {100, 400}, {{10, Qt::red}, {105, Qt::red}}},
        // Scaled to 270 × 55: red, then green, then the empty rest of the well.
        {"wide", {540, 110}, {{10, Qt::red}, {40, Qt::green}, {90, Qt::transparent}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written before the window is built, so the page finds the file when it lays out the
        // card.
        writePicture(QStringLiteral("tray-protecting"), c.size);
        OnboardingWindow window({onboarding::showTrayIconPage});
        QWidget* well = part(card(window, "protectingCard"), "pictureWell");
        ASSERT_NE(well, nullptr);
        const QImage drawn = pagetest::drawn(well);
        for (const Probe& probe : c.probes) {
            // Samples at x = 135, the middle of the width. A probe expecting transparency checks
            // alpha only.
            const QColor seen = drawn.pixelColor(135, probe.y);
            if (probe.color.alpha() == 0)
                EXPECT_EQ(seen.alpha(), 0) << probe.y;
            else
                EXPECT_EQ(seen, probe.color) << probe.y;
        }
    }
}

// Opaque centre pixels in both wells show that the real bundled pictures loaded. The tip card also
// gains a 104 × 28 tray picture.
TEST_F(TrayIconPage, ShowsTheBundledTrayPictures) {
    const QString resources = QStringLiteral(VEILSTONE_SOURCE_RESOURCES);
    onboarding::setResourceBundleLocator([resources] { return resources; });
    OnboardingWindow window({onboarding::showTrayIconPage});
    for (const char* name : {"notProtectingCard", "protectingCard"}) {
        QWidget* well = part(card(window, name), "pictureWell");
        ASSERT_NE(well, nullptr);
        EXPECT_EQ(pagetest::drawn(well).pixelColor(135, 55).alpha(), 255) << name;
    }
    QWidget* tip = window.pageContainer()->findChild<QWidget*>(QStringLiteral("tipCard"));
    auto* picture = tip->findChild<ui::ImageView*>(QStringLiteral("trayPicture"));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->geometry(), pagetest::frame(14, 12, 104, 28, 52));
    EXPECT_FALSE(picture->pixmap().isNull());
}

// The pictures in the resource folder are what the tray shield's drawing
// gives today; after a change to the shield, render_tray_pictures refreshes them.
TEST_F(TrayIconPage, BundledPicturesAreDrawnFromTheTrayShield) {
    const QDir resources(QStringLiteral(VEILSTONE_SOURCE_RESOURCES));
    for (const traypictures::Picture& expected : traypictures::all()) {
        SCOPED_TRACE(expected.name.toStdString());
        // Both images are converted to premultiplied ARGB, so fully transparent pixels compare
        // equal whatever color channels they stored.
        const QImage bundled = QImage(resources.filePath(expected.name + ".png"))
                                   .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QImage drawn = expected.image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // Stopping on a size mismatch keeps the pixel loop from reading outside the smaller image.
        ASSERT_EQ(bundled.size(), drawn.size());
        // worst keeps the largest single-channel difference over every pixel; the case passes when
        // no channel of any pixel differs by more than 2.
        int worst = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const QRgb a = bundled.pixel(x, y);
                const QRgb b = drawn.pixel(x, y);
                worst =
                    std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
            }
        EXPECT_LE(worst, 2);
    }
}

} // namespace
