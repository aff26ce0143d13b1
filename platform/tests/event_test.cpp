/*
 * Exercises Event, waitForAny and the per-thread message queue, using threads to check that a
 * pulse reaches waiters already blocked and no one else. Waits return WAIT_OBJECT_0 plus the index
 * of the signalled event, WAIT_TIMEOUT or WAIT_FAILED. A thread creates its message queue before
 * messages are posted to it and destroys it at the end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/event.h"
#include "platform/kernel/msgqueue.h"

namespace {

// Spins until n threads are registered as waiters (observable only through a pulse), by
// waiting until they have announced themselves and a little longer.
void waitForCount(std::atomic<int>& counter, int n)
{
    // The counter only shows a thread is about to wait; the 50 ms sleep gives it time to block,
    // since a pulse sent before that would be lost.
    while (counter.load() < n)
        std::this_thread::yield();
    ql::sleepMs(50);
}

TEST(Event, StateAndZeroWait)
{
    ql::Event set(true), clear(false);
    EXPECT_EQ(set.wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(set.wait(0), WAIT_OBJECT_0) << "manual reset: stays set";
    set.reset();
    EXPECT_EQ(set.wait(0), WAIT_TIMEOUT);
    EXPECT_EQ(clear.wait(10), WAIT_TIMEOUT);
}

TEST(Event, PulseWakesEveryWaiterPresentAndIsLostOtherwise)
{
    ql::Event pulse;
    pulse.pulse();
    EXPECT_EQ(pulse.wait(0), WAIT_TIMEOUT) << "a pulse with nobody waiting is lost";

    std::atomic<int> waiting{0}, woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            ++waiting;
            if (pulse.wait(5000) == WAIT_OBJECT_0)
                ++woken;
        });
    waitForCount(waiting, 2);
    pulse.pulse();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woken.load(), 2);
    EXPECT_FALSE(pulse.isSet());
}

TEST(Event, WaitAnyPrefersLowestIndex)
{
    ql::Event quit, start;
    ql::Event* both[] = {&quit, &start};
    start.set();
    // Only start is set, so index 1 comes back; once quit is set as well, the lower index 0 wins.
    // A count of 0 fails.
    EXPECT_EQ(ql::waitForAny(both, 2, 0), WAIT_OBJECT_0 + 1);
    quit.set();
    EXPECT_EQ(ql::waitForAny(both, 2, 0), WAIT_OBJECT_0);
    EXPECT_EQ(ql::waitForAny(both, 0, 0), WAIT_FAILED);
}

TEST(Event, WaitAnyWakesOnLaterSetAndTimesOut)
{
    ql::Event a, b;
    ql::Event* both[] = {&a, &b};
    std::thread setter([&] {
        ql::sleepMs(20);
        b.set();
    });
    EXPECT_EQ(ql::waitForAny(both, 2, INFINITE), WAIT_OBJECT_0 + 1);
    setter.join();
    b.reset();
    EXPECT_EQ(ql::waitForAny(both, 2, 15), WAIT_TIMEOUT);
}

TEST(MessageQueue, PostPeekAndUnknownThread)
{
    ql::ThreadMessage m;
    // Posting to an id with no queue fails.
    EXPECT_FALSE(ql::postThreadMessage(0x7FFFFFF0, WM_USER, 1, 2));
    ql::createThreadMessageQueue();
    ASSERT_TRUE(ql::postThreadMessage(ql::currentThreadId(), WM_USER + 1, 7, -3));
    // Posting sets the queue's event, and taking out the last message clears it again.
    EXPECT_EQ(ql::threadMessageEvent()->wait(0), WAIT_OBJECT_0);
    ASSERT_TRUE(ql::peekThreadMessage(m, true));
    EXPECT_EQ(m.message, WM_USER + 1);
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_EQ(m.lParam, -3);
    EXPECT_FALSE(ql::peekThreadMessage(m, true));
    EXPECT_EQ(ql::threadMessageEvent()->wait(0), WAIT_TIMEOUT);
    ql::destroyThreadMessageQueue();
}

} // namespace
