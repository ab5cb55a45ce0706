// A notice panel on a private X server: how it presents itself to the window
// manager and the task bar, that the window holding the focus keeps it, and
// that the panel maps above the other windows. Rounded windows there cut
// their shape out while no compositing manager runs, and only then, in the
// server's own pixels; their margin is no part of their frame.
#include "tests/support/PrivateXServer.h"
#include "tests/support/TestSupport.h"
#include "ui/WindowOutline.h"

#include <QColor>
#include <QProcess>
#include <QRegion>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <xcb/shape.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::PrivateXServer;

constexpr uint32_t kInputHint = 1; // WM_HINTS flag: the input field is set

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Starts the probe on the private server with args (at a desktop scale when
// given one); the id of the window it shows.
xcb_window_t startProbe(QProcess& probe, const PrivateXServer& x, const QStringList& args,
                        int scale = 0) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(x.display()));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    if (scale)
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(NOTICE_WINDOW_PROBE), args);
    if (!testsupport::waitUntil([&] { return probe.canReadLine(); }, 30s)) {
        ADD_FAILURE() << probe.readAllStandardError().toStdString();
        return 0;
    }
    return static_cast<xcb_window_t>(probe.readLine().trimmed().toULongLong());
}

TEST(NoticeWindow, StaysOutOfTheTaskBarTakesNoFocusAndMapsAboveOnEveryDesktop) {
    PrivateXServer x;
    if (!x.start())
        GTEST_SKIP() << "no Xvfb to run a private X server";
    xcb_connection_t* c = x.connection();
    // Another application's window, with the focus.
    const xcb_window_t front = x.window(600, true);
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, front, XCB_CURRENT_TIME);
    x.sync();

    QProcess probe;
    const auto end = qScopeGuard([&] {
        probe.kill();
        probe.waitForFinished(5000);
    });
    const xcb_window_t panel = startProbe(probe, x, {});
    ASSERT_NE(panel, 0u);

    const auto attributes = [&] {
        return Reply<xcb_get_window_attributes_reply_t>(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, panel), nullptr),
            &std::free);
    };
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            const auto now = attributes();
            return now && now->map_state == XCB_MAP_STATE_VIEWABLE;
        },
        10s));
    // No window manager manages it: no task bar lists it, none focuses it.
    EXPECT_TRUE(attributes()->override_redirect);

    // What it says of itself, for window managers, task bars and compositors.
    const std::vector<uint32_t> types = x.values(panel, "_NET_WM_WINDOW_TYPE");
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), x.atom("_NET_WM_WINDOW_TYPE_NOTIFICATION"));
    const std::vector<uint32_t> states = x.values(panel, "_NET_WM_STATE");
    for (const char* state : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER",
                              "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY"})
        EXPECT_TRUE(std::find(states.begin(), states.end(), x.atom(state)) != states.end())
            << state;
    EXPECT_EQ(x.values(panel, "_NET_WM_DESKTOP"), std::vector<uint32_t>{0xFFFFFFFF})
        << "every desktop";
    // WM_HINTS: the input hint is set and says no.
    const std::vector<uint32_t> hints = x.values(panel, "WM_HINTS");
    ASSERT_GE(hints.size(), 2u);
    EXPECT_TRUE(hints[0] & kInputHint) << "input hint given";
    EXPECT_EQ(hints[1], 0u) << "accepts no input focus";

    // The focus stayed where it was, and the panel is above the other window.
    const Reply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr), &std::free);
    ASSERT_TRUE(focus);
    EXPECT_EQ(focus->focus, front);
    const Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, x.root()), nullptr), &std::free);
    ASSERT_TRUE(tree);
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const xcb_window_t* last = children + xcb_query_tree_children_length(tree.get());
    EXPECT_LT(std::find(children, last, front), std::find(children, last, panel))
        << "listed bottom to top";
}

constexpr int kMargin = ui::WindowOutline::kMargin;

// The rectangles of a window's shape of that kind.
std::vector<QRect> shapeRectangles(xcb_connection_t* c, xcb_window_t window,
                                   xcb_shape_kind_t kind) {
    const Reply<xcb_shape_get_rectangles_reply_t> reply(
        xcb_shape_get_rectangles_reply(c, xcb_shape_get_rectangles(c, window, kind), nullptr),
        &std::free);
    std::vector<QRect> rectangles;
    const xcb_rectangle_t* rects = xcb_shape_get_rectangles_rectangles(reply.get());
    for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply.get()); ++i)
        rectangles.emplace_back(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
    return rectangles;
}

// The bounding shape's extents while the window is cut; none while it is whole.
std::optional<QRect> boundingShape(xcb_connection_t* c, xcb_window_t window) {
    const Reply<xcb_shape_query_extents_reply_t> extents(
        xcb_shape_query_extents_reply(c, xcb_shape_query_extents(c, window), nullptr), &std::free);
    if (!extents || !extents->bounding_shaped)
        return std::nullopt;
    return QRect(extents->bounding_shape_extents_x, extents->bounding_shape_extents_y,
                 extents->bounding_shape_extents_width, extents->bounding_shape_extents_height);
}

// The window's rectangle on the screen.
QRect screenGeometry(xcb_connection_t* c, xcb_window_t window, xcb_window_t root) {
    const Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr), &std::free);
    const Reply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0),
                                        nullptr),
        &std::free);
    if (!geometry || !origin)
        return {};
    return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
}

TEST(WindowShape, CutWithoutACompositorAndTranslucentWithOne) {
    PrivateXServer x;
    if (!x.start())
        GTEST_SKIP() << "no Xvfb to run a private X server";
    xcb_connection_t* c = x.connection();
    for (const char* kind : {"window", "notice"}) {
        SCOPED_TRACE(kind);
        const QSize content = QByteArrayView(kind) == "window" ? QSize(540, 480) : QSize(300, 110);
        QProcess probe;
        const auto end = qScopeGuard([&] {
            probe.kill();
            probe.waitForFinished(5000);
        });
        const xcb_window_t window = startProbe(probe, x, {QString::fromLatin1(kind)});
        ASSERT_NE(window, 0u);
        const auto inputShape = [&] {
            QRegion region;
            for (const QRect& rect : shapeRectangles(c, window, XCB_SHAPE_SK_INPUT))
                region += rect;
            return region;
        };
        const QRect contentRect(QPoint(kMargin, kMargin), content);

        // No compositor: cut to the rounded content, the corners left out.
        ASSERT_TRUE(
            testsupport::waitUntil([&] { return boundingShape(c, window) == contentRect; }, 10s));
        const auto inside = [&](QPoint point) {
            const auto rects = shapeRectangles(c, window, XCB_SHAPE_SK_BOUNDING);
            return std::any_of(rects.begin(), rects.end(),
                               [&](const QRect& rect) { return rect.contains(point); });
        };
        EXPECT_FALSE(inside(contentRect.topLeft())) << "corner";
        EXPECT_TRUE(inside(contentRect.center()));

        // A compositor comes: the whole window with its margin, clicks only on the content.
        const xcb_window_t compositor = x.window(1, false);
        x.own("_NET_WM_CM_S0", compositor, false);
        EXPECT_TRUE(testsupport::waitUntil([&] { return !boundingShape(c, window); }, 10s));
        EXPECT_TRUE(testsupport::waitUntil(
            [&] { return inputShape().boundingRect() == contentRect; }, 10s));

        // It goes: cut again.
        x.destroy(compositor);
        EXPECT_TRUE(
            testsupport::waitUntil([&] { return boundingShape(c, window).has_value(); }, 10s));
    }
}

// On a desktop scaled by 2 the server counts twice the pixels. The cut
// follows the curve pixel by pixel, not in stairs two pixels high, and a
// window taller than a small screen keeps its top edge on the screen.
TEST(WindowShape, ScaledDesktopCutsInDevicePixelsAndKeepsTheTopOnScreen) {
    PrivateXServer x;
    if (!x.start({}, 1, QSize(1366, 768)))
        GTEST_SKIP() << "no Xvfb to run a private X server";
    xcb_connection_t* c = x.connection();
    QProcess probe;
    const auto end = qScopeGuard([&] {
        probe.kill();
        probe.waitForFinished(5000);
    });
    // 540 × 480 points: 1080 × 960 pixels, taller than the 768 of the screen.
    const xcb_window_t window = startProbe(probe, x, {QStringLiteral("window")}, 2);
    ASSERT_NE(window, 0u);
    constexpr int scale = 2, margin = kMargin * scale, radius = 20 * scale;
    const QRect content(margin, margin, 540 * scale, 480 * scale);
    ASSERT_TRUE(testsupport::waitUntil([&] { return boundingShape(c, window) == content; }, 10s));

    const QRect onScreen = screenGeometry(c, window, x.root()).adjusted(margin, margin, 0, 0);
    EXPECT_EQ(onScreen.top(), 0) << "the content's top edge at the screen's";
    EXPECT_EQ(onScreen.left(), (1366 / scale - 540) / 2 * scale) << "centred across";

    // Once grown in: the pixels whose centres lie inside the curve drawn at
    // the server's resolution, not those of the curve at half of it, doubled.
    const QRegion expected = ui::WindowOutline::roundedRegion(QRectF(content), radius);
    QRegion shape;
    testsupport::waitUntil(
        [&] {
            shape = QRegion();
            for (const QRect& rect : shapeRectangles(c, window, XCB_SHAPE_SK_BOUNDING))
                shape += rect;
            return shape == expected;
        },
        5s);
    EXPECT_EQ(shape, expected);
}

// The margin is no part of the window's frame: the window says so in
// _GTK_FRAME_EXTENTS, in the server's pixels. A compositing manager that casts
// shadows of its own (picom with the shadow rules of its sample
// configuration) then shades neither the margin nor a box around it.
TEST(FrameExtents, MarginIsTheFrameExtentsAndACompositorLeavesItUnshaded) {
    for (const int scale : {1, 2}) {
        for (const char* kind : {"window", "notice"}) {
            SCOPED_TRACE(std::string(kind) + " at scale " + std::to_string(scale));
            PrivateXServer x;
            if (!x.start())
                GTEST_SKIP() << "no Xvfb to run a private X server";
            QProcess probe;
            const auto end = qScopeGuard([&] {
                probe.kill();
                probe.waitForFinished(5000);
            });
            const xcb_window_t window = startProbe(probe, x, {QString::fromLatin1(kind)}, scale);
            ASSERT_NE(window, 0u);
            const uint32_t margin = kMargin * scale;
            EXPECT_TRUE(testsupport::waitUntil(
                [&] {
                    return x.values(window, "_GTK_FRAME_EXTENTS") ==
                           std::vector<uint32_t>{margin, margin, margin, margin};
                },
                10s));
        }
    }

    PrivateXServer x;
    if (!x.start({}, 1, QSize(1280, 800)))
        GTEST_SKIP() << "no Xvfb to run a private X server";
    if (!x.startShadowingCompositor())
        GTEST_SKIP() << "no picom to composite the screen";
    for (const char* kind : {"window", "notice"}) {
        SCOPED_TRACE(kind);
        QProcess probe;
        const auto end = qScopeGuard([&] {
            probe.kill();
            probe.waitForFinished(5000);
        });
        const xcb_window_t window = startProbe(probe, x, {QString::fromLatin1(kind)});
        ASSERT_NE(window, 0u);
        xcb_connection_t* c = x.connection();
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                const Reply<xcb_get_window_attributes_reply_t> attributes(
                    xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window),
                                                    nullptr),
                    &std::free);
                return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                       !boundingShape(c, window);
            },
            10s));
        testsupport::spin(1s); // the panel's entrance ends; the compositor draws
        const QRect frame = screenGeometry(c, window, x.root());
        ASSERT_TRUE(frame.isValid());
        // Across the window's left edge at half its height: the desktop far out,
        // just outside and in the margin, where only the window's own faint
        // shadow may lie.
        const int y = frame.center().y();
        const QImage row = x.grab(QRect(frame.left() - 40, y, 40 + kMargin / 2, 1));
        const QColor desktop = row.pixelColor(0, 0);
        for (const int dx : {-5, -2, 1, kMargin / 2 - 4}) {
            const QColor seen = row.pixelColor(40 + dx, 0);
            EXPECT_LE(std::abs(seen.lightness() - desktop.lightness()), 4)
                << dx << " pixels from the window's edge: " << seen.name().toStdString()
                << " on a desktop of " << desktop.name().toStdString();
        }
    }
}

} // namespace
