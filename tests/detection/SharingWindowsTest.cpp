// Sharing windows under real window managers. Stand-ins for each
// application's windows, owned by processes named as its executable, are
// managed by openbox (which drops the sticky state and shows a window on all
// desktops through its desktop number) or by i3 (which keeps the sticky
// state) on a private X server. The windows by which browsers, chat and
// meeting clients show that they share the screen are detected, their
// look-alikes are not, and a sharing window keeps counting while its share
// lasts, on another desktop or minimised.
#include "detection/RecordingDetector.h"
#include "detection/x11/X11WindowList.h"
#include "platform/fakes/FakeWorkspace.h"

#include "tests/support/PrivateXServer.h"
#include "tests/support/QtPrinting.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowManager.h"
#include "tests/support/WindowOwner.h"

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

class SharingWindowsTest : public ::testing::TestWithParam<WindowManager::Kind> {
protected:
    void SetUp() override {
        if (!x.start())
            GTEST_SKIP() << "no Xvfb to run a private X server";
        if (!windowManager.start(GetParam(), x, x.display()))
            GTEST_SKIP() << WindowManager::name(GetParam())
                         << " is not installed or does not start (scripts/deps installs it)";
        platform::X11WindowList::Options options;
        options.display = x.display();
        list = std::make_unique<platform::X11WindowList>(options);
        detector = std::make_unique<detection::RecordingDetector>(workspace, *list,
                                                                  [] { return QString(); });
    }

    bool managed(xcb_window_t window) {
        const std::vector<uint32_t> clients = x.values(x.root(), "_NET_CLIENT_LIST");
        return std::find(clients.begin(), clients.end(), window) != clients.end();
    }

    // Opens the window and waits until the window manager manages it.
    xcb_window_t open(WindowOwner& owner, const Window& window) {
        const xcb_window_t id = owner.start(x.display(), window.arguments);
        if (id != 0 && !testsupport::waitUntil([&] { return managed(id); }, 5s))
            return 0;
        return id;
    }

    // What the detector finds once the window manager has done what it does
    // with the windows: waits for expected, then looks again a moment later.
    QStringList detectedOnceSettled(const QStringList& expected) {
        testsupport::waitUntil(
            [&] {
                detector->checkAll();
                return detector->detectedApps() == expected;
            },
            3s);
        testsupport::spin(300ms);
        detector->checkAll();
        return detector->detectedApps();
    }

    PrivateXServer x;
    WindowManager windowManager;
    platform::FakeWorkspace workspace;
    std::unique_ptr<platform::X11WindowList> list;
    std::unique_ptr<detection::RecordingDetector> detector;
};

TEST_P(SharingWindowsTest, EachSharingWindowIsSeenAndItsLookAlikesAreNot) {
    const QStringList none;
    const auto chromeBar = [](const char* executable, const char* windowClass) {
        return Window{executable,
                      {QStringLiteral("class=%1").arg(QLatin1String(windowClass)),
                       "name=meet.example.com is sharing your screen.", "width=460", "height=44",
                       "fixed=1", "state=ABOVE", "alldesktops=1"}};
    };
    const struct {
        Window window;
        QStringList detected;
    } rows[] = {
        // Chromium-family sharing bars: kept above and on all desktops.
        {chromeBar("chrome", "google-chrome,Google-chrome"), {"Google Chrome"}},
        {chromeBar("chromium", "chromium,Chromium"), {"Chromium"}},
        {chromeBar("msedge", "microsoft-edge,Microsoft-edge"), {"Microsoft Edge"}},
        {chromeBar("vivaldi-bin", "vivaldi-stable,Vivaldi-stable"), {"Vivaldi"}},
        // ... and their look-alikes: the browser window, picture-in-picture
        // (kept above and on all desktops too), a notification pop-up.
        {{"chrome", {"class=google-chrome,Google-chrome", "width=1280", "height=800"}}, none},
        {{"chrome",
          {"name=Picture in picture", "width=480", "height=270", "state=ABOVE", "alldesktops=1"}},
         none},
        {{"chrome",
          {"class=google-chrome,Google-chrome", "width=360", "height=90", "type=NOTIFICATION",
           "state=ABOVE", "alldesktops=1"}},
         none},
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
        // ... and its look-alikes: an alert kept above at a fixed size, the
        // picture-in-picture window, a pop-up, the browser window.
        {{"firefox",
          {"class=Alert,firefox", "role=alert", "width=420", "height=160", "fixed=1",
           "state=ABOVE"}},
         none},
        {{"firefox",
          {"class=Toolkit,firefox", "role=PictureInPicture", "name=Picture-in-Picture", "width=480",
           "height=270", "state=ABOVE"}},
         none},
        {{"firefox",
          {"class=Toolkit,firefox_firefox", "role=PictureInPicture", "name=Picture-in-Picture",
           "width=480", "height=270", "state=ABOVE,STICKY", "alldesktops=1"}},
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

INSTANTIATE_TEST_SUITE_P(WindowManagers, SharingWindowsTest,
                         ::testing::Values(WindowManager::Kind::openbox, WindowManager::Kind::i3),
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
    };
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

TEST_P(ShareLastsTest, OtherWindowsCountOnlyOnScreen) {
    // A browser's sharing bar is on every desktop, but minimised it is off
    // screen, as any window but a sharing window.
    WindowOwner owner(QStringLiteral("chrome"));
    const xcb_window_t window =
        open(owner, {"chrome",
                     {"name=meet.example.com is sharing your screen.", "width=460", "height=44",
                      "fixed=1", "state=ABOVE", "alldesktops=1"}});
    ASSERT_NE(window, 0u);
    const QStringList chrome{"Google Chrome"};
    EXPECT_EQ(detectedOnceSettled(chrome), chrome);
    showDesktop(2);
    EXPECT_EQ(detectedOnceSettled(chrome), chrome) << "on all desktops";
    minimise(window);
    EXPECT_EQ(detectedOnceSettled({}), QStringList()) << "minimised";
}

INSTANTIATE_TEST_SUITE_P(Openbox, ShareLastsTest, ::testing::Values(WindowManager::Kind::openbox),
                         [](const auto& info) { return WindowManager::name(info.param); });

} // namespace
