// The tray's colours read from a private X server, where the test plays the
// tray manager.
#include "platform/X11TrayColors.h"

#include "tests/support/PrivateXServer.h"
#include "tests/support/QtPrinting.h"
#include "tests/support/TestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace platform {
namespace {

using namespace std::chrono_literals;
using testsupport::PrivateXServer;

// The colours property: foreground, error, warning, success.
std::vector<uint32_t> trayColours(uint16_t red, uint16_t green, uint16_t blue) {
    return {red, green, blue, 0xFFFF, 0, 0, 0xFFFF, 0x8000, 0, 0, 0xC000, 0};
}

QColor rgb64(uint16_t red, uint16_t green, uint16_t blue) {
    return QColor(QRgba64::fromRgba64(red, green, blue, 0xFFFF));
}

// The tray's colours on a display, and what they said of their changes.
struct WatchedTray {
    explicit WatchedTray(const QByteArray& display)
        : colours(X11TrayColors::Options{.display = display})
        , changed(&colours, &TrayColors::changed) {}

    // Whether the colours said they changed, and read as expected then.
    bool changesTo(std::optional<QColor> expected) {
        const bool heard = testsupport::waitUntil([&] { return !changed.isEmpty(); }, 5s);
        changed.clear();
        return heard && colours.foreground() == expected;
    }

    X11TrayColors colours;
    QSignalSpy changed;
};

TEST(X11TrayColors, WithoutAnXServerTheTrayNamesNoColours) {
    X11TrayColors::Options options;
    options.display = ":none"; // not a display that can exist
    EXPECT_EQ(X11TrayColors(options).foreground(), std::nullopt);
}

TEST(X11TrayColors, ReadsTheTrayManagersForegroundAndFollowsTheTray) {
    PrivateXServer x;
    if (!x.start())
        GTEST_SKIP() << "no Xvfb to run a private X server";
    WatchedTray watched(x.display());

    EXPECT_EQ(watched.colours.foreground(), std::nullopt) << "no tray";
    const xcb_window_t tray = x.window(1, false);
    x.own("_NET_SYSTEM_TRAY_S0", tray, true);
    EXPECT_EQ(watched.colours.foreground(), std::nullopt) << "a tray that names no colours";

    // The tray names colours, then others; channels are 16 bits wide.
    x.setCardinals(tray, "_NET_SYSTEM_TRAY_COLORS", trayColours(0xEEEE, 0x1234, 0x0001));
    EXPECT_TRUE(watched.changesTo(rgb64(0xEEEE, 0x1234, 0x0001)));
    x.setCardinals(tray, "_NET_SYSTEM_TRAY_COLORS", trayColours(0, 0, 0));
    EXPECT_TRUE(watched.changesTo(QColor(Qt::black)));

    // The same property on another window is none of the tray's business.
    const xcb_window_t other = x.window(1, false);
    x.setCardinals(other, "_NET_SYSTEM_TRAY_COLORS", trayColours(0xFFFF, 0, 0));
    testsupport::spin(200ms);
    EXPECT_TRUE(watched.changed.isEmpty());

    // A new tray manager takes over and announces itself.
    const xcb_window_t next = x.window(1, false);
    x.setCardinals(next, "_NET_SYSTEM_TRAY_COLORS", trayColours(0xFFFF, 0xFFFF, 0xFFFF));
    x.own("_NET_SYSTEM_TRAY_S0", next, true);
    EXPECT_TRUE(watched.changesTo(QColor(Qt::white)));

    // It goes away: the tray names no colours any more.
    x.destroy(next);
    EXPECT_TRUE(watched.changesTo(std::nullopt));

    // A property too short to hold a colour names none.
    x.setCardinals(tray, "_NET_SYSTEM_TRAY_COLORS", {0xFFFF, 0xFFFF});
    x.own("_NET_SYSTEM_TRAY_S0", tray, true);
    testsupport::spin(200ms);
    EXPECT_EQ(watched.colours.foreground(), std::nullopt);
}

// Every way a tray manager comes and goes is heard, announced or not.
TEST(X11TrayColors, HearsTheTrayManagerComeAndGoUnannounced) {
    PrivateXServer x;
    if (!x.start())
        GTEST_SKIP() << "no Xvfb to run a private X server";
    WatchedTray watched(x.display());
    const xcb_window_t tray = x.window(1, false);
    x.setCardinals(tray, "_NET_SYSTEM_TRAY_COLORS", trayColours(0xFFFF, 0xFFFF, 0xFFFF));
    const xcb_window_t next = x.window(1, false);
    x.setCardinals(next, "_NET_SYSTEM_TRAY_COLORS", trayColours(0, 0, 0));
    EXPECT_EQ(watched.colours.foreground(), std::nullopt) << "no tray";

    // A tray manager takes the selection without telling the root window.
    x.own("_NET_SYSTEM_TRAY_S0", tray, false);
    EXPECT_TRUE(watched.changesTo(QColor(Qt::white)));
    // Another replaces it the same way.
    x.own("_NET_SYSTEM_TRAY_S0", next, false);
    EXPECT_TRUE(watched.changesTo(QColor(Qt::black)));
    // It gives the selection up and keeps its window.
    x.own("_NET_SYSTEM_TRAY_S0", XCB_NONE, false);
    EXPECT_TRUE(watched.changesTo(std::nullopt));
}

} // namespace
} // namespace platform
