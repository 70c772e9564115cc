/*
 * Tests CMacTimer on the platform run loop: a timer fires on the loop of the thread that called
 * Init unless SetRunLoop moves it, elapsed time restarts with each StartTimer, and the platform
 * factories return the Mac classes. The manual clock moves only when the test advances it, so a
 * timer becomes due at an exact point. RunMainOnce serves the main loop so anything due can fire.
 */
#include "Common/Foundation/OrvStatus.h"
#include "Mac/Common/MacSemaphore.h"
#include "Mac/Common/MacTimeStamp.h"
#include "Mac/Common/MacTimer.h"
#include "Platform/Clock.h"
#include "Platform/RunLoop.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Runs the main loop once in the default mode with a time limit of 0, so only work that is already
// due gets done.
void RunMainOnce()
{
    plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
}

} // namespace

TEST(MacTimer, FiresOnTheLoopOfTheThreadThatCalledInitUnlessMoved)
{
    plat::ScopedManualClock clock;
    int fired = 0;
    CMacTimer timer;
    // mOrder is static and shared by every timer, so the check compares with its value just before
    // Init and expects exactly one more.
    const uint64_t orderBefore = CMacTimer::mOrder;
    // Init runs on a thread that ends straight away, so the timer is bound to the loop of a thread
    // that no longer exists.
    std::thread([&] { timer.Init([&] { ++fired; }); }).join();
    EXPECT_EQ(CMacTimer::mOrder, orderBefore + 1);

    orveltest::DiagCapture diag;
    // That thread and its loop are gone: nothing could fire the timer.
    EXPECT_EQ(timer.StartTimer(0), ORVSTATUS_FAILURE);
    EXPECT_TRUE(diag.HasAssertion("mCFRunLoop"));

    // Moving the timer to the main loop makes it usable again after the failed start above.
    timer.SetRunLoop(plat::RunLoop::Main());
    EXPECT_EQ(timer.StartTimer(1), ORVSTATUS_SUCCESS);
    // A 1-second timer becomes due once the clock has advanced exactly 1 second, so the single
    // pass below fires it once.
    clock.AdvanceSeconds(1);
    RunMainOnce();
    EXPECT_EQ(fired, 1);
}

TEST(MacTimer, ElapsedTimeCountsFromTheLastStart)
{
    plat::ScopedManualClock clock;
    CMacTimer timer;
    timer.Init([] {});
    // StartTimer stamps the start time; the 10-second interval is never reached here, since the
    // callback is not what this test checks.
    timer.StartTimer(10);
    EXPECT_DOUBLE_EQ(timer.GetElapsedTime(), 0.0);
    clock.AdvanceSeconds(0.25);
    EXPECT_DOUBLE_EQ(timer.GetElapsedTime(), 0.25);
    // A second start resets the count, so the 0.25 seconds already elapsed are dropped.
    timer.StartTimer(10);
    EXPECT_DOUBLE_EQ(timer.GetElapsedTime(), 0.0);
}

TEST(MacTimer, PlatformFactoriesMakeTheMacClasses)
{
    auto timer = CTimer::New(true);
    EXPECT_NE(dynamic_cast<CMacTimer*>(timer.get()), nullptr);
    EXPECT_TRUE(timer->GetRepeats());
    auto semaphore = COrvSemaphore::New("Timer Free Lock");
    EXPECT_NE(dynamic_cast<CMacSemaphore*>(semaphore.get()), nullptr);
    EXPECT_TRUE(semaphore->mWait);
    EXPECT_NE(dynamic_cast<CMacTimeStamp*>(CTimeStamp::SharedInstance()), nullptr);
}
