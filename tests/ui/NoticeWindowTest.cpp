// A notice panel on a private X server: how it presents itself to the window
// manager and the task bar, that the window holding the focus keeps it, and
// that the panel maps above the other windows. Rounded windows there cut
// their shape out while no compositing manager runs, and only then.
#include "tests/support/PrivateXServer.h"
#include "tests/support/TestSupport.h"

#include <QProcess>
#include <QRegion>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <xcb/shape.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

using namespace std::chrono_literals;
using testsupport::PrivateXServer;

constexpr uint32_t kInputHint = 1; // WM_HINTS flag: the input field is set

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Starts the probe on the private server with args; the id of the window it shows.
xcb_window_t startProbe(QProcess& probe, const PrivateXServer& x, const QStringList& args) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(x.display()));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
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

// The margin around the content (ui::WindowOutline::kMargin).
constexpr int kMargin = 28;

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
        const auto extents = [&] {
            return Reply<xcb_shape_query_extents_reply_t>(
                xcb_shape_query_extents_reply(c, xcb_shape_query_extents(c, window), nullptr),
                &std::free);
        };
        const auto inputShape = [&] {
            const Reply<xcb_shape_get_rectangles_reply_t> reply(
                xcb_shape_get_rectangles_reply(
                    c, xcb_shape_get_rectangles(c, window, XCB_SHAPE_SK_INPUT), nullptr),
                &std::free);
            QRegion region;
            const xcb_rectangle_t* rects = xcb_shape_get_rectangles_rectangles(reply.get());
            for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply.get()); ++i)
                region += QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
            return region;
        };
        const QRect contentRect(QPoint(kMargin, kMargin), content);

        // No compositor: cut to the rounded content, the corners left out.
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                const auto now = extents();
                return now && now->bounding_shaped &&
                       QRect(now->bounding_shape_extents_x, now->bounding_shape_extents_y,
                             now->bounding_shape_extents_width,
                             now->bounding_shape_extents_height) == contentRect;
            },
            10s));
        const auto inside = [&](QPoint point) {
            const Reply<xcb_shape_get_rectangles_reply_t> reply(
                xcb_shape_get_rectangles_reply(
                    c, xcb_shape_get_rectangles(c, window, XCB_SHAPE_SK_BOUNDING), nullptr),
                &std::free);
            const xcb_rectangle_t* rects = xcb_shape_get_rectangles_rectangles(reply.get());
            for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply.get()); ++i)
                if (QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height).contains(point))
                    return true;
            return false;
        };
        EXPECT_FALSE(inside(contentRect.topLeft())) << "corner";
        EXPECT_TRUE(inside(contentRect.center()));

        // A compositor comes: the whole window with its margin, clicks only on the content.
        const xcb_window_t compositor = x.window(1, false);
        x.own("_NET_WM_CM_S0", compositor, false);
        EXPECT_TRUE(testsupport::waitUntil([&] { return !extents()->bounding_shaped; }, 10s));
        EXPECT_TRUE(testsupport::waitUntil(
            [&] { return inputShape().boundingRect() == contentRect; }, 10s));

        // It goes: cut again.
        x.destroy(compositor);
        EXPECT_TRUE(testsupport::waitUntil([&] { return extents()->bounding_shaped != 0; }, 10s));
    }
}

} // namespace
