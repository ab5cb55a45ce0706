#include "analytics/SenderThread.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using analytics::SenderThread;

TEST(AnalyticsSenderThread, RunsJobsInOrderOnItsOwnThread) {
    SenderThread thread;
    thread.startAndWait();
    std::vector<int> order;
    std::atomic<QThread*> ranOn{nullptr};
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(thread.post([&order, &ranOn, i] {
            order.push_back(i);
            ranOn = QThread::currentThread();
        }));
    // Blocking jobs queue behind the others and return only when done.
    ASSERT_TRUE(thread.runBlocking([] { QThread::msleep(50); }));
    EXPECT_EQ(order.size(), 50u);
    EXPECT_EQ(order.back(), 49);
    EXPECT_EQ(ranOn.load(), &thread);
}

TEST(AnalyticsSenderThread, TakesNoJobsOnceStopped) {
    SenderThread thread;
    EXPECT_FALSE(thread.post([] {}));
    thread.startAndWait();
    bool ran = false;
    ASSERT_TRUE(thread.post([&ran] { ran = true; }));
    thread.stop();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(thread.post([] {}));
    EXPECT_FALSE(thread.runBlocking([] {}));
}
