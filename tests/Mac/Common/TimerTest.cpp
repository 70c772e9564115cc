/*
 * Tests CTimer on the main run loop under a manual clock. The fixture advances virtual time and
 * then runs one loop pass, so a timer fires only if its deadline has passed by that pass. A timer
 * is made with CTimer::New and given its callback with Init before StartTimer. StartTimer moves a
 * pending timer or replaces a spent one, CancelTimer stops it, and FireTimer calls the callback
 * directly. Further cases cover deletion inside a callback, the order of timers due together, and
 * starting and cancelling from another thread.
 */
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/Timer.h"
#include "Platform/Clock.h"
#include "Platform/RunLoop.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Timers on the main loop at virtual time.
class TimerTest : public ::testing::Test {
protected:
    // A zero-wait pass of the default mode, so only timers already due fire.
    void RunOnce() { plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false); }
    void AdvanceAndRun(double seconds)
    {
        mClock.AdvanceSeconds(seconds);
        RunOnce();
    }
    // The callback captures fired by reference, so the counter must outlive the timer.
    std::unique_ptr<CTimer> MakeTimer(bool repeats, int& fired)
    {
        auto timer = CTimer::New(repeats);
        EXPECT_EQ(timer->Init([&fired] { ++fired; }), ORVSTATUS_SUCCESS);
        return timer;
    }

    plat::ScopedManualClock mClock;
};

} // namespace

// Restarting at 0.3 s moves the deadline from 0.5 to 0.8 s, so nothing fires at 0.6 and one firing
// comes at 0.8. As a one-shot, it fires no more after that.
TEST_F(TimerTest, RestartingPendingOneShotMovesItsDeadline)
{
    int fired = 0;
    auto timer = MakeTimer(false, fired);
    EXPECT_FALSE(timer->GetRepeats());
    timer->StartTimer(0.5);
    AdvanceAndRun(0.3);
    timer->StartTimer(0.5);
    AdvanceAndRun(0.3);   // 0.6 after the first start
    EXPECT_EQ(fired, 0);
    AdvanceAndRun(0.2);   // 0.5 after the second
    EXPECT_EQ(fired, 1);
    AdvanceAndRun(5);
    EXPECT_EQ(fired, 1);
}

// The callback restarts its own one-shot until the third firing, so five one-second steps give
// three firings. A start made inside the callback must take effect.
TEST_F(TimerTest, OneShotCallbackMayStartItAgain)
{
    int fired = 0;
    auto timer = CTimer::New(false);
    CTimer* raw = timer.get();
    timer->Init([&] {
        if (++fired < 3) {
            raw->StartTimer(1);
        }
    });
    timer->StartTimer(1);
    for (int i = 0; i < 5; ++i) {
        AdvanceAndRun(1);
    }
    EXPECT_EQ(fired, 3);
}

// StartTimer(2) replaces the 1 s period: nothing fires one second later, then firings come two and
// four seconds after the restart. After CancelTimer, ten seconds pass with no firing.
TEST_F(TimerTest, RepeatingTimerFiresUntilCancelledAndRestartReplacesIt)
{
    int fired = 0;
    auto timer = MakeTimer(true, fired);
    EXPECT_TRUE(timer->GetRepeats());
    timer->StartTimer(1);
    for (int i = 0; i < 3; ++i) {
        AdvanceAndRun(1);
    }
    EXPECT_EQ(fired, 3);
    timer->StartTimer(2);
    AdvanceAndRun(1);
    EXPECT_EQ(fired, 3);
    AdvanceAndRun(1);
    EXPECT_EQ(fired, 4);
    AdvanceAndRun(2);
    EXPECT_EQ(fired, 5);
    EXPECT_EQ(timer->CancelTimer(), ORVSTATUS_SUCCESS);
    AdvanceAndRun(10);
    EXPECT_EQ(fired, 5);
    // And it can be started again.
    timer->StartTimer(1);
    AdvanceAndRun(1);
    EXPECT_EQ(fired, 6);
}

// Started again at the same interval, a repeating timer (kept in its loop)
// counts its periods from the new start, whether it was running or cancelled.
TEST_F(TimerTest, RepeatingTimerStartedAgainCountsFromTheNewStart)
{
    int fired = 0;
    auto timer = MakeTimer(true, fired);
    // Restarted at 0.5 s, the first firing moves from 1.0 to 1.5 s, and the next comes at 2.5 s.
    // Cancelled at 2.5 s and started again at 3.0 s, it fires at 4.0 s, not 3.5 s.
    timer->StartTimer(1);
    AdvanceAndRun(0.5);
    timer->StartTimer(1);
    AdvanceAndRun(0.6);   // 1.1 after the first start
    EXPECT_EQ(fired, 0);
    AdvanceAndRun(0.4);
    EXPECT_EQ(fired, 1);
    AdvanceAndRun(1);
    EXPECT_EQ(fired, 2);
    timer->CancelTimer();
    AdvanceAndRun(0.5);
    timer->StartTimer(1);
    AdvanceAndRun(0.9);
    EXPECT_EQ(fired, 2);
    AdvanceAndRun(0.1);
    EXPECT_EQ(fired, 3);
}

// An interval of zero or below makes a repeating timer fire once at the first pass, then stay
// silent through more passes and a full second. Starting it again fires it once more.
TEST_F(TimerTest, RepeatingTimerWithNoIntervalFiresOnce)
{
    for (double d : {0.0, -1.0}) {
        int fired = 0;
        auto timer = MakeTimer(true, fired);
        timer->StartTimer(d);
        RunOnce();
        RunOnce();
        AdvanceAndRun(1);
        EXPECT_EQ(fired, 1) << d;
        timer->StartTimer(d);   // a spent timer is replaced
        RunOnce();
        EXPECT_EQ(fired, 2) << d;
    }
}

// Cancelling a timer that was initialised but never started returns success, with no assertion and
// no firing.
TEST_F(TimerTest, CancelOfTimerNeverStartedDoesNothing)
{
    orveltest::DiagCapture diag;
    int fired = 0;
    auto timer = MakeTimer(false, fired);
    EXPECT_EQ(timer->CancelTimer(), ORVSTATUS_SUCCESS);
    AdvanceAndRun(1);
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(diag.Assertions().empty());
}

// A timer keeps one callback kind. A second Init of the other kind fails with an assertion naming
// the member already set, and FireTimer still calls the first callback with its refcon.
TEST_F(TimerTest, InitWithTheOtherCallbackKindFailsAndKeepsTheFirst)
{
    orveltest::DiagCapture diag;
    int plain = 0;
    int withRefcon = 0;
    void* seen = nullptr;
    auto timer = CTimer::New(false);
    ASSERT_EQ(timer->Init([&](void* refcon) { ++withRefcon; seen = refcon; }, &plain),
              ORVSTATUS_SUCCESS);
    EXPECT_EQ(timer->Init([&] { ++plain; }), ORVSTATUS_FAILURE);
    EXPECT_TRUE(diag.HasAssertion("!mCallbackWithRefcon"));
    timer->FireTimer();
    EXPECT_EQ(withRefcon, 1);
    EXPECT_EQ(seen, &plain);
    EXPECT_EQ(plain, 0);

    auto other = CTimer::New(false);
    ASSERT_EQ(other->Init([&] { ++plain; }), ORVSTATUS_SUCCESS);
    EXPECT_EQ(other->Init([&](void*) { ++withRefcon; }, nullptr), ORVSTATUS_FAILURE);
    EXPECT_TRUE(diag.HasAssertion("!mCallbackNoRefCon"));
    other->FireTimer();
    EXPECT_EQ(plain, 1);
    EXPECT_EQ(withRefcon, 1);
}

TEST_F(TimerTest, AutoDeletingTimerDeletesItselfAfterItsCallback)
{
    int fired = 0;
    // Released from the unique_ptr because the timer frees itself after its callback, so the test
    // must not delete it.
    CTimer* timer = MakeTimer(false, fired).release();
    timer->SetAutoDeletesOnFire(true);
    timer->StartTimer(0.1);
    AdvanceAndRun(0.1);   // LeakSanitizer and ASan check the rest
    EXPECT_EQ(fired, 1);
}

// For both kinds, the callback destroys the timer, and then the Owner, while it runs. The extra
// second afterwards would let a repeating timer fire again if it were still scheduled.
TEST_F(TimerTest, OwnerMayDeleteTheTimerInsideItsCallback)
{
    struct Owner {
        std::unique_ptr<CTimer> timer;
        int fired = 0;
    };
    for (bool repeats : {false, true}) {
        auto owner = std::make_unique<Owner>();
        owner->timer = CTimer::New(repeats);
        Owner* o = owner.get();
        owner->timer->Init([&owner, o] {
            ++o->fired;
            o->timer.reset();
            owner.reset();
        });
        owner->timer->StartTimer(1);
        AdvanceAndRun(1);
        EXPECT_FALSE(owner);
        AdvanceAndRun(1);
    }
}

// Three timers with the same deadline, started in the order 2, 0, 1, fire in that start order, not
// in creation order.
TEST_F(TimerTest, TimersDueTogetherFireInTheOrderTheyWereStarted)
{
    std::vector<int> order;
    std::vector<std::unique_ptr<CTimer>> timers;
    for (int i = 0; i < 3; ++i) {
        timers.push_back(CTimer::New(false));
        timers.back()->Init([&order, i] { order.push_back(i); });
    }
    for (int i : {2, 0, 1}) {
        timers[static_cast<size_t>(i)]->StartTimer(1);
    }
    AdvanceAndRun(1);
    EXPECT_EQ(order, (std::vector<int>{2, 0, 1}));
}

// A worker starts a repeating 1 ms timer 200 times, cancels it on every third start and advances
// the clock, while the main thread keeps running passes. After the final cancel, one more second
// adds no firing.
TEST_F(TimerTest, StartAndCancelFromAnotherThreadWhileTheLoopRuns)
{
    std::atomic<int> fired{0};
    auto timer = CTimer::New(true);
    timer->Init([&] { ++fired; });
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i) {
            timer->StartTimer(0.001);
            if (i % 3 == 0) {
                timer->CancelTimer();
            }
            mClock.AdvanceSeconds(0.001);
        }
        timer->CancelTimer();
        done = true;
    });
    while (!done) {
        RunOnce();
    }
    worker.join();
    const int before = fired;
    AdvanceAndRun(1);
    EXPECT_EQ(fired, before);
}
