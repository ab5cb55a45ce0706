// Who owns the far end of a loopback connection and who holds a listening
// port, read from the kernel's socket diagnostics and, as where a kernel has
// none, from /proc alone.
#include "platform/SocketOwners.h"
#include "tests/support/OtherUser.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

#include <unistd.h>

namespace sockets = platform::sockets;
using testsupport::OtherUser;

namespace {

bool canListenOn(const QHostAddress& address) {
    QTcpServer probe;
    return probe.listen(address, 0);
}

class SocketOwners : public ::testing::TestWithParam<bool> {
protected:
    SocketOwners() { sockets::useTablesOnlyForTesting(GetParam()); }
    ~SocketOwners() override { sockets::useTablesOnlyForTesting(false); }

    QList<QHostAddress> loopbacks() const {
        QList<QHostAddress> all{QHostAddress(QHostAddress::LocalHost)};
        if (canListenOn(QHostAddress(QHostAddress::LocalHostIPv6)))
            all.append(QHostAddress(QHostAddress::LocalHostIPv6));
        return all;
    }
};

TEST_P(SocketOwners, TellTheUserAtTheFarEndOfALoopbackConnection) {
    for (const QHostAddress& address : loopbacks()) {
        SCOPED_TRACE(address.toString().toStdString());
        QTcpServer server;
        ASSERT_TRUE(server.listen(address, 0));
        QTcpSocket mine;
        mine.connectToHost(address, server.serverPort());
        ASSERT_TRUE(mine.waitForConnected(3000));
        ASSERT_TRUE(server.waitForNewConnection(3000));
        std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());
        const sockets::Owner owner = sockets::peerOwner(int(accepted->socketDescriptor()));
        EXPECT_TRUE(owner.known);
        EXPECT_EQ(owner.uid, ::geteuid());
        // A far end closed belongs to no one any more (the kernel says root).
        mine.abort();
        const sockets::Owner gone = sockets::peerOwner(int(accepted->socketDescriptor()));
        EXPECT_TRUE(gone.known);
        EXPECT_EQ(gone.uid, std::nullopt);

        const std::optional<uid_t> other = OtherUser::uid();
        if (!other)
            continue;
        OtherUser theirs(
            [&](int reportTo) { OtherUser::crowd(reportTo, address, server.serverPort(), 1); });
        ASSERT_TRUE(server.waitForNewConnection(3000));
        std::unique_ptr<QTcpSocket> fromThem(server.nextPendingConnection());
        EXPECT_EQ(sockets::peerOwner(int(fromThem->socketDescriptor())).uid, *other);
    }
    if (!OtherUser::uid())
        GTEST_SKIP() << "this user's part ran; " << OtherUser::kSkipReason;
}

TEST_P(SocketOwners, TellTheUserListeningOnAPort) {
    for (const QHostAddress& address : loopbacks()) {
        SCOPED_TRACE(address.toString().toStdString());
        QTcpServer server;
        ASSERT_TRUE(server.listen(address, 0));
        const quint16 port = server.serverPort();
        EXPECT_EQ(sockets::listenerOwner(address, port).uid, ::geteuid());
        server.close();
        const sockets::Owner none = sockets::listenerOwner(address, port);
        EXPECT_TRUE(none.known);
        EXPECT_EQ(none.uid, std::nullopt);

        const std::optional<uid_t> other = OtherUser::uid();
        if (!other)
            continue;
        OtherUser holder([&](int reportTo) { OtherUser::holdPort(reportTo, port, {address}); });
        ASSERT_EQ(holder.nextReport(), "listening");
        EXPECT_EQ(sockets::listenerOwner(address, port).uid, *other);
    }
    if (!OtherUser::uid())
        GTEST_SKIP() << "this user's part ran; " << OtherUser::kSkipReason;
}

INSTANTIATE_TEST_SUITE_P(Sources, SocketOwners, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "ProcTablesAlone" : "SocketDiagnostics");
});

} // namespace
