/*
 * Checks the event primitives and the thread-field template under both queue policies, driving
 * each field from the test thread the way an owner would: attach a procedure, call Start(), wait
 * for idle, then destroy. Procedures are Counter members, which count runs and record what the
 * abort signal showed; Block holds a procedure inside its run until the test releases it or the
 * field aborts. Misuse and forced-end reports go to a scoped recorder instead of a box, so tests
 * can assert their caption, text and count.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/events.h"
#include "common/threadfield.h"
#include "platform/base/diagnostics.h"
#include "platform/kernel/clock.h"

namespace {

TEST(Signals, TwoStatePulseAndAdapter)
{
    cBistateEvent on(true);
    EXPECT_TRUE(on.IsSet());
    // The second read shows that IsSet does not reset the event.
    EXPECT_TRUE(on.IsSet());
    on.Reset();
    EXPECT_FALSE(on.IsSet());

    cPulseEvent pulse;
    // A pulse with no waiter is not latched, so the later zero-timeout wait times out.
    pulse.Pulse();
    EXPECT_EQ(pulse.Wait(0), WAIT_TIMEOUT);

    ql::Event owned(false);
    {
        cBistateSignalHandleAdapter view(&owned);
        // Setting the event directly must show through the adapter's IsSet.
        owned.set();
        EXPECT_TRUE(view.IsSet());
    }
    // The adapter is gone; the event it viewed still works.
    owned.reset();
    EXPECT_EQ(owned.wait(0), WAIT_TIMEOUT);
}

// Shared state between a test and the procedures the worker runs; atomics because the worker
// writes and the test reads.
struct Counter {
    std::atomic<int> runs{0};
    std::atomic<int> sawAbortAtEntry{0};
    cBistateEvent release{false};
    cBistateEvent entered{false};

    void Count(const cSignalHandle& abort)
    {
        // Counts runs that found abort already set at entry; StartClearsStaleAbort expects none.
        if (abort.Wait(0) == WAIT_OBJECT_0)
            ++sawAbortAtEntry;
        ++runs;
    }
    void Block(const cSignalHandle& abort)
    {
        entered.Set();
        // Returns on whichever comes first: the field's abort, as the destructor sets it, or the
        // test's release.
        ql::Event* handles[] = {abort.Handle(), release.Handle()};
        ql::waitForAny(handles, 2, INFINITE);
        ++runs;
    }
};

template <class Field>
class ThreadFieldTest : public ::testing::Test {};
using Fields = ::testing::Types<cMessageQueueThreadField, cCOMSessionThreadField>;
// Each typed test runs once for the message-queue field and once for the COM-session field.
TYPED_TEST_SUITE(ThreadFieldTest, Fields);

TYPED_TEST(ThreadFieldTest, RunsManyTimesAndIsDestroyedCleanly)
{
    ql::ScopedMessageBoxRecorder boxes;
    Counter c;
    {
        TypeParam field;
        field.AttachThreadProc(&c, &Counter::Count);
        // Start needs the field idle, so waiting for idle before each next Start keeps every call
        // valid: 200 starts give 200 runs and no report.
        for (int i = 0; i < 200; ++i) {
            field.Start();
            ASSERT_EQ(field.WaitIdle(5000), WAIT_OBJECT_0);
        }
    }
    EXPECT_EQ(c.runs.load(), 200);
    EXPECT_TRUE(boxes->shown().empty());
}

TYPED_TEST(ThreadFieldTest, ConstructedAndDestroyedWithoutStartShowsNothing)
{
    ql::ScopedMessageBoxRecorder boxes;
    { TypeParam field; }
    EXPECT_TRUE(boxes->shown().empty());
}

TYPED_TEST(ThreadFieldTest, StartClearsStaleAbort)
{
    Counter c;
    TypeParam field;
    field.AttachThreadProc(&c, &Counter::Count);
    // Abort before any start; Start resets abort before it sets start, so Count must find it
    // clear.
    field.Abort();
    field.Start();
    ASSERT_EQ(field.WaitIdle(5000), WAIT_OBJECT_0);
    EXPECT_EQ(c.sawAbortAtEntry.load(), 0);
}

TYPED_TEST(ThreadFieldTest, MisuseWhileRunningIsReportedAndIgnored)
{
    ql::ScopedMessageBoxRecorder boxes;
    Counter c, other;
    TypeParam field;
    field.AttachThreadProc(&c, &Counter::Block);
    field.Start();
    // Once Block has signalled entry the field is surely busy for the next two calls.
    ASSERT_EQ(c.entered.Wait(5000), WAIT_OBJECT_0);
    // Both this call and the next find the field busy; each is reported and returns without
    // effect.
    field.Start();
    field.AttachThreadProc(&other, &Counter::Count);
    c.release.Set();
    ASSERT_EQ(field.WaitIdle(5000), WAIT_OBJECT_0);
    EXPECT_EQ(c.runs.load(), 1);

    const auto shown = boxes->shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].caption, "cThreadField_base");
    EXPECT_EQ(shown[0].text, "プロシージャ実行中に Start()を実行しました。");
    EXPECT_EQ(shown[1].text, "プロシージャ実行中に AttachThreadProc()を実行しました。");

    // The old procedure stayed attached.
    c.release.Reset();
    // Release is still set from the first run; Reset then Set leaves it set, so the second Block
    // returns at once.
    c.release.Set();
    field.Start();
    ASSERT_EQ(field.WaitIdle(5000), WAIT_OBJECT_0);
    EXPECT_EQ(c.runs.load(), 2);
    EXPECT_EQ(other.runs.load(), 0);
}

TYPED_TEST(ThreadFieldTest, StartWithoutProcedureReports)
{
    ql::ScopedMessageBoxRecorder boxes;
    TypeParam field;
    // The constructor attached NoProcedure, which reports from the worker; waiting for idle makes
    // sure the report exists before it is checked.
    field.Start();
    ASSERT_EQ(field.WaitIdle(5000), WAIT_OBJECT_0);
    ASSERT_EQ(boxes->shown().size(), 1u);
    EXPECT_EQ(boxes->shown()[0].text,
              "プロシージャ登録なしでスレッドフィールドの Start()を実行しました。");
}

TYPED_TEST(ThreadFieldTest, DestroyedWhileRunningIsReportedAbortsAndJoins)
{
    ql::ScopedMessageBoxRecorder boxes;
    Counter c;
    {
        TypeParam field;
        field.AttachThreadProc(&c, &Counter::Block);
        field.Start();
        // Leaving the scope finds the field busy: the destructor reports, sets abort, which ends
        // Block, and joins the worker.
        ASSERT_EQ(c.entered.Wait(5000), WAIT_OBJECT_0);
    }
    // The destructor returned only after the procedure saw abort and finished.
    EXPECT_EQ(c.runs.load(), 1);
    const auto shown = boxes->shown();
    ASSERT_EQ(shown.size(), 1u);
    // A single report: by the time the plain thread's destructor runs the worker has finished, so
    // it reports nothing.
    EXPECT_EQ(shown[0].caption, "~cBeginThreadEX");
    EXPECT_EQ(shown[0].text, "スレッド強制終了");
}

TYPED_TEST(ThreadFieldTest, PostsToTheWorkersQueue)
{
    TypeParam field;
    // The policy's constructor waits until the worker has built its queue, so a post right after
    // construction succeeds.
    EXPECT_TRUE(field.PostMessageToThread(WM_USER, 1, 2));
}

// A policy that keeps the worker held before its loop until the test lets it go, so that the
// loop first looks at the events when both quit and start are set.
struct HeldPolicy : cAddMessageQueueOnPlainThread<cPlainThreadEX> {
    using cAddMessageQueueOnPlainThread::cAddMessageQueueOnPlainThread;
    // While held, the field constructor's Resume leaves the worker suspended at its checkpoint;
    // the policy constructor resumes the plain thread directly, so it is not affected.
    uint32_t Resume() override { return held ? 1 : cAddMessageQueueOnPlainThread::Resume(); }
    void Release()
    {
        held = false;
        // Now the real Resume runs and lets the worker past its checkpoint into ThreadLoop.
        Resume();
    }
    bool held = true;
};

TEST(ThreadField, QuitAndStartTogetherEndWithoutRunning)
{
    Counter c;
    std::thread releaser;
    {
        cThreadField_base<HeldPolicy> field;
        field.AttachThreadProc(&c, &Counter::Count);
        // Start sets start while the worker is still held.
        field.Start();
        releaser = std::thread([&field] {
            // The delay lets the scope end first, so quit and start are both set when the worker
            // first waits.
            ql::sleepMs(100);
            field.Policy().Release();
        });
        // The destructor sets quit while start is still set, then waits for the worker.
    }
    releaser.join();
    // Quit is the first handle waited on, so it wins and Count never runs.
    EXPECT_EQ(c.runs.load(), 0);
}

TEST(ThreadField, COMPolicyRunsInsideAnApartment)
{
    struct Probe {
        std::atomic<bool> inside{false};
        void Run(const cSignalHandle&) { inside = ql::inApartment(); }
    } probe;
    cCOMSessionThreadField field;
    field.AttachThreadProc(&probe, &Probe::Run);
    field.Start();
    ASSERT_EQ(field.WaitIdle(5000), WAIT_OBJECT_0);
    EXPECT_TRUE(probe.inside.load());
    // Only the worker joins the apartment; the test thread stays outside one.
    EXPECT_FALSE(ql::inApartment());
}

TEST(ThreadField, CPUTimesAddUp)
{
    cMessageQueueThreadField field;
    EXPECT_EQ(field.GetTotalTime(), field.GetKernelTime() + field.GetUserTime());
    // The boost setting is only stored; it reads back true because the constructor gave the field
    // a thread.
    EXPECT_TRUE(field.SetPriorityBoost(true));
    EXPECT_TRUE(field.GetPriorityBoost());
}

} // namespace
