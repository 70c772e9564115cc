#include "Common/Foundation/HelperThread.h"

#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvStatus.h"
#include "Platform/Clock.h"

#include <algorithm>
#include <cerrno>
#include <limits>

namespace {

// The CHelperThread whose worker is the calling thread, if any.
thread_local const CHelperThread* tWorkerOf = nullptr;

// Whole microseconds, as the sleeps have always been cut.
int64_t SleepNanosFor(double seconds)
{
    if (!(seconds > 0)) {
        return 0;
    }
    const double micros = seconds * 1000000.0;
    if (micros >= 9.2e15) {
        return std::numeric_limits<int64_t>::max();
    }
    return static_cast<int64_t>(micros) * 1000;
}

} // namespace

void OrvSleep(double seconds)
{
    plat::SleepNanos(SleepNanosFor(seconds));
}

uint16_t CHelperThread::Init(std::function<void(void*)> callback, void* refcon)
{
    // An empty callback would end the worker in bad_function_call, and a
    // second Init would re-create a mutex and condition that are in use.
    const bool usable = callback && !mInited;
    ORV_ASSERT_TEXT(usable, "mCallback && !mInited");
    if (!usable) {
        return ORVSTATUS_FAILURE;
    }
    mCallback = std::move(callback);
    mRefCon = refcon;
    mInited = true;

    // Timed waits measure against the monotonic clock, never the time of day.
    pthread_condattr_t condAttr;
    pthread_condattr_init(&condAttr);
    pthread_condattr_setclock(&condAttr, CLOCK_MONOTONIC);
    const int condErr = pthread_cond_init(&mCondition, &condAttr);
    pthread_condattr_destroy(&condAttr);
    if (condErr != 0) {
        ORV_ASSERT_MSG("pthread_cond_init failed in CHelperThread::Init");
        mInited = false;
        mCallback = nullptr;
        return ORVSTATUS_MEMORY_NULL_PTR;
    }
    if (pthread_mutex_init(&mMutex, nullptr) != 0) {
        ORV_ASSERT_MSG("pthread_mutex_init failed in CHelperThread::Init");
        pthread_cond_destroy(&mCondition);
        mInited = false;
        mCallback = nullptr;
        return ORVSTATUS_MEMORY_NULL_PTR;
    }
    if (pthread_create(&mThread, nullptr, &CHelperThread::ThreadMain, this) != 0) {
        ORV_ASSERT_MSG("pthread_create failed in CHelperThread::Init");
        pthread_mutex_destroy(&mMutex);
        pthread_cond_destroy(&mCondition);
        mInited = false;
        mCallback = nullptr;
        return ORVSTATUS_MEMORY_NULL_PTR;
    }
    return ORVSTATUS_SUCCESS;
}

void* CHelperThread::ThreadMain(void* self)
{
    auto* thread = static_cast<CHelperThread*>(self);
    tWorkerOf = thread;
    thread->mCallback(thread->mRefCon);
    return nullptr;
}

CHelperThread::~CHelperThread()
{
    if (!mInited) {
        return;
    }
    if (tWorkerOf == this) {
        // The worker is deleting its own owner: it cannot wait for itself.
        mStopRequested.store(true, std::memory_order_release);
        pthread_detach(mThread);
        return;
    }
    RequestStop();
    pthread_join(mThread, nullptr);
    pthread_mutex_destroy(&mMutex);
    pthread_cond_destroy(&mCondition);
}

void CHelperThread::RequestStop()
{
    mStopRequested.store(true, std::memory_order_release);
    if (!mInited || tWorkerOf == this) {
        return;
    }
    // Under the mutex, so a worker between its check and its wait cannot
    // miss the wake-up.
    pthread_mutex_lock(&mMutex);
    pthread_cond_broadcast(&mCondition);
    pthread_mutex_unlock(&mMutex);
}

int CHelperThread::Lock()
{
    return mInited ? pthread_mutex_lock(&mMutex) : EINVAL;
}

int CHelperThread::Unlock()
{
    return mInited ? pthread_mutex_unlock(&mMutex) : EINVAL;
}

int CHelperThread::Signal()
{
    return mInited ? pthread_cond_signal(&mCondition) : EINVAL;
}

int CHelperThread::WaitForSignalThenLock()
{
    if (!mInited) {
        return EINVAL;
    }
    // A stop requested before the wait began has already been signalled.
    if (StopRequested()) {
        return 0;
    }
    return pthread_cond_wait(&mCondition, &mMutex);
}

int CHelperThread::PauseLocked(double seconds)
{
    if (!mInited) {
        return EINVAL;
    }
    const int64_t deadline = plat::AddNanos(plat::NowNanos(), plat::SecondsToNanos(seconds));
    for (;;) {
        // The stop's wake-up may have come before this pause; a stopping
        // worker must not sit out the rest of it (for ever, on a clock that
        // nobody moves).
        if (StopRequested()) {
            return 0;
        }
        const int64_t remaining = std::max<int64_t>(0, deadline - plat::NowNanos());
        const timespec until = plat::RealMonotonicDeadline(plat::RealWaitNanos(remaining));
        const int thread_err = pthread_cond_timedwait(&mCondition, &mMutex, &until);
        ORV_ASSERT((thread_err == ETIMEDOUT) || (thread_err == 0));
        if (thread_err != ETIMEDOUT) {
            return thread_err;
        }
        // Under a manual clock the real wait is a short slice.
        if (plat::NowNanos() >= deadline) {
            return ETIMEDOUT;
        }
    }
}

int CHelperThread::PauseUnlocked(double seconds)
{
    OrvSleep(seconds);
    return 0;
}
