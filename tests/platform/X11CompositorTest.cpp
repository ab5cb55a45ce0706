// The compositing manager of a private X server, played by the test: it owns
// the screen's compositing selection, hands it on and goes away.
#include "platform/X11Compositor.h"

#include "tests/support/PrivateXServer.h"
#include "tests/support/TestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace platform {
namespace {

using namespace std::chrono_literals;
using testsupport::PrivateXServer;

TEST(X11Compositor, WithoutAnXServerNothingComposites) {
    X11Compositor::Options options;
    options.display = ":none"; // not a display that can exist
    EXPECT_FALSE(X11Compositor(options).isActive());
}

TEST(X11Compositor, FollowsTheCompositingSelectionsOwner) {
    PrivateXServer x;
    if (!x.start())
        GTEST_SKIP() << "no Xvfb to run a private X server";
    X11Compositor::Options options;
    options.display = x.display();
    X11Compositor compositor(options);
    QSignalSpy changed(&compositor, &Compositor::changed);
    const auto changesTo = [&](bool expected) {
        const bool heard = testsupport::waitUntil([&] { return !changed.isEmpty(); }, 5s);
        changed.clear();
        return heard && compositor.isActive() == expected;
    };
    EXPECT_FALSE(compositor.isActive());

    // A compositor that does not announce itself is seen all the same.
    const xcb_window_t first = x.window(1, false);
    x.own("_NET_WM_CM_S0", first, false);
    EXPECT_TRUE(changesTo(true));

    // Another selection is none of its business.
    x.own("_NET_WM_CM_S1", x.window(1, false), false);
    testsupport::spin(200ms);
    EXPECT_TRUE(changed.isEmpty());

    // The compositor goes away with its window, and a new one comes.
    x.destroy(first);
    EXPECT_TRUE(changesTo(false));
    x.own("_NET_WM_CM_S0", x.window(1, false), true);
    EXPECT_TRUE(changesTo(true));
}

} // namespace
} // namespace platform
