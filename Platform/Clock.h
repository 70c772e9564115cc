#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <time.h>

namespace plat {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// Ratio that turns clock ticks into nanoseconds (ticks * numer / denom).
struct Timebase {
    uint32_t numer;
    uint32_t denom;
};

// Monotonic time in nanoseconds. The zero point is arbitrary; only
// differences mean anything.
class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t Now() const = 0;
    // A manual clock only moves when told to, so waits against it must not
    // block for the whole virtual interval.
    virtual bool IsManual() const { return false; }
    // A clock that moves only when the main loop would wait moves to `until`
    // (never back) and says true; any other clock says false.
    virtual bool AdvanceWhenIdle(int64_t /*until*/) { return false; }
    virtual bool AdvancesWhenIdle() const { return false; }
};

class SystemClock final : public Clock {
public:
    int64_t Now() const override;
};

// Test clock. Starts well above zero: callers treat time 0 as "never".
class ManualClock final : public Clock {
public:
    static constexpr int64_t kDefaultStart = 1'000'000 * kNanosPerSecond;

    explicit ManualClock(int64_t start = kDefaultStart) : mNow(start) {}
    int64_t Now() const override { return mNow.load(std::memory_order_acquire); }
    bool IsManual() const override { return true; }
    void Set(int64_t nanos) { mNow.store(nanos, std::memory_order_release); }
    void Advance(int64_t nanos) { mNow.fetch_add(nanos, std::memory_order_acq_rel); }
    void AdvanceSeconds(double seconds);

private:
    std::atomic<int64_t> mNow;
};

// The clock of a run at virtual time: it stands still while the main loop
// works and jumps to the loop's next due time when it would wait, so that a
// recording plays at its own times as fast as the machine allows.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(int64_t start) : mNow(start) {}
    int64_t Now() const override { return mNow.load(std::memory_order_acquire); }
    bool IsManual() const override { return true; }
    bool AdvanceWhenIdle(int64_t until) override;
    bool AdvancesWhenIdle() const override { return true; }

private:
    std::atomic<int64_t> mNow;
};

class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void Sleep(int64_t nanos) = 0;
};

class SystemSleeper final : public Sleeper {
public:
    void Sleep(int64_t nanos) override;
};

// Sleeping on a virtual clock: the thread that made the sleeper (the main
// one) moves the clock on; other threads sleep for real.
class VirtualSleeper final : public Sleeper {
public:
    explicit VirtualSleeper(VirtualClock& clock);
    void Sleep(int64_t nanos) override;

private:
    VirtualClock& mClock;
    const std::thread::id mOwner;
    SystemSleeper mReal;
};

// Sleeping on a manual clock just moves it forward.
class ManualSleeper final : public Sleeper {
public:
    explicit ManualSleeper(ManualClock& clock) : mClock(clock) {}
    void Sleep(int64_t nanos) override;

private:
    ManualClock& mClock;
};

// The process-wide clock and sleeper. Installing one returns the previous
// one; nullptr restores the system default. The caller keeps an installed
// object alive until it is replaced.
Clock* SetClock(Clock* clock);
Sleeper* SetSleeper(Sleeper* sleeper);
const Clock& CurrentClock();
// The process-wide clock's AdvanceWhenIdle and AdvancesWhenIdle.
bool AdvanceClockWhenIdle(int64_t until);
bool ClockAdvancesWhenIdle();

int64_t NowNanos();
double NowSeconds();
// Ticks of the process-wide clock and their timebase (1/1: ticks are ns).
uint64_t ClockTicks();
Timebase ClockTimebase();

// Sleeps the calling thread through the process-wide sleeper; <= 0 returns.
void SleepNanos(int64_t nanos);

// Saturating conversions; NaN counts as 0.
int64_t SecondsToNanos(double seconds);
int64_t AddNanos(int64_t a, int64_t b);

// How long to block in real time for a wait that has `remaining` virtual
// nanoseconds left (negative: no limit, returns -1 for "forever"). Under a
// manual clock this is a short slice, after which the waiter re-reads the
// clock.
int64_t RealWaitNanos(int64_t remaining);

// The real monotonic time `realNanos` from now, as the absolute deadline of
// a condition variable that waits on CLOCK_MONOTONIC.
timespec RealMonotonicDeadline(int64_t realNanos);

// Installs a manual clock and its sleeper for the life of the object.
class ScopedManualClock {
public:
    explicit ScopedManualClock(int64_t start = ManualClock::kDefaultStart);
    ~ScopedManualClock();
    ScopedManualClock(const ScopedManualClock&) = delete;
    ScopedManualClock& operator=(const ScopedManualClock&) = delete;

    ManualClock& Clock() { return mClock; }
    void Advance(int64_t nanos) { mClock.Advance(nanos); }
    void AdvanceSeconds(double seconds) { mClock.AdvanceSeconds(seconds); }
    int64_t Now() const { return mClock.Now(); }

private:
    ManualClock mClock;
    ManualSleeper mSleeper;
    plat::Clock* mPreviousClock;
    plat::Sleeper* mPreviousSleeper;
};

} // namespace plat
