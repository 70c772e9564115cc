#include "Platform/Clock.h"

#include <cerrno>
#include <cmath>
#include <limits>
#include <time.h>

namespace plat {

namespace {

// Real waits under a manual clock last at most this long before the waiter
// looks at the clock again.
constexpr int64_t kManualWaitSlice = 1'000'000;

SystemClock gSystemClock;
SystemSleeper gSystemSleeper;
std::atomic<Clock*> gClock{&gSystemClock};
std::atomic<Sleeper*> gSleeper{&gSystemSleeper};

} // namespace

int64_t SystemClock::Now() const
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

void ManualClock::AdvanceSeconds(double seconds)
{
    Advance(SecondsToNanos(seconds));
}

bool VirtualClock::AdvanceWhenIdle(int64_t until)
{
    int64_t now = mNow.load(std::memory_order_acquire);
    while (until > now && !mNow.compare_exchange_weak(now, until, std::memory_order_acq_rel)) {
    }
    return true;
}

VirtualSleeper::VirtualSleeper(VirtualClock& clock) : mClock(clock), mOwner(std::this_thread::get_id()) {}

void VirtualSleeper::Sleep(int64_t nanos)
{
    if (std::this_thread::get_id() != mOwner) {
        mReal.Sleep(nanos);
    } else if (nanos > 0) {
        mClock.AdvanceWhenIdle(AddNanos(mClock.Now(), nanos));
    }
}

void SystemSleeper::Sleep(int64_t nanos)
{
    if (nanos <= 0) {
        return;
    }
    timespec ts{static_cast<time_t>(nanos / kNanosPerSecond),
                static_cast<long>(nanos % kNanosPerSecond)};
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

int64_t NowNanos()
{
    return CurrentClock().Now();
}

double NowSeconds()
{
    return static_cast<double>(NowNanos()) / static_cast<double>(kNanosPerSecond);
}

uint64_t ClockTicks()
{
    return static_cast<uint64_t>(NowNanos());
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

int64_t SecondsToNanos(double seconds)
{
    if (std::isnan(seconds)) {
        return 0;
    }
    const double ns = seconds * static_cast<double>(kNanosPerSecond);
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
        return (remaining < 0 || remaining > kManualWaitSlice) ? kManualWaitSlice : remaining;
    }
    return remaining < 0 ? -1 : remaining;
}

timespec RealMonotonicDeadline(int64_t realNanos)
{
    const int64_t total = AddNanos(gSystemClock.Now(), realNanos < 0 ? 0 : realNanos);
    return timespec{static_cast<time_t>(total / kNanosPerSecond),
                    static_cast<long>(total % kNanosPerSecond)};
}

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

} // namespace plat
