// The X11 window list: the level mapping, and a listing from a private X server.
#include "platform/X11WindowList.h"
#include "detection/RecordingDetector.h"
#include "platform/WindowLevel.h"
#include "platform/fakes/FakeWorkspace.h"

#include "tests/support/PrivateXServer.h"
#include "tests/support/QtPrinting.h"
#include "tests/support/WindowOwner.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSignalSpy>

#include <functional>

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

// Windows of stand-in applications, shaped as each application's Linux
// client shows that it shares the screen, and as its ordinary windows.
TEST(X11WindowList, SharingWindowsOfEachApplicationAreDetectedAndItsOrdinaryWindowsAreNot) {
    PrivateXServer x;
    if (!x.start())
        GTEST_SKIP() << "no Xvfb to run a private X server";

    struct Row {
        const char* executable;
        QStringList window;
        QStringList detected;
    };
    const QStringList none;
    std::vector<Row> rows;
    // Zoom's share control bar counts by its name, whatever its type and state.
    for (const char* type : {"NORMAL", "UTILITY", "TOOLBAR", "DIALOG"})
        for (const char* state : {"", "ABOVE", "ABOVE,STICKY"}) {
            QStringList window = {"name=as_toolbar", "width=420", "height=56",
                                  QStringLiteral("type=%1").arg(QLatin1String(type))};
            if (*state)
                window << QStringLiteral("state=%1").arg(QLatin1String(state));
            rows.push_back({"zoom", window, {"zoom.us"}});
        }
    // Slack's share frame is kept above, whatever its type.
    for (const char* type : {"NORMAL", "UTILITY", "SPLASH", "DOCK"})
        for (const char* state : {"ABOVE", "ABOVE,STICKY"})
            rows.push_back({"slack",
                            {"class=slack,Slack", "width=1920", "height=1080", "fixed=1",
                             QStringLiteral("type=%1").arg(QLatin1String(type)),
                             QStringLiteral("state=%1").arg(QLatin1String(state))},
                            {"Slack"}});
    const std::vector<Row> more = {
        {"zoom", {"wmname=as_toolbar", "width=420", "height=56"}, {"zoom.us"}},
        {"zoom",
         {"name=cpt_frame_xcb_window", "width=1920", "height=1080", "state=ABOVE"},
         {"zoom.us"}},
        {"zoom", {"name=Zoom Meeting", "width=1280", "height=800"}, none},
        {"zoom", {"name=Zoom Meeting", "width=320", "height=180", "state=ABOVE,STICKY"}, none},
        {"zoom", {"name=as_toolbar", "width=120", "height=56"}, none}, // narrower than the rule
        {"slack", {"class=slack,Slack", "width=1280", "height=800"}, none},
        {"slack", {"class=slack,Slack", "width=1280", "height=800", "state=ABOVE"}, none},
        {"slack", {"class=slack,Slack", "width=1280", "height=800", "fixed=1"}, none},
        {"slack", {"class=slack,Slack", "width=400", "height=300", "state=ABOVE", "fixed=1"}, none},
        {"teams",
         {"class=microsoft teams - preview,Microsoft Teams - Preview", "width=1920", "height=1080",
          "state=ABOVE", "fixed=1"},
         {"Microsoft Teams"}},
        {"teams",
         {"class=microsoft teams - preview,Microsoft Teams - Preview", "width=1920", "height=1080"},
         none},
        {"teams",
         {"class=microsoft teams - preview,Microsoft Teams - Preview", "width=320", "height=180",
          "state=ABOVE", "fixed=1"},
         none},
        {"firefox",
         {"class=Toolkit,firefox", "width=320", "height=40", "state=ABOVE", "fixed=1"},
         {"Firefox"}},
        {"firefox-esr",
         {"class=Toolkit,Firefox-esr", "width=320", "height=40", "state=ABOVE", "fixed=1",
          "type=UTILITY"},
         {"Firefox"}},
        {"firefox", {"class=Navigator,firefox", "width=1280", "height=800"}, none},
        {"firefox", {"class=Toolkit,firefox", "width=480", "height=270", "state=ABOVE"}, none},
        {"firefox",
         {"class=Navigator,firefox", "width=600", "height=400", "state=ABOVE", "fixed=1"},
         none},
        {"chrome",
         {"class=google-chrome,Google-chrome", "width=420", "height=44", "state=ABOVE,STICKY"},
         {"Google Chrome"}},
        {"chrome", {"class=google-chrome,Google-chrome", "width=1280", "height=800"}, none},
    };
    rows.insert(rows.end(), more.begin(), more.end());

    X11WindowList::Options options;
    options.display = x.display();
    X11WindowList list(options);
    FakeWorkspace workspace;
    detection::RecordingDetector detector(workspace, list, [] { return QString(); });
    for (const Row& row : rows) {
        const QString executable = QString::fromLatin1(row.executable);
        SCOPED_TRACE(
            (executable + QLatin1Char(' ') + row.window.join(QLatin1Char(' '))).toStdString());
        testsupport::WindowOwner owner(executable);
        const xcb_window_t window = owner.start(x.display(), row.window);
        ASSERT_NE(window, 0u);
        x.setClientList({window});
        detector.checkAll();
        EXPECT_EQ(detector.detectedApps(), row.detected);
        owner.stop();
    }
}

} // namespace
} // namespace platform
