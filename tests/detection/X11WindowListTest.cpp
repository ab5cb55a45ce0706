// The X11 window list: the level mapping, and a listing from a private X server.
#include "detection/x11/X11WindowList.h"
#include "detection/x11/WindowLevel.h"

#include "tests/support/PrivateXServer.h"
#include "tests/support/QtPrinting.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowManager.h"
#include "tests/support/WindowOwner.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSignalSpy>

#include <functional>

#include <sys/uio.h>
#include <xcb/randr.h>
#include <xcb/xcbext.h>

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
        {WindowType::Normal, {.above = true, .sticky = true}, kFloating},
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

TEST(WindowLevel, SharingMarksTakeTheirRulesLevelAndLookAlikesDoNot) {
    // A window known by its class, name and role.
    const auto traits = [](const char* instance, const char* windowClass, const char* name,
                           const char* role, WindowState state, bool fillsScreen) {
        WindowTraits window;
        window.instance = QString::fromLatin1(instance);
        window.windowClass = QString::fromLatin1(windowClass);
        window.name = QString::fromUtf8(name);
        window.role = QString::fromLatin1(role);
        window.state = state;
        window.fillsScreen = fillsScreen;
        return window;
    };
    // A window known by its owner, states and fixed size.
    const auto owned = [](const char* owner, WindowState state,
                          std::optional<std::pair<quint32, quint32>> fixedSize,
                          bool aboveUnknown = false) {
        WindowTraits window;
        window.owner = QString::fromLatin1(owner);
        window.state = state;
        window.fixedSize = fixedSize;
        window.aboveUnknown = aboveUnknown;
        return window;
    };
    const auto named = [](WindowTraits window, const char* name) {
        window.name = QString::fromUtf8(name);
        return window;
    };
    const WindowState plain, above{.above = true}, sticky{.sticky = true},
        everywhere{.above = true, .sticky = true};
    const std::pair<quint32, quint32> bar{460, 44}, box{400, 300};
    const struct {
        WindowTraits window;
        std::optional<qint64> mark;
        qint64 level;
    } cases[] = {
        {traits("", "", "as_toolbar", "", plain, false), kShareToolbar, kShareToolbar},
        {traits("", "", "cpt_frame_xcb_window", "", above, true), kShareToolbar, kShareToolbar},
        {traits("", "", "as_toolbar ", "", plain, false), std::nullopt, kNormal},
        {traits("slack", "Slack", "", "", plain, true), kShareFrame, kShareFrame},
        {traits("Slack", "", "", "", plain, true), kShareFrame, kShareFrame},
        {traits("slack", "Slack", "", "", above, false), std::nullopt, kFloating},
        {traits("Browser", "firefox_firefox", "", "WebRTCGlobalIndicator", above, false), kStatus,
         kStatus},
        {traits("Browser", "", "", "WebRTCGlobalIndicator", plain, false), kStatus, kStatus},
        {traits("Alert", "firefox", "", "alert", above, false), std::nullopt, kFloating},
        {traits("microsoft teams", "Microsoft Teams", "", "", above, true), std::nullopt,
         kFloating},
        // Picture-in-picture windows are kept above, often on every desktop.
        {traits("Toolkit", "firefox", "Picture-in-Picture", "PictureInPicture", everywhere, false),
         std::nullopt, kFloating},
        {traits("", "", "Bild im Bild", "", everywhere, false), std::nullopt, kFloating},
        // A Chromium-family bar: fixed, at least four times as wide as high,
        // kept above (as far as the window manager tells) on every desktop,
        // whatever its name.
        {named(owned("Google Chrome", everywhere, bar), "meet.example.com is sharing your screen."),
         kStatus, kStatus},
        {owned("Microsoft Edge", everywhere, bar), kStatus, kStatus},
        {owned("Vivaldi", sticky, bar, true), kStatus, kStatus},
        {owned("Chromium", everywhere, std::pair<quint32, quint32>{400, 100}), kStatus, kStatus},
        // ... and what is not one: too high, not above, not on every desktop,
        // resizable, or another owner's (Firefox's alerts, a remote client's).
        {owned("Chromium", everywhere, std::pair<quint32, quint32>{400, 101}), std::nullopt,
         kFloating},
        {owned("Google Chrome", sticky, bar), std::nullopt, kNormal},
        {owned("Google Chrome", above, bar), std::nullopt, kFloating},
        {owned("Google Chrome", everywhere, box), std::nullopt, kFloating},
        {named(owned("Google Chrome", everywhere, std::nullopt), "Bild im Bild"), std::nullopt,
         kFloating},
        {owned("Firefox", everywhere, bar), std::nullopt, kFloating},
        {owned("Google-chrome", everywhere, bar), std::nullopt, kFloating},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.window.owner + " " + c.window.instance + "," + c.window.windowClass + " " +
                      c.window.name + " " + c.window.role)
                         .toStdString());
        EXPECT_EQ(sharingMarkLevel(c.window), c.mark);
        EXPECT_EQ(levelFor(c.window), c.level);
    }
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
        {owner, kFloating, 320.0, true},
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

TEST(X11WindowList, TellsOfMappedUnmappedResizedAndListedWindowsAndWatchesAgainAfterTheServer) {
    PrivateXServer x;
    if (!x.start())
        GTEST_SKIP() << "no Xvfb to run a private X server";
    X11WindowList::Options options;
    options.display = x.display();
    options.retryInterval = 0ms;
    X11WindowList list(options);
    QSignalSpy changes(&list, &WindowList::changed);
    xcb_connection_t* c = x.connection();

    const xcb_window_t window = x.window(300, false);
    x.sync();
    const auto expectChange = [&](const char* what, const std::function<void()>& change) {
        changes.clear();
        change();
        x.sync();
        EXPECT_TRUE(changes.wait(5000)) << what;
    };
    expectChange("mapped", [&] { xcb_map_window(c, window); });
    expectChange("listed", [&] { x.setClientList({window}); });
    expectChange("restacked", [&] {
        const uint32_t list[] = {window};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, x.root(), x.atom("_NET_CLIENT_LIST_STACKING"),
                            XCB_ATOM_WINDOW, 32, 1, list);
    });
    expectChange("resized", [&] {
        const uint32_t width[] = {640};
        xcb_configure_window(c, window, XCB_CONFIG_WINDOW_WIDTH, width);
    });
    expectChange("unmapped", [&] { xcb_unmap_window(c, window); });
    // A client's requests to the window manager, which may keep none of them.
    constexpr uint32_t kAdd = 1, kAllDesktops = 0xFFFFFFFF;
    expectChange("asked to be kept above", [&] {
        x.tellWindowManager(window, "_NET_WM_STATE", {kAdd, x.atom("_NET_WM_STATE_ABOVE"), 0, 1});
    });
    expectChange("asked to be on all desktops", [&] {
        x.tellWindowManager(window, "_NET_WM_DESKTOP", {kAllDesktops, 1});
    });

    // The server going away empties the list: that is a change too. A
    // server on the same display later is watched again from the next listing.
    changes.clear();
    x.stop();
    EXPECT_TRUE(changes.wait(5000)) << "server gone";
    ASSERT_TRUE(x.start(options.display));
    EXPECT_TRUE(list.windows().isEmpty());
    const xcb_window_t next = x.window(300, false);
    expectChange("mapped on the new server", [&] { xcb_map_window(x.connection(), next); });
}

TEST(X11WindowList, ListsEveryScreenOfTheDisplayAndTellsOfItsChanges) {
    PrivateXServer x;
    if (!x.start({}, 2))
        GTEST_SKIP() << "no Xvfb to run a private X server";
    testsupport::WindowManager openbox;
    if (!openbox.start(testsupport::WindowManager::Kind::openbox, x, x.screenDisplay(1)))
        GTEST_SKIP() << "openbox is not installed (scripts/deps installs it)";
    X11WindowList::Options options;
    options.display = x.display(); // the first screen's
    X11WindowList list(options);
    QSignalSpy changes(&list, &WindowList::changed);
    const QString owner = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const xcb_window_t first = x.window(300, true);
    x.setClientList({first});
    EXPECT_TRUE(changes.wait(5000));

    // A window on the second screen, managed by openbox there.
    changes.clear();
    testsupport::WindowOwner chrome(QStringLiteral("chrome"));
    ASSERT_NE(chrome.start(x.screenDisplay(1),
                           {"width=460", "height=44", "fixed=1", "state=ABOVE", "alldesktops=1"}),
              0u);
    EXPECT_TRUE(changes.wait(5000));
    const QList<WindowInfo> expected = {
        {owner, kNormal, 300.0, true},
        {QStringLiteral("Google Chrome"), kStatus, 460.0, true, true},
    };
    testsupport::waitUntil([&] { return list.windows() == expected; }, 5s);
    EXPECT_EQ(list.windows(), expected);
}

TEST(X11WindowList, AFixedWindowFillsTheScreenWhenItCoversOneOfItsMonitors) {
    PrivateXServer x;
    if (!x.start())
        GTEST_SKIP() << "no Xvfb to run a private X server";
    // Two monitors side by side on the 1280x1024 screen, besides its own.
    // The request is sent whole: xcb's own packing of it is unreliable.
    xcb_connection_t* c = x.connection();
    std::free(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    for (const int16_t left : {0, 640}) {
        struct {
            uint32_t header;
            xcb_window_t window;
            xcb_randr_monitor_info_t monitor;
        } request{};
        request.window = x.root();
        request.monitor.name = x.atom(left == 0 ? "LEFT" : "RIGHT");
        request.monitor.x = left;
        request.monitor.width = 640;
        request.monitor.height = 1024;
        iovec parts[3];
        parts[2] = {&request, sizeof request};
        const xcb_protocol_request_t setMonitor = {1, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
        ASSERT_EQ(xcb_request_check(
                      c, {xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &setMonitor)}),
                  nullptr);
    }

    X11WindowList::Options options;
    options.display = x.display();
    X11WindowList list(options);
    const struct {
        QStringList window;
        qint64 level;
    } cases[] = {
        {{"class=slack,Slack", "width=640", "height=1024", "fixed=1"}, kShareFrame},
        {{"class=slack,Slack", "width=1280", "height=1024", "fixed=1"}, kShareFrame},
        {{"class=slack,Slack", "width=640", "height=1000", "fixed=1"}, kNormal},
        {{"class=slack,Slack", "width=640", "height=1024"}, kNormal}, // resizable
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window.join(QLatin1Char(' ')).toStdString());
        testsupport::WindowOwner slack(QStringLiteral("slack"));
        const xcb_window_t window = slack.start(x.display(), c.window);
        ASSERT_NE(window, 0u);
        x.setClientList({window});
        const QList<WindowInfo> windows = list.windows();
        ASSERT_EQ(windows.size(), 1);
        EXPECT_EQ(windows[0].layer, c.level);
        EXPECT_EQ(windows[0].isSharingWindow, c.level == kShareFrame);
    }
}

} // namespace
} // namespace platform
