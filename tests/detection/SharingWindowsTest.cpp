// Sharing windows under real window managers. Stand-ins for each
// application's windows, owned by processes named as its executable, are
// managed by openbox (which drops the sticky state and shows a window on all
// desktops through its desktop number), i3 (which keeps the sticky state),
// herbstluftwm (which keeps neither the above nor the sticky state), xfwm4,
// or by no window manager at all, on a private X server. The windows by which
// browsers, chat and meeting clients show that they share the screen are
// detected, their look-alikes in any language are not, and a sharing window
// keeps counting while its share lasts: on another desktop, minimised, and
// while one window manager replaces another.
#include "detection/RecordingDetector.h"
#include "detection/x11/X11WindowList.h"
#include "platform/fakes/FakeWorkspace.h"

#include "tests/support/LogCapture.h"
#include "tests/support/PrivateXServer.h"
#include "tests/support/QtPrinting.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowManager.h"
#include "tests/support/WindowOwner.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using namespace std::chrono_literals;
using testsupport::PrivateXServer;
using testsupport::WindowManager;
using testsupport::WindowOwner;

// Xvfb's first screen.
const QStringList kScreenSize = {QStringLiteral("width=1280"), QStringLiteral("height=1024")};

struct Window {
    const char* executable;
    QStringList arguments;
};

QString describe(const Window& window) {
    return QString::fromLatin1(window.executable) + QLatin1Char(' ') +
           window.arguments.join(QLatin1Char(' '));
}

// A Chromium-family browser's "… is sharing your screen" bar as the browser
// makes it: a window of a fixed size it asks to keep above (before it is
// mapped) and on all desktops (once mapped).
Window chromeBar(const char* executable = "chrome") {
    return {executable,
            {"name=meet.example.com is sharing your screen.", "width=460", "height=44", "fixed=1",
             "state=ABOVE", "alldesktops=1"}};
}

// A private X server and the detector reading its windows.
class WindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x.start())
            GTEST_SKIP() << "no Xvfb to run a private X server";
        platform::X11WindowList::Options options;
        options.display = x.display();
        list = std::make_unique<platform::X11WindowList>(options);
        detector = std::make_unique<detection::RecordingDetector>(workspace, *list,
                                                                  [] { return QString(); });
    }

    bool startWindowManager(WindowManager& manager, WindowManager::Kind kind,
                            bool replace = false) {
        return manager.start(kind, x, x.display(), replace);
    }

    bool managed(xcb_window_t window) {
        const std::vector<uint32_t> clients = x.values(x.root(), "_NET_CLIENT_LIST");
        return std::find(clients.begin(), clients.end(), window) != clients.end();
    }

    // Mapped as it is, outside any frame.
    bool mappedOnTheRoot(xcb_window_t window) {
        xcb_connection_t* c = x.connection();
        auto* attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
        const bool mapped = attributes && tree && tree->parent == x.root() &&
                            attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        std::free(tree);
        return mapped;
    }

    // Opens the window and waits until the window manager manages it, or
    // leaves it alone (herbstluftwm lets notifications map themselves).
    xcb_window_t open(WindowOwner& owner, const Window& window) {
        const xcb_window_t id = owner.start(x.display(), window.arguments);
        if (id != 0 &&
            !testsupport::waitUntil([&] { return managed(id) || mappedOnTheRoot(id); }, 5s))
            return 0;
        return id;
    }

    // The names the detector finds, in alphabetical order (a pass finds
    // those of the window table in no order of its own).
    QStringList detected() {
        detector->checkAll();
        QStringList names = detector->detectedApps();
        names.sort();
        return names;
    }

    // What the detector finds once the window manager has done what it does
    // with the windows: waits for expected (in alphabetical order), then
    // looks again a moment later.
    QStringList detectedOnceSettled(const QStringList& expected) {
        testsupport::waitUntil([&] { return detected() == expected; }, 3s);
        testsupport::spin(300ms);
        return detected();
    }

    PrivateXServer x;
    platform::FakeWorkspace workspace;
    std::unique_ptr<platform::X11WindowList> list;
    std::unique_ptr<detection::RecordingDetector> detector;
};

class SharingWindowsTest : public WindowsTest,
                           public ::testing::WithParamInterface<WindowManager::Kind> {
protected:
    void SetUp() override {
        WindowsTest::SetUp();
        if (IsSkipped())
            return;
        if (!startWindowManager(windowManager, GetParam()))
            GTEST_SKIP() << WindowManager::name(GetParam())
                         << " is not installed or does not start (scripts/deps installs it)";
    }

    WindowManager windowManager;
};

TEST_P(SharingWindowsTest, EachSharingWindowIsSeenAndItsLookAlikesAreNot) {
    const QStringList none;
    const auto classed = [](Window window, const char* windowClass) {
        window.arguments << QStringLiteral("class=%1").arg(QLatin1String(windowClass));
        return window;
    };
    // Kept above on all desktops, as the bar is, but not a bar.
    const auto everywhere = [](const char* executable, QStringList arguments) {
        return Window{executable, arguments << "state=ABOVE"
                                            << "alldesktops=1"};
    };
    const struct {
        Window window;
        QStringList detected;
    } rows[] = {
        // Chromium-family sharing bars: fixed, short, kept above on all desktops.
        {classed(chromeBar("chrome"), "google-chrome,Google-chrome"), {"Google Chrome"}},
        {classed(chromeBar("chromium"), "chromium,Chromium"), {"Chromium"}},
        {classed(chromeBar("msedge"), "microsoft-edge,Microsoft-edge"), {"Microsoft Edge"}},
        {classed(chromeBar("vivaldi-bin"), "vivaldi-stable,Vivaldi-stable"), {"Vivaldi"}},
        {classed(chromeBar("brave"), "brave-browser,Brave-browser"), {"Brave Browser"}},
        // ... and their look-alikes: the browser window, picture-in-picture
        // in any language (kept above on all desktops too, but resizable), a
        // notification pop-up, a fixed dialog that is not a bar.
        {{"chrome", {"class=google-chrome,Google-chrome", "width=1280", "height=800"}}, none},
        {everywhere("chrome", {"name=Picture in picture", "width=480", "height=270"}), none},
        {everywhere("chrome", {"name=Bild im Bild", "width=480", "height=270"}), none},
        {everywhere("chrome", {"name=Image dans l'image", "width=480", "height=270"}), none},
        {everywhere("chrome", {"name=Bild im Bild", "width=460", "height=44"}), none},
        {everywhere("chrome", {"class=google-chrome,Google-chrome", "width=360", "height=90",
                               "type=NOTIFICATION"}),
         none},
        {everywhere("chrome", {"name=Chrome", "width=400", "height=300", "fixed=1"}), none},
        // Firefox's sharing indicator, whatever the build's class.
        {{"firefox",
          {"class=Browser,firefox_firefox", "role=WebRTCGlobalIndicator", "width=320", "height=40",
           "fixed=1", "state=ABOVE"}},
         {"Firefox"}},
        {{"firefox",
          {"class=Browser,firefox-dev", "role=WebRTCGlobalIndicator", "width=320", "height=40",
           "fixed=1", "state=ABOVE"}},
         {"Firefox"}},
        {{"firefox-esr",
          {"class=Browser,Firefox-esr", "role=WebRTCGlobalIndicator", "width=320", "height=40",
           "fixed=1", "state=ABOVE", "type=UTILITY"}},
         {"Firefox"}},
        // ... and its look-alikes: alerts kept above at a fixed size (on all
        // desktops too, even shaped as a bar), picture-in-picture in any
        // language, a pop-up, the browser window.
        {{"firefox",
          {"class=Alert,firefox", "role=alert", "width=420", "height=160", "fixed=1",
           "state=ABOVE"}},
         none},
        {everywhere("firefox",
                    {"class=Alert,firefox", "role=alert", "width=420", "height=160", "fixed=1"}),
         none},
        {everywhere("firefox",
                    {"class=Alert,firefox", "role=alert", "width=420", "height=60", "fixed=1"}),
         none},
        {{"firefox",
          {"class=Toolkit,firefox", "role=PictureInPicture", "name=Picture-in-Picture", "width=480",
           "height=270", "state=ABOVE"}},
         none},
        {everywhere("firefox", {"class=Toolkit,firefox_firefox", "role=PictureInPicture",
                                "name=Picture-in-Picture", "width=480", "height=270"}),
         none},
        {everywhere("firefox", {"class=Toolkit,firefox", "role=PictureInPicture",
                                "name=Bild-im-Bild", "width=480", "height=270"}),
         none},
        {{"firefox",
          {"class=Dialog,firefox", "role=Dialog", "width=400", "height=120", "fixed=1",
           "state=ABOVE", "type=DIALOG"}},
         none},
        {{"firefox", {"class=Navigator,firefox", "role=browser", "width=1280", "height=800"}},
         none},
        // Slack's frame around a shared screen: fixed at the screen's size,
        // with or without "above".
        {{"slack", QStringList{"class=slack,Slack", "fixed=1"} + kScreenSize}, {"Slack"}},
        {{"slack", QStringList{"class=slack,Slack", "fixed=1", "state=ABOVE"} + kScreenSize},
         {"Slack"}},
        // ... and Slack's main window, its splash and a small pop-up.
        {{"slack", QStringList{"class=slack,Slack", "role=browser-window"} + kScreenSize}, none},
        {{"slack",
          {"class=slack,Slack", "role=browser-window", "width=600", "height=608", "fixed=1",
           "state=SKIP_TASKBAR"}},
         none},
        {{"slack", {"class=slack,Slack", "width=400", "height=300", "fixed=1", "state=ABOVE"}},
         none},
        // Zoom's share control bar and the meeting window.
        {{"zoom", {"name=as_toolbar", "width=420", "height=56", "state=ABOVE"}}, {"zoom.us"}},
        {{"zoom", {"name=Zoom Meeting", "width=1280", "height=800"}}, none},
        {{"zoom", {"name=Zoom Meeting", "width=320", "height=180", "state=ABOVE,STICKY"}}, none},
    };
    // Requests for states reach the list through its watch.
    detector->start();
    for (const auto& row : rows) {
        SCOPED_TRACE(describe(row.window).toStdString());
        WindowOwner owner(QString::fromLatin1(row.window.executable));
        ASSERT_NE(open(owner, row.window), 0u);
        EXPECT_EQ(detectedOnceSettled(row.detected), row.detected);
        owner.stop();
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return x.values(x.root(), "_NET_CLIENT_LIST").empty(); }, 5s));
    }
}

// herbstluftwm keeps neither the above nor the sticky state a window asks
// for and puts every window on its tag's desktop.
INSTANTIATE_TEST_SUITE_P(WindowManagers, SharingWindowsTest,
                         ::testing::Values(WindowManager::Kind::openbox, WindowManager::Kind::i3,
                                           WindowManager::Kind::herbstluftwm),
                         [](const auto& info) { return WindowManager::name(info.param); });

// A window that asks to be kept above and on all desktops once it is mapped
// is told of at once, whether the window manager keeps those states (xfwm4,
// which restacks nothing then) or drops them (herbstluftwm).
class LateStatesTest : public SharingWindowsTest {};

TEST_P(LateStatesTest, AWindowAskingForStatesOnceMappedIsToldOfAtOnce) {
    QSignalSpy changes(list.get(), &platform::WindowList::changed);
    WindowOwner owner(QStringLiteral("chrome"));
    const xcb_window_t window = open(owner, {"chrome",
                                             {"name=meet.example.com is sharing your screen.",
                                              "width=460", "height=44", "fixed=1"}});
    ASSERT_NE(window, 0u);
    EXPECT_EQ(detectedOnceSettled({}), QStringList());

    changes.clear();
    QElapsedTimer sinceAsked;
    sinceAsked.start();
    constexpr uint32_t kAdd = 1, kAllDesktops = 0xFFFFFFFF;
    x.tellWindowManager(window, "_NET_WM_STATE",
                        {kAdd, x.atom("_NET_WM_STATE_ABOVE"), x.atom("_NET_WM_STATE_STICKY"), 1});
    x.tellWindowManager(window, "_NET_WM_DESKTOP", {kAllDesktops, 1});
    ASSERT_TRUE(changes.wait(2000));
    EXPECT_LT(sinceAsked.elapsed(), 300);
    EXPECT_EQ(detected(), QStringList{"Google Chrome"});
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, LateStatesTest,
                         ::testing::Values(WindowManager::Kind::xfwm4,
                                           WindowManager::Kind::herbstluftwm),
                         [](const auto& info) { return WindowManager::name(info.param); });

// Desktops and minimising are openbox's: a window on another desktop or
// minimised is unmapped, so it is no longer on screen.
class ShareLastsTest : public SharingWindowsTest {
protected:
    void showDesktop(uint32_t desktop) {
        x.tellWindowManager(x.root(), "_NET_CURRENT_DESKTOP", {desktop, 0});
        testsupport::waitUntil(
            [&] { return x.values(x.root(), "_NET_CURRENT_DESKTOP") == std::vector{desktop}; }, 5s);
    }
    void minimise(xcb_window_t window) {
        constexpr uint32_t kIconicState = 3;
        x.tellWindowManager(window, "WM_CHANGE_STATE", {kIconicState});
        testsupport::waitUntil(
            [&] {
                const std::vector<uint32_t> state = x.values(window, "_NET_WM_STATE");
                return std::find(state.begin(), state.end(), x.atom("_NET_WM_STATE_HIDDEN")) !=
                       state.end();
            },
            5s);
    }
    void restore(xcb_window_t window) {
        constexpr uint32_t kFromPager = 2;
        x.tellWindowManager(window, "_NET_ACTIVE_WINDOW", {kFromPager, 0, 0});
    }
};

TEST_P(ShareLastsTest, ASharingWindowCountsOnEveryDesktopMinimisedAndCollapsed) {
    const struct {
        Window window;
        QString detected;
    } sharing[] = {
        {{"zoom", {"name=as_toolbar", "width=420", "height=56"}}, "zoom.us"},
        {{"zoom", {"name=as_toolbar", "width=150", "height=40"}}, "zoom.us"}, // collapsed
        {{"slack", QStringList{"class=slack,Slack", "fixed=1"} + kScreenSize}, "Slack"},
        {{"firefox",
          {"class=Browser,firefox", "role=WebRTCGlobalIndicator", "width=320", "height=40",
           "fixed=1", "state=ABOVE"}},
         "Firefox"},
        // Its "Hide" link minimises the bar; the share goes on.
        {chromeBar(), "Google Chrome"},
    };
    detector->start();
    for (const auto& row : sharing) {
        SCOPED_TRACE(describe(row.window).toStdString());
        WindowOwner owner(QString::fromLatin1(row.window.executable));
        const xcb_window_t window = open(owner, row.window);
        ASSERT_NE(window, 0u);
        const QStringList detected{row.detected};
        EXPECT_EQ(detectedOnceSettled(detected), detected) << "mapped";

        showDesktop(1);
        EXPECT_EQ(detectedOnceSettled(detected), detected) << "on another desktop";
        showDesktop(0);

        minimise(window);
        EXPECT_EQ(detectedOnceSettled(detected), detected) << "minimised";
        restore(window);

        // Closed, the share is over.
        owner.stop();
        EXPECT_EQ(detectedOnceSettled({}), QStringList()) << "closed";
    }
}

INSTANTIATE_TEST_SUITE_P(Openbox, ShareLastsTest, ::testing::Values(WindowManager::Kind::openbox),
                         [](const auto& info) { return WindowManager::name(info.param); });

// One window manager replaces another while the screen is shared: the
// sharing windows stay mapped while the new one takes them, so the share
// never ends, however often the detector looks meanwhile.
TEST_F(WindowsTest, ASharingWindowCountsWhileTheWindowManagerIsReplaced) {
    std::vector<std::unique_ptr<WindowManager>> managers;
    const auto replaceWith = [&](WindowManager::Kind kind) {
        managers.push_back(std::make_unique<WindowManager>());
        return startWindowManager(*managers.back(), kind, managers.size() > 1);
    };
    if (!replaceWith(WindowManager::Kind::openbox))
        GTEST_SKIP() << "openbox is not installed (scripts/deps installs it)";
    WindowOwner zoom(QStringLiteral("zoom")), chrome(QStringLiteral("chrome"));
    detector->start();
    ASSERT_NE(open(zoom, {"zoom", {"name=as_toolbar", "width=420", "height=56"}}), 0u);
    ASSERT_NE(open(chrome, chromeBar()), 0u);
    const QStringList sharing{"Google Chrome", "zoom.us"};
    ASSERT_EQ(detectedOnceSettled(sharing), sharing);

    QStringList missed;
    QTimer often;
    QObject::connect(&often, &QTimer::timeout, [&] {
        if (const QStringList found = detected(); found != sharing)
            missed << found.join(QLatin1Char(','));
    });
    often.start(5);
    for (const WindowManager::Kind kind :
         {WindowManager::Kind::xfwm4, WindowManager::Kind::metacity,
          WindowManager::Kind::openbox}) {
        SCOPED_TRACE(WindowManager::name(kind));
        ASSERT_TRUE(replaceWith(kind))
            << WindowManager::name(kind) << " is not installed (scripts/deps installs it)";
        testsupport::waitUntil([&] { return managed(zoom.window()) && managed(chrome.window()); },
                               5s);
        testsupport::spin(200ms);
    }
    often.stop();
    EXPECT_EQ(missed, QStringList());
    EXPECT_EQ(detectedOnceSettled(sharing), sharing);
}

// Without a window manager, or under one that publishes no client list, the
// root window's mapped windows are listed: the clients themselves, or those
// inside a window manager's frames.
TEST_F(WindowsTest, WithoutAClientListTheRootWindowsMappedWindowsCount) {
    LogCapture log("com.tallowbrooker.veilstone.detection");
    detector->start();
    WindowOwner zoom(QStringLiteral("zoom")), chrome(QStringLiteral("chrome")),
        firefox(QStringLiteral("firefox")), pip(QStringLiteral("chrome"));
    ASSERT_NE(zoom.start(x.display(), {"name=as_toolbar", "width=420", "height=56"}), 0u);
    ASSERT_NE(chrome.start(x.display(), chromeBar().arguments), 0u);
    ASSERT_NE(pip.start(x.display(), {"name=Bild im Bild", "width=480", "height=270", "state=ABOVE",
                                      "alldesktops=1"}),
              0u);
    const QStringList sharing{"Google Chrome", "zoom.us"};
    EXPECT_EQ(detectedOnceSettled(sharing), sharing);

    // A window manager of the old kind: the client in a frame of its own,
    // marked as managed by WM_STATE.
    const xcb_window_t indicator =
        firefox.start(x.display(), {"class=Browser,firefox", "role=WebRTCGlobalIndicator",
                                    "width=320", "height=40", "fixed=1", "mapped=0"});
    ASSERT_NE(indicator, 0u);
    xcb_connection_t* c = x.connection();
    const xcb_window_t frame = x.window(340, false);
    xcb_reparent_window(c, indicator, frame, 10, 20);
    constexpr uint32_t kNormalState[] = {1, 0};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, indicator, x.atom("WM_STATE"), x.atom("WM_STATE"),
                        32, 2, kNormalState);
    xcb_map_window(c, indicator);
    xcb_map_window(c, frame);
    x.sync();
    const QStringList all{"Firefox", "Google Chrome", "zoom.us"};
    EXPECT_EQ(detectedOnceSettled(all), all);

    zoom.stop();
    EXPECT_EQ(detectedOnceSettled({"Firefox", "Google Chrome"}),
              QStringList({"Firefox", "Google Chrome"}));
    EXPECT_EQ(log.countStartingWith(QStringLiteral("info: The window manager of X display")), 1)
        << log.lines().join(QLatin1Char('\n')).toStdString();
}

} // namespace
