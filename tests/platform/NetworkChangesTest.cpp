// The watch of the network's changes, in a network namespace of this test's
// own (this process's only, so nothing else on the machine sees the change).
#include "platform/NetworkChanges.h"
#include "tests/support/PrivateNamespaces.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <sched.h>

using testsupport::setLoopbackUp;

TEST(NetworkChanges, TellsOfAChangeAndIsQuietOtherwise) {
    if (::unshare(CLONE_NEWNET) != 0)
        GTEST_SKIP() << "no network namespace of its own: " << std::strerror(errno);
    int changes = 0;
    platform::NetworkChanges watch([&] { ++changes; });
    ASSERT_TRUE(watch.isWatching());
    testsupport::spin(std::chrono::milliseconds(100));
    EXPECT_EQ(changes, 0);

    ASSERT_TRUE(setLoopbackUp(true));
    EXPECT_TRUE(testsupport::waitUntil([&] { return changes > 0; }));
    const int afterUp = changes;
    testsupport::spin(std::chrono::milliseconds(100));
    EXPECT_EQ(changes, afterUp) << "told again without a change";

    ASSERT_TRUE(setLoopbackUp(false));
    EXPECT_TRUE(testsupport::waitUntil([&] { return changes > afterUp; }));
}
