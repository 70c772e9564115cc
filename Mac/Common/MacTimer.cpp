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

CMacTimer::CMacTimer()
    : mLock(COrvSemaphore::New("Timer Free Lock")),
      mAlive(std::make_shared<std::atomic<bool>>(true))
{
}

CMacTimer::~CMacTimer()
{
    mAlive->store(false);
    STSemaphoreLock lock(mLock, true);
    ReleaseTimerLocked();
}

void CMacTimer::ReleaseTimerLocked()
{
    if (mRunLoopTimer) {
        mRunLoopTimer->Invalidate();
        mRunLoopTimer.reset();
    }
}

bool CMacTimer::GetRepeats()
{
    STSemaphoreLock lock(mLock, true);
    return mRepeats;
}

void CMacTimer::SetRepeats(bool repeats)
{
    STSemaphoreLock lock(mLock, true);
    mRepeats = repeats;
}

void CMacTimer::SetAutoDeletesOnFire(bool autoDeletes)
{
    STSemaphoreLock lock(mLock, true);
    mAutoDeletesOnFire = autoDeletes;
}

void CMacTimer::SetRunLoop(plat::RunLoop& runLoop)
{
    STSemaphoreLock lock(mLock, true);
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
    STSemaphoreLock lock(mLock, true);
    return plat::NowSeconds() - mStartTime;
}

uint16_t CMacTimer::CancelTimer()
{
    STSemaphoreLock lock(mLock, true);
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
    STSemaphoreLock lock(mLock, true);
    auto runLoop = mRunLoop.lock();
    if (!runLoop) {
        // Never initialised, or its thread has ended: nothing could fire it.
        ORV_ASSERT_TEXT(false, "mCFRunLoop");
        return ORVSTATUS_FAILURE;
    }
    const int64_t interval = mRepeats ? plat::SecondsToNanos(seconds) : 0;
    if (mRunLoopTimer) {
        if (!runLoop->ContainsTimer(mRunLoopTimer, plat::kCommonRunLoopModes) ||
            !mRunLoopTimer->IsValid()) {
            mRunLoopTimer.reset();
        } else if (!mRunLoopTimer->IsKept() || mRunLoopTimer->Interval() != interval) {
            // A run-loop timer's interval is fixed when it is made.
            ReleaseTimerLocked();
        }
    }

    const int64_t now = plat::NowNanos();
    mStartTime = plat::NowSeconds();
    const int64_t fireDate = plat::AddNanos(now, plat::SecondsToNanos(seconds));

    if (!mRunLoopTimer) {
        auto callout = [this](plat::RunLoopTimer&) { TimerCallout(this); };
        const auto order = static_cast<int64_t>(mOrder.load());
        mRunLoopTimer = plat::RunLoopTimer::CreateKept(order, callout, interval);
        runLoop->AddTimer(mRunLoopTimer, plat::kCommonRunLoopModes);
    }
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
    bool autoDelete = false;
    {
        STSemaphoreLock lock(pTimer->mLock, true);
        autoDelete = pTimer->mAutoDeletesOnFire;
    }
    if (autoDelete) {
        delete pTimer;
    }
}
