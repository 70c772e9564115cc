#pragma once

#include "Common/Foundation/Timer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace plat {
class RunLoop;
class RunLoopTimer;
}

// A timer on a platform run loop, scheduled in the common modes. Start and
// cancel may be called from any thread; the callback runs on the loop's thread.
// Delete it on that thread (its callback may delete it), or where it cannot
// be firing: deleting it on another thread can race its callout.
class CMacTimer : public CTimer {
public:
    CMacTimer();
    // The maker behind CTimer::New.
    static std::unique_ptr<CTimer> New(bool repeats);
    ~CMacTimer() override;

    bool GetRepeats() override;
    void SetRepeats(bool repeats) override;
    void SetAutoDeletesOnFire(bool autoDeletes) override;
    uint16_t CancelTimer() override;
    uint16_t StartTimer(double seconds) override;
    uint16_t DerivedInit() override;
    virtual void SetRunLoop(plat::RunLoop& runLoop);
    virtual double GetElapsedTime();

    // Counts the timers initialised; a platform timer takes its current
    // value as its order when it is made.
    static std::atomic<uint64_t> mOrder;

private:
    // Takes the run-loop timer out of its loop for good; under the lock.
    void ReleaseTimerLocked();

    static void TimerCallout(void* context);

    std::weak_ptr<plat::RunLoop> mRunLoop;   // not owned
    std::shared_ptr<plat::RunLoopTimer> mRunLoopTimer;
    // mRunLoopTimer was added to the loop mRunLoop names, in the common
    // modes: only this timer could take it out again, so a start needs not
    // ask the loop.
    bool mInLoop = false;
    // Read by the callout without the lock.
    std::atomic<bool> mRepeats{false};
    std::atomic<bool> mAutoDeletesOnFire{false};
    double mStartTime = 0.0;
    // Plain, not a semaphore: it is taken at every start and cancel, on
    // the frame path, and never held around a call that comes back here.
    std::mutex mLock;
    // Cleared by the destructor, so a callout whose callback deleted the
    // timer does not touch it afterwards.
    std::shared_ptr<std::atomic<bool>> mAlive;
};
