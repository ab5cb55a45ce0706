// A notice panel on a private X server: how it presents itself to the window
// manager and the task bar, that the window holding the focus keeps it, and
// that the panel maps above the other windows.
#include "tests/support/PrivateXServer.h"
#include "tests/support/TestSupport.h"

#include <QProcess>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

using namespace std::chrono_literals;
using testsupport::PrivateXServer;

constexpr uint32_t kInputHint = 1; // WM_HINTS flag: the input field is set

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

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
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(x.display()));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(NOTICE_WINDOW_PROBE), {});
    const auto end = qScopeGuard([&] {
        probe.kill();
        probe.waitForFinished(5000);
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return probe.canReadLine(); }, 30s))
        << probe.readAllStandardError().toStdString();
    const auto panel = static_cast<xcb_window_t>(probe.readLine().trimmed().toULongLong());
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

} // namespace
