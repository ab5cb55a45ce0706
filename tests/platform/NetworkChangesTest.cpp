// The watch of the network's changes, in a network namespace of this test's
// own (this process's only, so nothing else on the machine sees the change).
#include "platform/NetworkChanges.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Brings the loopback interface up (or down): an interface change.
bool setLoopbackUp(bool up) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool done = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (done) {
        request.ifr_flags = short(up ? request.ifr_flags | IFF_UP : request.ifr_flags & ~IFF_UP);
        done = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return done;
}

} // namespace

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
