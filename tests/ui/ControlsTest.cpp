#include "tests/support/TestSupport.h"
#include "ui/DraggableView.h"
#include "ui/Frames.h"
#include "ui/GradientButtonView.h"
#include "ui/GradientLabel.h"
#include "ui/HoverButton.h"
#include "ui/LayerEffect.h"
#include "ui/OutlineButtonView.h"
#include "ui/PaddedTextField.h"
#include "ui/Palette.h"
#include "ui/PlainButton.h"
#include "ui/Symbols.h"
#include "ui/Views.h"

#include <gtest/gtest.h>

#include "tests/support/QtPrinting.h"
#include <QCoreApplication>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QLabel>

#include <QMouseEvent>
#include <QPainterPath>
#include <QPointer>

#include <memory>

using namespace std::chrono_literals;

namespace {

// ---- Frames ----

struct FrameCase {
    QRectF frame; // bottom-left origin
    qreal parentHeight;
    QRect expected; // Qt, top-left origin
};

void PrintTo(const FrameCase& c, std::ostream* out) {
    PrintTo(c.frame, out);
    *out << " in " << c.parentHeight;
}

class ControlsFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(ControlsFrames, FlipToTopLeftOrigin) {
    const FrameCase& c = GetParam();
    EXPECT_EQ(ui::frameFromBottomLeftRounded(c.frame.x(), c.frame.y(), c.frame.width(),
                                             c.frame.height(), c.parentHeight),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    ControlsLayouts, ControlsFrames,
    ::testing::Values(
        // Whole window, bottom bar, top strip, the close cross of a 540-high window.
        FrameCase{{0, 0, 620, 540}, 540, {0, 0, 620, 540}},
        FrameCase{{0, 0, 620, 84}, 540, {0, 456, 620, 84}},
        FrameCase{{0, 84, 620, 456}, 540, {0, 0, 620, 456}},
        FrameCase{{568, 488, 44, 44}, 540, {568, 8, 44, 44}},
        // Children reaching below or above their parent keep their size.
        FrameCase{{110, -100, 400, 200}, 456, {110, 356, 400, 200}},
        FrameCase{{420, 256, 400, 400}, 456, {420, -200, 400, 400}},
        // Fractional frames land on the nearest point.
        FrameCase{{254, 182.28, 48, 48}, 294, {254, 64, 48, 48}}));

TEST(ControlsFrames, PlaceUsesTheParentsHeight) {
    QWidget parent;
    parent.resize(540, 480);
    QWidget child;
    ui::place(&child, &parent, QRectF(28, 24, 140, 38));
    EXPECT_EQ(child.parentWidget(), &parent);
    EXPECT_EQ(child.geometry(), QRect(28, 418, 140, 38));
}

// ---- HoverButton ----

struct Look {
    const char* label;
    QColor labelColor;
    QColor normal, hover, border;
    const char* icon; // "" while the spinner shows
    bool busy, clickable, spinning;
};

void expectLook(const ui::HoverButton& button, const Look& look) {
    EXPECT_EQ(button.labelText(), QString::fromUtf8(look.label));
    EXPECT_EQ(button.labelColor(), look.labelColor) << look.label;
    EXPECT_EQ(button.normalBackground(), look.normal) << look.label;
    EXPECT_EQ(button.hoverBackground(), look.hover) << look.label;
    EXPECT_EQ(button.background(), look.normal) << look.label;
    EXPECT_EQ(button.borderColor(), look.border) << look.label;
    EXPECT_EQ(button.iconName(), QString::fromUtf8(look.icon)) << look.label;
    EXPECT_EQ(button.isBusy(), look.busy) << look.label;
    EXPECT_EQ(button.clickButton()->isEnabled(), look.clickable) << look.label;
    EXPECT_EQ(button.isSpinning(), look.spinning) << look.label;
    // The whole label shows, whatever the desktop's font.
    const QLabel* label = button.findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_LE(QFontMetricsF(label->font()).horizontalAdvance(label->text()), label->width())
        << look.label;
}

const QColor emerald = ui::kEmerald();
const QColor red = ui::kFailureRed();

const Look installLook{"Install",       ui::white(0.9), ui::white(0.08),
                       ui::white(0.14), ui::white(0.1), "arrow.down.circle",
                       false,           true,           false};
const Look reinstallLook{"Reinstall",
                         emerald,
                         ui::withAlpha(emerald, 0.1),
                         ui::withAlpha(emerald, 0.18),
                         ui::withAlpha(emerald, 0.25),
                         "arrow.clockwise",
                         false,
                         true,
                         false};
const Look installingLook{"Installing...",
                          ui::white(0.9),
                          ui::white(0.06),
                          ui::white(0.06),
                          ui::white(0.12),
                          "",
                          true,
                          false,
                          true};
const Look installedLook{"Installed",
                         emerald,
                         ui::withAlpha(emerald, 0.12),
                         ui::withAlpha(emerald, 0.12),
                         ui::withAlpha(emerald, 0.3),
                         "checkmark.circle.fill",
                         false,
                         false,
                         false};
const Look failedLook{"Retry",
                      red,
                      ui::withAlpha(red, 0.1),
                      ui::withAlpha(red, 0.18),
                      ui::withAlpha(red, 0.25),
                      "arrow.clockwise",
                      false,
                      true,
                      false};

struct Rig {
    QWidget parent;
    QObject target;
    QList<int> clickedTags;
    ui::HoverButton* button = nullptr;

    explicit Rig(bool installed, int tag = 2) {
        parent.resize(556, 52);
        button = new ui::HoverButton(
            &parent, QRectF(444, 11, 104, 30), installed, &target,
            [this](ui::PlainButton* sender) {
                if (ui::HoverButton* owner = ui::HoverButton::owning(sender))
                    clickedTags << owner->tag();
            },
            tag);
        parent.show();
    }
    void enter() {
        QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(button, &event);
    }
    void leave() {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(button, &event);
    }
};

TEST(ControlsHoverButton, StartsAsInstallOrReinstall) {
    Rig fresh(false);
    expectLook(*fresh.button, installLook);
    Rig installed(true);
    expectLook(*installed.button, reinstallLook);
    EXPECT_EQ(installed.button->geometry(), QRect(444, 11, 104, 30));
}

TEST(ControlsHoverButton, MovesThroughTheInstallationLooks) {
    // The orders an installation takes, including a retry after a failure.
    const std::vector<std::vector<std::pair<void (ui::HoverButton::*)(), const Look*>>> roads{
        {{&ui::HoverButton::showInstalling, &installingLook},
         {&ui::HoverButton::showInstalled, &installedLook}},
        {{&ui::HoverButton::showInstalling, &installingLook},
         {&ui::HoverButton::showFailed, &failedLook}},
        {{&ui::HoverButton::showFailed, &failedLook},
         {&ui::HoverButton::showInstalling, &installingLook},
         {&ui::HoverButton::showInstalled, &installedLook}},
    };
    for (const auto& road : roads) {
        Rig rig(false);
        for (const auto& [step, look] : road) {
            (rig.button->*step)();
            expectLook(*rig.button, *look);
        }
    }
}

TEST(ControlsHoverButton, ClicksReachTheActionOnlyWhenEnabled) {
    Rig rig(false, 3);
    rig.button->clickButton()->click();
    EXPECT_EQ(rig.clickedTags, QList<int>{3});
    rig.button->showInstalling();
    rig.button->clickButton()->click();
    rig.button->showFailed();
    rig.button->clickButton()->click(); // a retry
    rig.button->showInstalled();
    rig.button->clickButton()->click();
    EXPECT_EQ(rig.clickedTags, (QList<int>{3, 3}));
    EXPECT_EQ(ui::HoverButton::owning(&rig.target), nullptr);
}

TEST(ControlsHoverButton, ActionIsDroppedOnceTheTargetIsGone) {
    QWidget parent;
    int calls = 0;
    auto target = std::make_unique<QObject>();
    auto* button = new ui::HoverButton(
        &parent, QRectF(0, 0, 104, 30), false, target.get(),
        [&calls](ui::PlainButton*) { ++calls; }, 0);
    target.reset();
    button->clickButton()->click();
    EXPECT_EQ(calls, 0);
}

// Faded colours land on the same 8-bit values, not always the same 16-bit ones.
bool sameColour(const QColor& a, const QColor& b) {
    return a.rgba() == b.rgba();
}

TEST(ControlsHoverButton, HoverBrightensOnlyWhenNotBusy) {
    Rig reinstall(true);
    reinstall.enter();
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return sameColour(reinstall.button->background(), ui::withAlpha(emerald, 0.18)); }));
    reinstall.leave();
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return sameColour(reinstall.button->background(), ui::withAlpha(emerald, 0.1)); }));

    Rig busy(false);
    busy.button->showInstalling();
    busy.enter();
    testsupport::spin(250ms);
    EXPECT_EQ(busy.button->background(), ui::white(0.06));

    // A state change in the middle of a hover fade wins over the fade.
    Rig failing(false);
    failing.enter();
    failing.button->showFailed();
    testsupport::spin(250ms);
    EXPECT_EQ(failing.button->background(), ui::withAlpha(red, 0.1));
}

// ---- Buttons, labels, dragging ----

TEST(ControlsButtons, ClickRunsTheHandlerWhenThereIsOne) {
    QWidget parent;
    parent.resize(620, 84);
    int gradientClicks = 0;
    int outlineClicks = 0;
    auto* gradient = new ui::GradientButtonView(&parent, QRectF(437, 24, 155, 56),
                                                QStringLiteral("Get Started  \u2192"), 15,
                                                [&] { ++gradientClicks; });
    auto* outline =
        new ui::OutlineButtonView(&parent, QRectF(28, 14, 500, 44), QStringLiteral("Subscribe"),
                                  ui::kOrangeLight(), [&] { ++outlineClicks; });
    EXPECT_EQ(gradient->geometry(), QRect(437, 4, 155, 56));
    EXPECT_EQ(gradient->button()->geometry(), QRect(0, 0, 155, 56));
    gradient->button()->click();
    outline->button()->click();
    EXPECT_EQ(gradientClicks, 1);
    EXPECT_EQ(outlineClicks, 1);

    gradient->clickHandler = nullptr;
    outline->clickHandler = nullptr;
    gradient->button()->click();
    outline->button()->click();
    EXPECT_EQ(gradientClicks + outlineClicks, 2);
}

struct AngleCase {
    qreal angle;
    QPointF start, end;
};

void PrintTo(const AngleCase& c, std::ostream* out) {
    *out << c.angle << " degrees";
}

class ControlsGradientLabel : public ::testing::TestWithParam<AngleCase> {};

TEST_P(ControlsGradientLabel, RunsItsGradientAtTheAngle) {
    const AngleCase& c = GetParam();
    QWidget parent;
    parent.resize(400, 100);
    ui::GradientLabel label(&parent, QRectF(0, 0, 400, 58), QStringLiteral("Veilstone"), QFont(),
                            {Qt::white, ui::kOrangeLight()}, c.angle);
    EXPECT_NEAR(label.startPoint().x(), c.start.x(), 1e-9) << c.angle;
    EXPECT_NEAR(label.startPoint().y(), c.start.y(), 1e-9) << c.angle;
    EXPECT_NEAR(label.endPoint().x(), c.end.x(), 1e-9) << c.angle;
    EXPECT_NEAR(label.endPoint().y(), c.end.y(), 1e-9) << c.angle;
}

INSTANTIATE_TEST_SUITE_P(ControlsAngles, ControlsGradientLabel,
                         ::testing::Values(AngleCase{0, {0, 0.5}, {1, 0.5}},
                                           AngleCase{90, {0.5, 1.0}, {0.5, 0.0}},
                                           AngleCase{180, {1, 0.5}, {0, 0.5}}));

TEST(ControlsGradientLabel, FillsOnlyTheGlyphs) {
    QWidget parent;
    parent.resize(200, 60);
    auto* label = new ui::GradientLabel(&parent, QRectF(0, 0, 200, 60), QStringLiteral("IIII"),
                                        QFont(), {Qt::red, Qt::red}, 0);
    QImage picture(label->size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    label->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    int painted = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            painted += qAlpha(picture.pixel(x, y)) > 0;
    EXPECT_GT(painted, 0);
    EXPECT_LT(painted, picture.width() * picture.height() / 4);
}

// The columns and rows where the field drew anything other than its background.
QRect inkOf(ui::PaddedTextField& field) {
    QImage image(field.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    field.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    QRect ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != QColor(Qt::white))
                ink |= QRect(x, y, 1, 1);
    return ink;
}

// Text and placeholder alike start hPad in, stop hPad short of the right
// edge, and sit in the middle of a field taller than the text.
TEST(ControlsPaddedTextField, TextAndPlaceholderKeepTheirPadding) {
    for (const bool placeholder : {false, true}) {
        SCOPED_TRACE(placeholder ? "placeholder" : "text");
        ui::PaddedTextField field;
        field.resize(120, 40);
        QPalette palette = field.palette();
        palette.setColor(QPalette::Base, Qt::white);
        palette.setColor(QPalette::Text, Qt::black);
        palette.setColor(QPalette::PlaceholderText, Qt::gray);
        field.setPalette(palette);
        const QString text =
            QStringLiteral("HHHHHHHHHHHHHHHHHHHHHHHHHHHHHH"); // wider than the field
        if (placeholder) {
            field.setPlaceholderText(text);
        } else {
            field.setText(text);
            field.setCursorPosition(0); // the text's start in view
        }
        field.show();
        const QRect ink = inkOf(field);
        ASSERT_FALSE(ink.isEmpty());
        EXPECT_GE(ink.left(), ui::PaddedTextField::hPad);
        EXPECT_LE(ink.left(), ui::PaddedTextField::hPad + 4); // the line's own padding
        EXPECT_LE(ink.right(), field.width() - 1 - ui::PaddedTextField::hPad);
        EXPECT_NEAR(ink.center().y(), field.height() / 2.0, 2.5);
    }
}

TEST(ControlsDraggableView, DraggingMovesItsWindow) {
    QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
    window.resize(300, 200);
    window.move(100, 100);
    auto* view = new ui::DraggableView(&window, QRectF(0, 0, 300, 200));
    window.show();
    ASSERT_TRUE(testsupport::waitUntil([&] { return window.isVisible(); }));
    const QPoint before = window.pos();

    const QPointF press(50, 50);
    QMouseEvent down(QEvent::MouseButtonPress, press, press, window.mapToGlobal(press),
                     Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &down);
    const QPointF moved(80, 50);
    QMouseEvent drag(QEvent::MouseMove, moved, moved, window.mapToGlobal(moved), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &drag);

    EXPECT_EQ(window.pos(), before + QPoint(30, 0));
}

// ---- Symbols and layers ----

TEST(ControlsSymbols, KnownNamesDrawAndOthersStayEmpty) {
    for (const char* name :
         {"xmark", "checkmark", "checkmark.circle.fill", "arrow.clockwise", "arrow.down.circle",
          "curlybraces", "globe", "record.circle", "eye.slash", "shield", "shield.fill"}) {
        const QPixmap image =
            ui::symbolImage(QString::fromLatin1(name), 12, QFont::DemiBold, Qt::white);
        ASSERT_FALSE(image.isNull()) << name;
        const QImage pixels = image.toImage();
        bool inked = false;
        for (int y = 0; y < pixels.height() && !inked; ++y)
            for (int x = 0; x < pixels.width() && !inked; ++x)
                inked = qAlpha(pixels.pixel(x, y)) > 128;
        EXPECT_TRUE(inked) << name;
    }
    EXPECT_TRUE(
        ui::symbolImage(QStringLiteral("no.such.symbol"), 12, QFont::Normal, Qt::white).isNull());
    EXPECT_FALSE(ui::hasSymbol(QStringLiteral("no.such.symbol")));
}

TEST(ControlsLayers, FadesEndAtTheirTargetAndALaterFadeWins) {
    QWidget view;
    EXPECT_DOUBLE_EQ(ui::alpha(&view), 1.0);
    ui::setAlpha(&view, 0.0);
    int firstDone = 0;
    int secondDone = 0;
    ui::animateAlpha(&view, 1.0, 300, QEasingCurve::Linear, [&] { ++firstDone; });
    testsupport::spin(50ms);
    ui::animateAlpha(&view, 0.25, 50, QEasingCurve::Linear, [&] { ++secondDone; });
    EXPECT_TRUE(testsupport::waitUntil([&] { return secondDone == 1; }));
    testsupport::spin(350ms);
    EXPECT_EQ(firstDone, 0);
    EXPECT_DOUBLE_EQ(ui::alpha(&view), 0.25);
}

TEST(ControlsLayers, BlurSpreadsInkWithoutAddingAny) {
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    for (int y = 15; y < 25; ++y)
        for (int x = 15; x < 25; ++x)
            image.setPixel(x, y, qRgba(255, 255, 255, 255));
    const auto total = [](const QImage& i) {
        qint64 sum = 0;
        for (int y = 0; y < i.height(); ++y)
            for (int x = 0; x < i.width(); ++x)
                sum += qAlpha(i.pixel(x, y));
        return sum;
    };
    const qint64 before = total(image);
    ui::gaussianBlur(image, 3);
    EXPECT_GT(qAlpha(image.pixel(12, 20)), 0);   // ink reaches outside the square
    EXPECT_LT(qAlpha(image.pixel(20, 20)), 255); // and the centre softens
    EXPECT_NEAR(double(total(image)), double(before), double(before) * 0.02);
}

TEST(ControlsLayers, AShadowPathCastsItsShapeWhateverTheViewDraws) {
    QWidget parent;
    parent.resize(60, 60);
    auto* view = new QWidget(&parent); // draws nothing of its own
    view->setGeometry(10, 10, 40, 40);
    ui::LayerEffect& layer = ui::layer(view);
    layer.setShadow(Qt::red, 2, QPointF(0, 0));
    const auto centre = [&] {
        QImage image(parent.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        parent.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image.pixelColor(30, 30);
    };
    EXPECT_EQ(centre().alpha(), 0); // no content, no shadow
    QPainterPath shape;
    shape.addRect(QRectF(5, 5, 30, 30));
    layer.setShadowPath(shape);
    const QColor cast = centre();
    EXPECT_GT(cast.alpha(), 200);
    EXPECT_GT(cast.red(), cast.blue() + 150);
}

TEST(ControlsLayers, RoundedCornersClipEveryChild) {
    // A child and a grandchild reaching past the corners, drawn at one and at
    // two pixels per point: nothing shows outside the rounded shape.
    QWidget window;
    window.resize(120, 80);
    ui::LayerView card(&window, QRectF(0, 0, 120, 80), ui::LayerStyle{Qt::black, 0, 0, {}});
    ui::layer(&card).setCornerRadius(20);
    // Frames count from the bottom left: the child covers the lower half and more.
    ui::LayerView child(&card, QRectF(-10, -10, 140, 50), ui::LayerStyle{Qt::red, 0, 0, {}});
    QWidget holder(&card);
    holder.setGeometry(0, 0, 120, 40);
    ui::LayerView grandchild(&holder, QRectF(60, -20, 80, 60), ui::LayerStyle{Qt::green, 0, 0, {}});
    window.show();
    for (const qreal dpr : {1.0, 2.0}) {
        SCOPED_TRACE(dpr);
        QImage image((QSizeF(window.size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        window.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const auto at = [&](int x, int y) { return image.pixelColor(QPoint(x, y) * dpr); };
        EXPECT_EQ(at(1, 1).alpha(), 0) << "top left";
        EXPECT_EQ(at(118, 1).alpha(), 0) << "top right, the grandchild's corner";
        EXPECT_EQ(at(1, 78).alpha(), 0) << "bottom left, the child's corner";
        EXPECT_EQ(at(118, 78).alpha(), 0) << "bottom right";
        EXPECT_EQ(at(110, 20), QColor(Qt::green)) << "inside, right of the curve's reach";
        EXPECT_EQ(at(60, 60), QColor(Qt::red));
        EXPECT_EQ(at(20, 20), QColor(Qt::black));
    }
}

TEST(ControlsLayers, ChildLayersInsideAShadowedViewDrawInPlace) {
    // A view with a shadow holding a faded child and a child whose layer
    // only ever had its opacity touched: both draw where they are placed.
    QWidget window;
    window.resize(200, 120);
    ui::LayerView card(&window, QRectF(20, 20, 160, 80), ui::LayerStyle{Qt::black, 8, 0, {}});
    ui::layer(&card).setShadow(ui::withAlpha(Qt::black, 0.4), 6, QPointF(0, 3));
    ui::LayerView faded(&card, QRectF(100, 40, 20, 20), ui::LayerStyle{Qt::red, 0, 0, {}});
    ui::setAlpha(&faded, 0.0);
    ui::setAlpha(&faded, 1.0);
    ui::LayerView plain(&card, QRectF(20, 10, 20, 20), ui::LayerStyle{Qt::green, 0, 0, {}});
    ui::layer(&plain);
    window.show();

    QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    window.render(&image);
    const QPoint cardOrigin = card.geometry().topLeft();
    EXPECT_EQ(image.pixelColor(cardOrigin + faded.geometry().center()), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(cardOrigin + plain.geometry().center()), QColor(Qt::green));
    int red = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            red += image.pixelColor(x, y) == QColor(Qt::red);
    EXPECT_EQ(red, 20 * 20); // once, not again elsewhere
}

} // namespace
