/*
 * Serves the process-wide clock and sleeper, held in atomics that start at the system pair, and
 * the free functions read time and sleep through whatever is installed. Under a virtual clock,
 * worker threads' wake times sit in a multiset and the settles they owe in a counter, both guarded
 * by mWorkLock. The main loop moves the clock only when that state is settled. Per-thread
 * variables record which clock a thread owes settles to, so one settle clears them all. Handing
 * work over must run HandsOverWork before the worker wakes, then TakesHandedOverWork in the
 * worker, then AwaitWorkers in the handing thread.
 */
#include "Platform/Clock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <time.h>

namespace plat {

namespace {

// Real waits under a manual clock last at most this long before the waiter
// looks at the clock again.
constexpr int64_t kManualWaitSlice = 1'000'000;

// A worker that does not settle within this much real time is given up on
// (a hang guard: workers settle within microseconds).
constexpr auto kWorkerHangGuard = std::chrono::seconds(10);

// The worker threads, and the settles a worker owes to which clock.
thread_local bool tVirtualTimeWorker = false;
// A thread owes settles to one clock at a time; tOwed is how much of that clock's mOwed it
// subtracts when it settles.
thread_local VirtualClock* tOwesOn = nullptr;
thread_local int tOwed = 0;

SystemClock gSystemClock;
SystemSleeper gSystemSleeper;
// SetClock and SetSleeper turn nullptr back into these defaults, so a load never yields null.
std::atomic<Clock*> gClock{&gSystemClock};
std::atomic<Sleeper*> gSleeper{&gSystemSleeper};

} // namespace

int64_t SystemClock::Now() const
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // For example, 5 s and 3 ns gives 5'000'000'003.
    return static_cast<int64_t>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

void ManualClock::AdvanceSeconds(double seconds)
{
    Advance(SecondsToNanos(seconds));
}

int64_t Clock::NextWorkerWake() const
{
    return std::numeric_limits<int64_t>::max();
}

VirtualClock::~VirtualClock()
{
    std::unique_lock<std::mutex> lock(mWorkLock);
    mClosing = true;
    mWorkChanged.notify_all();
    // mClosing makes every sleeping worker's wait return, and a worker woken while closing owes
    // nothing, so this wait ends unless a worker hangs for the guard's 10 s.
    mWorkChanged.wait_for(lock, kWorkerHangGuard, [this] { return mWakes.empty() && mOwed == 0; });
}

bool VirtualClock::SettledLocked() const
{
    // The wake set is ordered, so only the earliest wake needs checking against now.
    return mOwed == 0 && (mWakes.empty() || *mWakes.begin() > Now());
}

void VirtualClock::AwaitSettledLocked(std::unique_lock<std::mutex>& lock)
{
    mWorkChanged.wait_for(lock, kWorkerHangGuard, [this] { return SettledLocked() || mClosing; });
}

bool VirtualClock::AdvanceWhenIdle(int64_t until)
{
    std::unique_lock<std::mutex> lock(mWorkLock);
    AwaitSettledLocked(lock);
    // The clock stops at a worker's wake first: with a wake at 150 and until 200, the target is
    // 150.
    const int64_t target = mWakes.empty() ? until : std::min(until, *mWakes.begin());
    int64_t now = mNow.load(std::memory_order_acquire);
    // The clock only moves forward; if another thread already moved it past the target, the loop
    // ends without moving it back.
    while (target > now && !mNow.compare_exchange_weak(now, target, std::memory_order_acq_rel)) {
    }
    // Woken workers each add one owed settle, so this waits until they have slept again or
    // settled.
    if (!mWakes.empty() && *mWakes.begin() <= Now()) {
        mWorkChanged.notify_all();
        AwaitSettledLocked(lock);
    }
    return true;
}

int64_t VirtualClock::NextWorkerWake() const
{
    std::lock_guard<std::mutex> lock(mWorkLock);
    return mWakes.empty() ? std::numeric_limits<int64_t>::max() : *mWakes.begin();
}

void VirtualClock::SleepWorker(int64_t nanos)
{
    std::unique_lock<std::mutex> lock(mWorkLock);
    // Asleep, it has settled whatever it owed; its wake is known first, so
    // the clock cannot pass it meanwhile.
    const int64_t wake = AddNanos(Now(), nanos);
    const auto entry = mWakes.insert(wake);
    // Only what this thread owes to this clock is dropped; a debt to another clock is left alone.
    if (tOwesOn == this) {
        mOwed -= tOwed;
        tOwed = 0;
        tOwesOn = nullptr;
    }
    mWorkChanged.notify_all();
    // AdvanceWhenIdle notifies after moving the clock, which is when this predicate is rechecked.
    mWorkChanged.wait(lock, [&] { return Now() >= wake || mClosing; });
    // Erasing by iterator leaves other workers' entries with the same wake time in place.
    mWakes.erase(entry);
    // Being woken costs one settle, repaid by the next sleep or WorkerSettled; while closing none
    // is owed, so the destructor's wait can end.
    if (!mClosing) {
        ++mOwed;
        ++tOwed;
        tOwesOn = this;
    }
    mWorkChanged.notify_all();
}

void VirtualClock::WorkHandedOver()
{
    std::lock_guard<std::mutex> lock(mWorkLock);
    ++mOwed;
}

void VirtualClock::WorkerSettled()
{
    std::lock_guard<std::mutex> lock(mWorkLock);
    if (tOwesOn == this) {
        mOwed -= tOwed;
        tOwed = 0;
        tOwesOn = nullptr;
        mWorkChanged.notify_all();
    }
}

void VirtualClock::AwaitWorkers()
{
    std::unique_lock<std::mutex> lock(mWorkLock);
    AwaitSettledLocked(lock);
}

VirtualSleeper::VirtualSleeper(VirtualClock& clock) : mClock(clock), mOwner(std::this_thread::get_id()) {}

void VirtualSleeper::Sleep(int64_t nanos)
{
    // Unmarked threads sleep for real, since nothing would move the clock for them.
    if (std::this_thread::get_id() != mOwner) {
        if (tVirtualTimeWorker && nanos > 0) {
            mClock.SleepWorker(nanos);
        } else {
            mReal.Sleep(nanos);
        }
    } else if (nanos > 0) {
        // A worker's wake on the way stops the clock there first.
        const int64_t until = AddNanos(mClock.Now(), nanos);
        // AdvanceWhenIdle may stop short at a worker's wake, so the owner repeats until its own
        // wake time is reached.
        while (mClock.Now() < until) {
            mClock.AdvanceWhenIdle(until);
        }
    }
}

void SystemSleeper::Sleep(int64_t nanos)
{
    if (nanos <= 0) {
        return;
    }
    timespec ts{static_cast<time_t>(nanos / kNanosPerSecond),
                static_cast<long>(nanos % kNanosPerSecond)};
    // nanosleep writes the time left back into ts, so a sleep broken by a signal resumes with only
    // the remainder.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void ManualSleeper::Sleep(int64_t nanos)
{
    if (nanos > 0) {
        mClock.Advance(nanos);
    }
}

Clock* SetClock(Clock* clock)
{
    // A null result stands for the default, so passing it back to SetClock restores the default;
    // the scoped clocks rely on this pairing.
    Clock* previous = gClock.exchange(clock ? clock : &gSystemClock);
    return previous == &gSystemClock ? nullptr : previous;
}

Sleeper* SetSleeper(Sleeper* sleeper)
{
    Sleeper* previous = gSleeper.exchange(sleeper ? sleeper : &gSystemSleeper);
    return previous == &gSystemSleeper ? nullptr : previous;
}

const Clock& CurrentClock()
{
    return *gClock.load(std::memory_order_acquire);
}

bool AdvanceClockWhenIdle(int64_t until)
{
    return gClock.load(std::memory_order_acquire)->AdvanceWhenIdle(until);
}

bool ClockAdvancesWhenIdle()
{
    return CurrentClock().AdvancesWhenIdle();
}

bool ClockPacedByRealTime()
{
    return CurrentClock().PacedByRealTime();
}

int64_t RealNowNanos()
{
    return gSystemClock.Now();
}

void RealSleepNanos(int64_t nanos)
{
    gSystemSleeper.Sleep(nanos);
}

int64_t NowNanos()
{
    return CurrentClock().Now();
}

double NowSeconds()
{
    return static_cast<double>(NowNanos()) / static_cast<double>(kNanosPerSecond);
}

namespace {
// 0: the thread serves nothing of an earlier time.
thread_local int64_t tMoment = 0;
} // namespace

int64_t MomentNanos()
{
    // ScopedMoment never stores 0, so a served moment is never taken for none.
    return tMoment != 0 ? tMoment : NowNanos();
}

double MomentSeconds()
{
    return static_cast<double>(MomentNanos()) / static_cast<double>(kNanosPerSecond);
}

ScopedMoment::ScopedMoment(int64_t madeNanos) : mBefore(tMoment)
{
    // A made time later than now becomes now, and a made time of 0 or below becomes 1.
    tMoment = std::max<int64_t>(1, std::min(madeNanos, NowNanos()));
}

ScopedMoment::~ScopedMoment()
{
    // Restoring the saved value lets nested moments unwind in order.
    tMoment = mBefore;
}

uint64_t ClockTicks()
{
    return static_cast<uint64_t>(MomentNanos());
}

Timebase ClockTimebase()
{
    return Timebase{1, 1};
}

void SleepNanos(int64_t nanos)
{
    if (nanos > 0) {
        gSleeper.load(std::memory_order_acquire)->Sleep(nanos);
    }
}

namespace {

VirtualClock* CurrentVirtualClock()
{
    // Null under any clock other than a VirtualClock, which makes the hand-over functions do
    // nothing there.
    return dynamic_cast<VirtualClock*>(gClock.load(std::memory_order_acquire));
}

} // namespace

void MarkVirtualTimeWorker()
{
    tVirtualTimeWorker = true;
}

bool IsVirtualTimeWorker()
{
    return tVirtualTimeWorker;
}

void WorkerSettles()
{
    if (tOwesOn != nullptr) {
        tOwesOn->WorkerSettled();
    }
}

bool HandsOverWork()
{
    VirtualClock* clock = CurrentVirtualClock();
    if (clock == nullptr) {
        return false;
    }
    clock->WorkHandedOver();
    return true;
}

void TakesHandedOverWork()
{
    VirtualClock* clock = CurrentVirtualClock();
    if (clock == nullptr) {
        return;
    }
    // Switching to another clock first settles the debt to the old one.
    if (tOwesOn != nullptr && tOwesOn != clock) {
        tOwesOn->WorkerSettled();
    }
    tOwesOn = clock;
    ++tOwed;
}

void AwaitWorkers()
{
    if (VirtualClock* clock = CurrentVirtualClock()) {
        clock->AwaitWorkers();
    }
}

int64_t NextWorkerWake()
{
    return CurrentClock().NextWorkerWake();
}

int64_t SecondsToNanos(double seconds)
{
    if (std::isnan(seconds)) {
        return 0;
    }
    const double ns = seconds * static_cast<double>(kNanosPerSecond);
    // Just below the int64 maximum of about 9.22e18, so the cast below cannot overflow; 1e10
    // seconds gives the maximum.
    constexpr double kMax = 9.2e18;
    if (ns >= kMax) {
        return std::numeric_limits<int64_t>::max();
    }
    if (ns <= -kMax) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(ns);
}

int64_t AddNanos(int64_t a, int64_t b)
{
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        // Overflow needs both operands of the same sign, so the sign of b picks the bound: max
        // plus 1 gives max.
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return sum;
}

int64_t RealWaitNanos(int64_t remaining)
{
    if (CurrentClock().IsManual()) {
        if (remaining == 0) {
            return 0;
        }
        // Under a manual clock, 0 polls, 300 µs stays 300 µs, and 5 ms or no limit becomes a 1 ms
        // slice.
        return (remaining < 0 || remaining > kManualWaitSlice) ? kManualWaitSlice : remaining;
    }
    return remaining < 0 ? -1 : remaining;
}

timespec RealMonotonicDeadline(int64_t realNanos)
{
    // A negative wait counts as none; a current time of 2.5 s plus 700 ms gives {3, 200000000}.
    const int64_t total = AddNanos(gSystemClock.Now(), realNanos < 0 ? 0 : realNanos);
    return timespec{static_cast<time_t>(total / kNanosPerSecond),
                    static_cast<long>(total % kNanosPerSecond)};
}

// Members start in declaration order, so the clock exists before its sleeper and before it is
// installed; the destructor restores the sleeper and the clock in reverse order.
ScopedManualClock::ScopedManualClock(int64_t start)
    : mClock(start), mSleeper(mClock), mPreviousClock(SetClock(&mClock)),
      mPreviousSleeper(SetSleeper(&mSleeper))
{
}

ScopedManualClock::~ScopedManualClock()
{
    SetSleeper(mPreviousSleeper);
    SetClock(mPreviousClock);
}

ScopedVirtualClock::ScopedVirtualClock(int64_t start)
    : mClock(start), mSleeper(mClock), mPreviousClock(SetClock(&mClock)), mPreviousSleeper(SetSleeper(&mSleeper))
{
}

ScopedVirtualClock::~ScopedVirtualClock()
{
    SetSleeper(mPreviousSleeper);
    SetClock(mPreviousClock);
}

} // namespace plat
