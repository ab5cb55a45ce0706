// The X11 window list: the level mapping, and a listing from a private X server.
#include "platform/X11WindowList.h"
#include "platform/WindowLevel.h"

#include "tests/support/PrivateXServer.h"
#include "tests/support/QtPrinting.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace platform {
namespace {

using namespace std::chrono_literals;
using namespace windowlevel;

TEST(WindowLevel, TypeAndStateMapToTheNearestLevel) {
    const struct {
        WindowType type;
        WindowState state;
        qint64 level;
    } cases[] = {
        {WindowType::Normal, {}, kNormal},
        {WindowType::Dialog, {}, kNormal},
        {WindowType::Dialog, {.modal = true}, kModalPanel},
        {WindowType::Normal, {.above = true}, kFloating},
        {WindowType::Normal, {.above = true, .sticky = true}, kStatus},
        {WindowType::Normal, {.sticky = true}, kNormal},
        {WindowType::Utility, {}, kUtility},
        {WindowType::Utility, {.above = true}, kUtility},
        {WindowType::Toolbar, {}, kFloating},
        {WindowType::Splash, {}, kFloating},
        {WindowType::Dock, {}, kDock},
        {WindowType::PopupMenu, {}, kPopUpMenu},
        {WindowType::DropdownMenu, {}, kPopUpMenu},
        {WindowType::Notification, {.above = true, .sticky = true}, kPopUpMenu},
        {WindowType::Tooltip, {}, kHelp},
        {WindowType::DragAndDrop, {}, kDragging},
        {WindowType::Desktop, {}, kDesktop},
        {WindowType::Desktop, {.below = true}, kDesktop},
        {WindowType::Normal, {.above = true, .below = true}, kDesktopIcon},
    };
    for (const auto& c : cases)
        EXPECT_EQ(levelFor(c.type, c.state), c.level)
            << int(c.type) << " modal " << c.state.modal << " above " << c.state.above << " sticky "
            << c.state.sticky << " below " << c.state.below;
}

TEST(X11WindowList, WithoutAnXServerTheListIsEmpty) {
    X11WindowList::Options options;
    options.display = ":none"; // not a display that can exist
    EXPECT_TRUE(X11WindowList(options).windows().isEmpty());
}

using testsupport::PrivateXServer;

TEST(X11WindowList, ListsTheClientListFrontToBackAndSurvivesTheServer) {
    PrivateXServer x;
    if (!x.start())
        GTEST_SKIP() << "no Xvfb to run a private X server";

    const xcb_window_t bar = x.window(320, true);
    x.setAtoms(bar, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_NORMAL"});
    x.setAtoms(bar, "_NET_WM_STATE", {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY"});
    const xcb_window_t dialog = x.window(500, true);
    x.setAtoms(dialog, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DIALOG"});
    x.setAtoms(dialog, "_NET_WM_STATE", {"_NET_WM_STATE_MODAL", "_NET_WM_STATE_HIDDEN"});
    const xcb_window_t unmapped = x.window(80, false);
    x.setClientList({unmapped, dialog, bar});

    X11WindowList::Options options;
    options.display = x.display();
    options.retryInterval = 0ms;
    X11WindowList list(options);

    // The windows belong to this test's process, which is named by its executable.
    const QString owner = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QList<WindowInfo> expected = {
        {owner, kStatus, 320.0, true},
        {owner, kModalPanel, 500.0, false}, // hidden
        {owner, kNormal, 80.0, false},      // not mapped
    };
    EXPECT_EQ(list.windows(), expected);

    x.stop();
    EXPECT_TRUE(list.windows().isEmpty());
    EXPECT_TRUE(list.windows().isEmpty());

    // A server on the same display later is found again.
    ASSERT_TRUE(x.start(options.display));
    x.setClientList({x.window(640, true)});
    EXPECT_EQ(list.windows(), QList<WindowInfo>({{owner, kNormal, 640.0, true}}));
}

} // namespace
} // namespace platform
