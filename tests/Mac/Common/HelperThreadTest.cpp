/*
 * Checks CHelperThread: one-time Init, a lock-and-signal worker loop, stopping and joining from
 * the destructor, timed pauses, sleeps, and calls handed to the main thread. The worker cases run
 * on real threads and repeat 20 times to vary the interleavings. A ScopedManualClock makes every
 * pause deadline depend only on time the case advances. The main-thread cases check three things:
 * queued calls run only when the main run loop is served in a common mode, they run in order with
 * one batch per pass, and a waiting call returns only after its function has run.
 */
#include "Common/Foundation/HelperThread.h"
#include "Common/Foundation/OrvStatus.h"
#include "Mac/Common/MacTimer.h"
#include "Platform/Clock.h"
#include "Platform/RunLoop.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The owner side of the worker loop as the drivers write it: a queue that
// the owner fills and the worker drains, and a stop request.
struct QueueWorker {
    // Guarded by the helper thread's own lock, which Queue and Work both take.
    std::deque<int> queue;
    // A separate lock for done lets the owner read results without taking the thread's lock.
    std::mutex doneLock;
    std::vector<int> done;
    // Last, so it is stopped and joined before what the worker uses goes.
    CHelperThread thread;

    // Holds the thread lock whenever it reads the stop flag or the queue. With nothing queued it
    // blocks in WaitForSignalThenLock, which returns with the lock held again. It drops the lock
    // while recording an item so that Queue is not held up.
    static void Work(void* refcon)
    {
        auto* self = static_cast<QueueWorker*>(refcon);
        self->thread.Lock();
        while (!self->thread.StopRequested()) {
            if (self->queue.empty()) {
                // Because Queue pushes and signals under the same lock, its signal cannot fall
                // between the empty check and this wait.
                self->thread.WaitForSignalThenLock();
                continue;
            }
            const int item = self->queue.front();
            self->queue.pop_front();
            self->thread.Unlock();
            {
                std::lock_guard<std::mutex> lock(self->doneLock);
                self->done.push_back(item);
            }
            // Relocked before the loop test reads StopRequested and the queue again.
            self->thread.Lock();
        }
        self->thread.Unlock();
    }

    // Pushes and signals under the lock, so a worker about to wait sees either the item or the
    // signal.
    void Queue(int item)
    {
        thread.Lock();
        queue.push_back(item);
        thread.Signal();
        thread.Unlock();
    }
};

} // namespace

TEST(HelperThread, InitRefusesAnEmptyCallbackOrASecondInit)
{
    orveltest::DiagCapture diag;
    CHelperThread empty;
    // A null callback fails and records the assertion text; since no thread or lock was made, Lock
    // then returns EINVAL.
    EXPECT_EQ(empty.Init(nullptr, nullptr), ORVSTATUS_FAILURE);
    EXPECT_TRUE(diag.HasAssertion("mCallback && !mInited"));
    EXPECT_EQ(empty.Lock(), EINVAL);   // nothing was made

    diag.Clear();
    std::atomic<int> runs{0};
    {
        CHelperThread thread;
        ASSERT_EQ(thread.Init([&](void*) { ++runs; }, nullptr), ORVSTATUS_SUCCESS);
        EXPECT_TRUE(diag.Assertions().empty());
        // A second Init fails even on a running thread, and its callback never runs, so runs ends
        // at 1 rather than 101.
        EXPECT_EQ(thread.Init([&](void*) { runs += 100; }, nullptr), ORVSTATUS_FAILURE);
        EXPECT_TRUE(diag.HasAssertion("mCallback && !mInited"));
    }
    EXPECT_EQ(runs, 1);   // the destructor joined the one thread
}

TEST(HelperThread, WorkerTakesQueuedItemsInOrderAndStopsOnRequest)
{
    for (int round = 0; round < 20; ++round) {
        QueueWorker worker;
        ASSERT_EQ(worker.thread.Init(&QueueWorker::Work, &worker), ORVSTATUS_SUCCESS);
        for (int i = 0; i < 5; ++i) {
            worker.Queue(i);
        }
        // Copies the results under doneLock on each pass until all five are in; the order 0 to 4
        // shows that the queue is drained from the front.
        std::vector<int> done;
        while (done.size() < 5) {   // no sleeping: the worker is quick
            std::this_thread::yield();
            std::lock_guard<std::mutex> lock(worker.doneLock);
            done = worker.done;
        }
        EXPECT_EQ(done, (std::vector<int>{0, 1, 2, 3, 4}));
        // RequestStop only sets the request here, leaving the destructor to wake and join the
        // worker as each round ends.
        worker.thread.RequestStop();
        EXPECT_TRUE(worker.thread.StopRequested());
    }
}

TEST(HelperThread, DestructorStopsAWorkerBlockedInItsWait)
{
    for (int round = 0; round < 20; ++round) {
        QueueWorker worker;
        ASSERT_EQ(worker.thread.Init(&QueueWorker::Work, &worker), ORVSTATUS_SUCCESS);
        // Even rounds leave one item queued and odd rounds leave the worker idle in its wait, so
        // the destructor must stop it from either state.
        if (round % 2 == 0) {
            worker.Queue(round);
        }
    }   // must neither hang nor leak
}

TEST(HelperThread, PauseLockedTimesOutAtVirtualTimeOrReturnsWhenSignalled)
{
    // Time moves only when the case advances this clock, so a pause ends either after such
    // advances or on a signal.
    plat::ScopedManualClock clock;
    struct Pauser {
        CHelperThread thread;
        std::atomic<int> result{-1};
        std::atomic<int64_t> waited{0};
        double seconds = 0;
        static void Work(void* refcon)
        {
            auto* self = static_cast<Pauser*>(refcon);
            const int64_t start = plat::NowNanos();
            self->thread.Lock();
            self->result = self->thread.PauseLocked(self->seconds);
            self->thread.Unlock();
            self->waited = plat::NowNanos() - start;
        }
    };

    {
        Pauser pauser;
        pauser.seconds = 1.5;
        ASSERT_EQ(pauser.thread.Init(&Pauser::Work, &pauser), ORVSTATUS_SUCCESS);
        // Each 0.1 s step moves virtual time on until the 1.5 s deadline passes. The pause then
        // returns ETIMEDOUT, and the measured wait spans at least 15 steps.
        while (pauser.result == -1) {
            clock.AdvanceSeconds(0.1);
            std::this_thread::yield();
        }
        EXPECT_EQ(pauser.result, ETIMEDOUT);
        while (pauser.waited == 0) {
            std::this_thread::yield();
        }
        EXPECT_GE(pauser.waited, plat::SecondsToNanos(1.5));
    }
    {
        Pauser pauser;
        // 1000 s is never reached because this clock is not advanced, so a result of 0 can only
        // come from a signal.
        pauser.seconds = 1000;
        ASSERT_EQ(pauser.thread.Init(&Pauser::Work, &pauser), ORVSTATUS_SUCCESS);
        // Signal until the pause has been entered and ended by it: the
        // virtual clock never reaches the deadline.
        while (pauser.result == -1) {
            pauser.thread.Lock();
            pauser.thread.Signal();
            pauser.thread.Unlock();
            std::this_thread::yield();
        }
        EXPECT_EQ(pauser.result, 0);
    }
}

TEST(HelperThread, WaitsBegunAfterTheStopRequestReturnAtOnce)
{
    // The clock never moves: a pause that missed the stop's wake-up would
    // never end, and the destructor would wait for it for ever.
    plat::ScopedManualClock clock;
    std::atomic<int> pauseResult{-1};
    std::atomic<int> waitResult{-1};
    {
        struct Poller {
            CHelperThread thread;
            std::atomic<bool> go{false};
            std::atomic<int>* pause = nullptr;
            std::atomic<int>* wait = nullptr;
            static void Work(void* refcon)
            {
                auto* self = static_cast<Poller*>(refcon);
                while (!self->go) {
                    std::this_thread::yield();
                }
                self->thread.Lock();
                *self->pause = self->thread.PauseLocked(0.5);
                *self->wait = self->thread.WaitForSignalThenLock();
                self->thread.Unlock();
            }
        };
        Poller poller;
        poller.pause = &pauseResult;
        poller.wait = &waitResult;
        ASSERT_EQ(poller.thread.Init(&Poller::Work, &poller), ORVSTATUS_SUCCESS);
        // The stop request lands before go releases the worker, so both of its waits begin after
        // the request.
        poller.thread.RequestStop();
        poller.go = true;
    }
    EXPECT_EQ(pauseResult, 0);
    EXPECT_EQ(waitResult, 0);
}

TEST(HelperThread, SleepsGoThroughThePlatformSleeperInWholeMicroseconds)
{
    plat::ScopedManualClock clock;
    const int64_t start = clock.Now();
    // 1.5 µs is cut to whole microseconds, so the clock moves by 1 µs, which is 1000 ns; a
    // negative time does not move it at all.
    OrvSleep(0.0000015);
    EXPECT_EQ(clock.Now() - start, 1000);
    OrvSleep(-3);
    EXPECT_EQ(clock.Now() - start, 1000);
    CHelperThread thread;
    // PauseUnlocked on a thread that was never started still goes through the same sleeper: 2.5 s
    // adds 2 500 000 000 ns, and the call returns 0.
    EXPECT_EQ(thread.PauseUnlocked(2.5), 0);
    EXPECT_EQ(clock.Now() - start, 1000 + 2'500'000'000);
}

namespace {

class MainThreadCallsTest : public ::testing::Test {
protected:
    // The run loop that queued CallFunctionOnMainThread calls are handed to.
    plat::RunLoop& Main() { return plat::RunLoop::Main(); }
    plat::ScopedManualClock mClock;
};

} // namespace

TEST_F(MainThreadCallsTest, WaitingCallOnTheMainThreadRunsAtOnceWithoutATimer)
{
    // The timer counter is read before and after the call; it stays the same, so no timer was
    // made, and value 7 shows the function ran before the call returned.
    const uint64_t timersBefore = CMacTimer::mOrder;
    int value = 0;
    CHelperThread::CallFunctionOnMainThread([](void* data) { *static_cast<int*>(data) = 7; },
                                            &value, true);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(CMacTimer::mOrder, timersBefore);
}

TEST_F(MainThreadCallsTest, QueuedCallsRunOnTheMainThreadInOrderOneBatchPerPerform)
{
    std::vector<int> order;
    // The case runs on the main thread, and each queued function records whether it ran on this
    // same thread.
    const auto mainId = std::this_thread::get_id();
    bool allOnMain = true;
    auto record = [&](int n) {
        return [&, n](void*) {
            allOnMain = allOnMain && std::this_thread::get_id() == mainId;
            order.push_back(n);
            if (n == 3) {
                // Queued from a queued call: taken at the next perform.
                CHelperThread::CallFunctionOnMainThread([&](void*) { order.push_back(4); },
                                                        nullptr, false);
            }
        };
    };
    std::thread worker([&] {
        for (int n = 1; n <= 3; ++n) {
            CHelperThread::CallFunctionOnMainThread(record(n), nullptr, false);
        }
    });
    worker.join();
    // Calls queued from another thread wait for the main run loop, so nothing has run by the time
    // join returns.
    EXPECT_TRUE(order.empty());
    Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
    // One pass with no time runs the three queued calls in order; the fourth call, queued by call
    // 3 during that pass, waits for the second pass.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(allOnMain);

    // Not in a private mode: only the common modes serve the queue.
    CHelperThread::CallFunctionOnMainThread([&](void*) { order.push_back(5); }, nullptr, false);
    Main().RunInMode("CMacMessagingClientMode", 0, false);
    EXPECT_EQ(order.size(), 4u);
    Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
    EXPECT_EQ(order.back(), 5);
}

TEST_F(MainThreadCallsTest, WaitingCallFromAWorkerReturnsAfterItRanOnTheMainThread)
{
    const auto mainId = std::this_thread::get_id();
    std::vector<int> seen;   // main thread writes, the worker reads after each call
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) {
            // Each call waits until the main thread has run it, so the function reads the current
            // i through &i, and seen already holds i + 1 items when the call returns.
            CHelperThread::CallFunctionOnMainThread(
                [&](void* data) {
                    EXPECT_EQ(std::this_thread::get_id(), mainId);
                    seen.push_back(*static_cast<int*>(data));
                },
                &i, true);
            EXPECT_EQ(seen.size(), static_cast<size_t>(i + 1));
        }
        // Stopping the main loop from the worker ends Run once all 50 calls are done, after which
        // join returns.
        plat::RunLoop::Main().Stop();
    });
    // Run serves the worker's waiting calls; without it the first call would never return.
    Main().Run();
    worker.join();
    ASSERT_EQ(seen.size(), 50u);
    EXPECT_EQ(seen.back(), 49);
}
