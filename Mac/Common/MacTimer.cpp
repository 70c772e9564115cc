#include "Mac/Common/MacTimer.h"

#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvStatus.h"
#include "Platform/Clock.h"
#include "Platform/RunLoop.h"

std::atomic<uint64_t> CMacTimer::mOrder{0};

std::unique_ptr<CTimer> CMacTimer::New(bool repeats)
{
    auto timer = std::make_unique<CMacTimer>();
    timer->SetRepeats(repeats);
    return timer;
}

CMacTimer::CMacTimer() : mAlive(std::make_shared<std::atomic<bool>>(true))
{
}

CMacTimer::~CMacTimer()
{
    mAlive->store(false);
    std::lock_guard<std::mutex> lock(mLock);
    ReleaseTimerLocked();
}

void CMacTimer::ReleaseTimerLocked()
{
    mInLoop = false;
    if (mRunLoopTimer) {
        mRunLoopTimer->Invalidate();
        mRunLoopTimer.reset();
    }
}

bool CMacTimer::GetRepeats()
{
    return mRepeats.load(std::memory_order_acquire);
}

void CMacTimer::SetRepeats(bool repeats)
{
    std::lock_guard<std::mutex> lock(mLock);
    mRepeats.store(repeats, std::memory_order_release);
}

void CMacTimer::SetAutoDeletesOnFire(bool autoDeletes)
{
    mAutoDeletesOnFire.store(autoDeletes, std::memory_order_release);
}

void CMacTimer::SetRunLoop(plat::RunLoop& runLoop)
{
    std::lock_guard<std::mutex> lock(mLock);
    if (mRunLoop.lock().get() != &runLoop) {
        mInLoop = false;
    }
    mRunLoop = runLoop.weak_from_this();
}

uint16_t CMacTimer::DerivedInit()
{
    SetRunLoop(plat::RunLoop::Current());
    ++mOrder;
    return ORVSTATUS_SUCCESS;
}

double CMacTimer::GetElapsedTime()
{
    std::lock_guard<std::mutex> lock(mLock);
    return plat::MomentSeconds() - mStartTime;
}

uint16_t CMacTimer::CancelTimer()
{
    std::lock_guard<std::mutex> lock(mLock);
    ORV_ASSERT_TEXT(!mRunLoop.expired(), "mCFRunLoop");
    if (mRunLoopTimer && mRunLoopTimer->IsKept()) {
        // The timer stays in its loop for the next start.
        mRunLoopTimer->Park();
    } else {
        ReleaseTimerLocked();
    }
    return ORVSTATUS_SUCCESS;
}

uint16_t CMacTimer::StartTimer(double seconds)
{
    std::lock_guard<std::mutex> lock(mLock);
    if (mRunLoop.expired()) {
        // Never initialised, or its thread has ended: nothing could fire it.
        ORV_ASSERT_TEXT(false, "mCFRunLoop");
        return ORVSTATUS_FAILURE;
    }
    const int64_t interval = mRepeats.load(std::memory_order_relaxed) ? plat::SecondsToNanos(seconds) : 0;
    // Started again on the same loop at the same interval: the timer stays
    // where it is in its loop and only its deadline moves.
    const bool reuse = mInLoop && mRunLoopTimer && mRunLoopTimer->IsValid() && mRunLoopTimer->IsKept() &&
                       mRunLoopTimer->Interval() == interval;
    if (!reuse) {
        auto runLoop = mRunLoop.lock();
        if (!runLoop) {
            ORV_ASSERT_TEXT(false, "mCFRunLoop");
            return ORVSTATUS_FAILURE;
        }
        if (mRunLoopTimer) {
            if (!runLoop->ContainsTimer(mRunLoopTimer, plat::kCommonRunLoopModes) ||
                !mRunLoopTimer->IsValid()) {
                mRunLoopTimer.reset();
                mInLoop = false;
            } else if (!mRunLoopTimer->IsKept() || mRunLoopTimer->Interval() != interval) {
                // A run-loop timer's interval is fixed when it is made.
                ReleaseTimerLocked();
            } else {
                mInLoop = true;
            }
        }
        if (!mRunLoopTimer) {
            auto callout = [this](plat::RunLoopTimer&) { TimerCallout(this); };
            const auto order = static_cast<int64_t>(mOrder.load());
            mRunLoopTimer = plat::RunLoopTimer::CreateKept(order, callout, interval);
            mInLoop = runLoop->AddTimer(mRunLoopTimer, plat::kCommonRunLoopModes);
        }
    }

    // From the moment served (a report read late counts from when the
    // sensor made it), as a loop on time would have armed it.
    const int64_t now = plat::MomentNanos();
    mStartTime = static_cast<double>(now) / static_cast<double>(plat::kNanosPerSecond);
    // A wait above zero is at least a nanosecond: one cut to nothing would
    // fall due now, and a timer that starts itself again for what is left
    // would never let a clock that stands still until nothing is due move.
    int64_t delay = plat::SecondsToNanos(seconds);
    if (seconds > 0.0 && delay < 1) {
        delay = 1;
    }
    const int64_t fireDate = plat::AddNanos(now, delay);
    // A timer, pending or parked, only moves its deadline: one started
    // again at the same interval is the same timer.
    mRunLoopTimer->SetNextFireDate(fireDate);
    return ORVSTATUS_SUCCESS;
}

void CMacTimer::TimerCallout(void* context)
{
    auto* pTimer = static_cast<CMacTimer*>(context);
    ORV_ASSERT(pTimer);
    if (!pTimer) {
        return;
    }
    const auto alive = pTimer->mAlive;
    if (!pTimer->GetRepeats()) {
        // Cancelled first, so the callback may start it again.
        pTimer->CancelTimer();
    }
    pTimer->FireTimer();
    if (!alive->load()) {
        return;   // the callback deleted it
    }
    if (pTimer->mAutoDeletesOnFire.load(std::memory_order_acquire)) {
        delete pTimer;
    }
}
