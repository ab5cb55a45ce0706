#include "tests/support/PrivateNamespaces.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace testsupport {
namespace {

// Set in the child to the test it runs.
constexpr char kMarker[] = "VEILSTONE_TEST_INSIDE";
constexpr char kNetwork[] = "--net";

QString currentTest() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return QStringLiteral("%1.%2").arg(QLatin1String(info->test_suite_name()),
                                       QLatin1String(info->name()));
}

// Marks the current test skipped (the caller returns).
void skip(const QString& why) {
    GTEST_SKIP() << why.toStdString();
}

} // namespace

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

QStringList privatePids(bool network) {
    QStringList wrapper{QStringLiteral("unshare")};
    if (::geteuid() != 0)
        wrapper << QStringLiteral("--user") << QStringLiteral("--map-root-user");
    wrapper << QStringLiteral("--pid") << QStringLiteral("--fork")
            << QStringLiteral("--mount-proc");
    if (network)
        wrapper << QLatin1String(kNetwork);
    return wrapper;
}

bool runInside(const QStringList& wrapper) {
    if (qEnvironmentVariable(kMarker) == currentTest()) {
        if (wrapper.contains(QLatin1String(kNetwork))) {
            EXPECT_TRUE(setLoopbackUp(true)) << "the loopback stays down: " << std::strerror(errno);
        }
        return true;
    }
    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(wrapper.first(), wrapper.mid(1) << QStringLiteral("true"));
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0) {
        skip(
            QStringLiteral("no namespaces of its own here (%1): %2")
                .arg(wrapper.join(u' '), QString::fromUtf8(probe.readAll()) + probe.errorString()));
        return false;
    }

    QProcess test;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kMarker), currentTest());
    test.setProcessEnvironment(environment);
    test.setProcessChannelMode(QProcess::MergedChannels);
    test.start(wrapper.first(), wrapper.mid(1)
                                    << QCoreApplication::applicationFilePath()
                                    << QStringLiteral("--gtest_filter=") + currentTest());
    const bool finished = test.waitForFinished(300000);
    const QString output = QString::fromUtf8(test.readAll());
    if (!finished || test.exitStatus() != QProcess::NormalExit || test.exitCode() != 0)
        ADD_FAILURE() << "inside " << wrapper.join(u' ').toStdString() << ":\n"
                      << output.toStdString();
    else if (output.contains(QLatin1String("[  SKIPPED ]")))
        skip(output);
    return false;
}

} // namespace testsupport
