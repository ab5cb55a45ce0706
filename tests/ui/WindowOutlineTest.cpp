// Rounded windows and panels on desktops with and without a compositing
// manager: the pixels of the cut, the shadow in the margin, and the entrance
// that cannot fade without a compositor.
#include "ui/WindowOutline.h"
#include "platform/fakes/FakeCompositor.h"
#include "tests/support/TestSupport.h"
#include "ui/DraggableView.h"
#include "ui/FloatingNoticePanel.h"
#include "ui/LayerEffect.h"
#include "ui/RoundedWindow.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using ui::WindowOutline;

TEST(WindowOutline, RoundedRegionKeepsTheWholePixelsInsideTheCurve) {
    const QRect rect(10, 20, 100, 60);
    const QRegion region = WindowOutline::roundedRegion(QRectF(rect), 14);
    EXPECT_EQ(region.boundingRect(), rect);
    for (const QPoint corner : {rect.topLeft(), rect.topRight(), rect.bottomLeft(),
                                rect.bottomRight(), QPoint(13, 22), QPoint(106, 77)})
        EXPECT_FALSE(region.contains(corner)) << corner.x() << "," << corner.y();
    for (const QPoint inside : {QPoint(10, 50), QPoint(109, 50), QPoint(60, 20), QPoint(60, 79),
                                QPoint(60, 50), QPoint(15, 25)})
        EXPECT_TRUE(region.contains(inside)) << inside.x() << "," << inside.y();
    // The four corners are cut alike.
    const auto cut = [&](QRect corner) {
        return (QRegion(corner) - region).rectCount() > 0
                   ? (QRegion(corner) - region).boundingRect().size()
                   : QSize();
    };
    const QSize topLeft = cut(QRect(10, 20, 14, 14));
    EXPECT_EQ(cut(QRect(96, 20, 14, 14)), topLeft);
    EXPECT_EQ(cut(QRect(10, 66, 14, 14)), topLeft);
    EXPECT_EQ(cut(QRect(96, 66, 14, 14)), topLeft);
    // A radius larger than the rectangle allows makes a stadium, never nothing.
    EXPECT_TRUE(WindowOutline::roundedRegion(QRectF(0, 0, 40, 10), 30).contains(QPoint(20, 5)));
}

class WindowOutlineTest : public ::testing::Test {
protected:
    void SetUp() override { platform::Compositor::setShared(&compositor); }
    void TearDown() override { platform::Compositor::setShared(nullptr); }

    // The window drawn on a transparent picture.
    static QImage drawn(QWidget& window) {
        QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        window.render(&image);
        return image;
    }

    platform::FakeCompositor compositor;
};

TEST_F(WindowOutlineTest, ShadowLiesInTheMarginOnlyWithACompositor) {
    compositor.set(true);
    ui::RoundedWindow window({QSize(200, 100), Qt::darkGray, 20, Qt::transparent});
    window.show();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !window.isEntering(); }, 2s));
    // The content keeps its own frame; the window holds the margin around it.
    const int m = WindowOutline::kMargin;
    EXPECT_EQ(window.contentView()->geometry(), QRect(m, m, 200, 100));
    EXPECT_EQ(window.size(), QSize(200 + 2 * m, 100 + 2 * m));
    EXPECT_EQ(window.contentGeometry(), QRect(window.pos() + QPoint(m, m), QSize(200, 100)));

    const QPoint belowContent(m + 100, m + 100 + 6);
    const QPoint farCorner(1, 1);
    QImage image = drawn(window);
    EXPECT_GT(image.pixelColor(belowContent).alpha(), 40) << "shadow under the bottom edge";
    EXPECT_EQ(image.pixelColor(farCorner).alpha(), 0);
    EXPECT_EQ(image.pixelColor(m + 100, m + 50), QColor(Qt::darkGray)) << "content unshadowed";

    // The compositor goes: no shadow; it comes back: the shadow too.
    compositor.set(false);
    EXPECT_EQ(drawn(window).pixelColor(belowContent).alpha(), 0);
    compositor.set(true);
    EXPECT_GT(drawn(window).pixelColor(belowContent).alpha(), 40);
}

TEST_F(WindowOutlineTest, WithoutACompositorTheEntranceGrowsWithoutFading) {
    compositor.set(false);
    ui::RoundedWindow window({QSize(200, 100), Qt::darkGray, 20, Qt::transparent});
    EXPECT_DOUBLE_EQ(ui::layer(window.contentView()).opacity(), 1.0) << "a fade would be black";
    EXPECT_DOUBLE_EQ(ui::layer(window.contentView()).scale(), ui::RoundedWindow::kEntranceScale);
    EXPECT_DOUBLE_EQ(window.outline()->scale(), ui::RoundedWindow::kEntranceScale);
    window.show();
    ASSERT_TRUE(window.isEntering());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !window.isEntering(); }, 2s));
    EXPECT_DOUBLE_EQ(window.outline()->scale(), 1.0);

    // With a compositor the next window fades in as laid out.
    compositor.set(true);
    ui::RoundedWindow faded({QSize(200, 100), Qt::darkGray, 20, Qt::transparent});
    EXPECT_DOUBLE_EQ(ui::layer(faded.contentView()).opacity(), 0.0);
}

// The content is centred on the screen's available area; one larger than the
// area keeps its top and left edges on it.
TEST(RoundedWindowPlacement, CentresTheContentButKeepsItsTopLeftOnScreen) {
    const int m = WindowOutline::kMargin;
    const struct {
        QRect available;
        QSize content;
        QPoint window;
    } cases[] = {
        {QRect(0, 0, 1920, 1080), QSize(620, 540), QPoint(650 - m, 270 - m)},
        {QRect(0, 32, 1920, 1048), QSize(620, 540), QPoint(650 - m, 32 + 254 - m)},
        // A desktop scaled by 2 on a screen of 1920 × 1080 and of 1366 × 768.
        {QRect(0, 0, 960, 540), QSize(620, 540), QPoint(170 - m, -m)},
        {QRect(0, 0, 683, 384), QSize(620, 540), QPoint(31 - m, -m)},
        {QRect(100, 20, 600, 400), QSize(620, 540), QPoint(100 - m, 20 - m)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::RoundedWindow::centredPosition(c.available, QRect(QPoint(m, m), c.content)),
                  c.window)
            << c.available.width() << "x" << c.available.height();
}

TEST_F(WindowOutlineTest, NoticePanelPlacesItsContentNotItsMargin) {
    compositor.set(true);
    QPointer<ui::FloatingNoticePanel> panel =
        new ui::FloatingNoticePanel(QSize(300, 110), std::chrono::minutes(1));
    panel->present(nullptr);
    const int m = WindowOutline::kMargin;
    EXPECT_EQ(panel->body()->geometry(), QRect(m, m, 300, 110));
    ASSERT_TRUE(testsupport::waitUntil([&] { return panel->fadeLevel() == 1.0; }));
    EXPECT_EQ(panel->contentGeometry(), QRect(panel->placedPosition(), QSize(300, 110)));
    EXPECT_GT(drawn(*panel).pixelColor(m + 150, m + 110 + 6).alpha(), 40);
    delete panel.data();
}

} // namespace
