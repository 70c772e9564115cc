#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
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
    // A clock that moves when the main loop would wait, but no faster than
    // real time: the loop sleeps as at real time, to its next due time at
    // the most, and moves the clock on as far as real time went meanwhile.
    virtual bool PacedByRealTime() const { return false; }
    // The earliest time a worker thread sleeps until on this clock (see
    // MarkVirtualTimeWorker); the largest value when none does.
    virtual int64_t NextWorkerWake() const;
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
//
// Worker threads marked as such (MarkVirtualTimeWorker) sleep on it: the
// clock stops at each of their wake times as at a timer's, and does not
// move on until the workers it woke have settled again (sleep again or
// wait for work, see WorkerSettles). So what they do happens at its virtual
// time, whatever the machine's load.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(int64_t start) : mNow(start) {}
    // Wakes the workers still asleep on it.
    ~VirtualClock() override;
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    int64_t Now() const override { return mNow.load(std::memory_order_acquire); }
    bool IsManual() const override { return true; }
    // Moves to `until`, or to an earlier worker's wake time, then waits for
    // the workers woken to settle.
    bool AdvanceWhenIdle(int64_t until) override;
    bool AdvancesWhenIdle() const override { return true; }
    int64_t NextWorkerWake() const override;
    // Nothing plays on the clock any more (its recordings have ended): from
    // now on the main loop, where it would jump to its next due time, sleeps
    // and moves the clock as real time goes (PacedByRealTime), so that a run
    // left idle does not spin. Due times are still met exactly and in order.
    void GoOnAtRealPace() { mRealPace.store(true, std::memory_order_release); }
    // Something plays on it (again): the main loop jumps to its due times.
    void JumpWhenIdle() { mRealPace.store(false, std::memory_order_release); }
    bool PacedByRealTime() const override { return mRealPace.load(std::memory_order_acquire); }

    // A worker's sleep until the clock has moved `nanos` on.
    void SleepWorker(int64_t nanos);
    // Work handed to a worker, which owes a settle for it from now on.
    void WorkHandedOver();
    // The worker that took it (or that was woken) has settled.
    void WorkerSettled();
    // Waits until every worker owing a settle has settled.
    void AwaitWorkers();

private:
    // Under mWorkLock: no worker owes a settle, none is due to wake.
    bool SettledLocked() const;
    void AwaitSettledLocked(std::unique_lock<std::mutex>& lock);

    std::atomic<int64_t> mNow;
    std::atomic<bool> mRealPace{false};
    mutable std::mutex mWorkLock;   // guards what follows
    std::condition_variable mWorkChanged;
    std::multiset<int64_t> mWakes;
    int mOwed = 0;   // settles owed: work handed over, workers woken
    bool mClosing = false;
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
// The process-wide clock's AdvanceWhenIdle, AdvancesWhenIdle and
// PacedByRealTime.
bool AdvanceClockWhenIdle(int64_t until);
bool ClockAdvancesWhenIdle();
bool ClockPacedByRealTime();

int64_t NowNanos();
double NowSeconds();
// The time of what the calling thread serves: while a sensor's report is
// handed to its reader, the time the sensor made it, and while a timer's
// callout runs, its date (a loop held from running serves both later than
// they were due); otherwise NowNanos. Time stamps and timers armed from
// what is served count from it, as they would have on time.
int64_t MomentNanos();
double MomentSeconds();
// Serves the calling thread's moment as `madeNanos` for the life of the
// object (never later than now).
class ScopedMoment {
public:
    explicit ScopedMoment(int64_t madeNanos);
    ~ScopedMoment();
    ScopedMoment(const ScopedMoment&) = delete;
    ScopedMoment& operator=(const ScopedMoment&) = delete;

private:
    int64_t mBefore;
};
// The system's monotonic time, whatever clock is installed, and a sleep in
// it whatever sleeper is: what waits on another process (a peer that reads
// at its own speed) is bounded in real time, also when the platform clock
// is virtual and stands still while the main thread waits.
int64_t RealNowNanos();
void RealSleepNanos(int64_t nanos);
// Ticks of the process-wide clock at the calling thread's moment
// (MomentNanos) and their timebase (1/1: ticks are ns).
uint64_t ClockTicks();
Timebase ClockTimebase();

// Sleeps the calling thread through the process-wide sleeper; <= 0 returns.
void SleepNanos(int64_t nanos);

// The calling thread works for the main one: at virtual time its sleeps
// wait for the virtual clock, which the main loop moves on to them; at any
// other time nothing changes. A marked thread calls WorkerSettles whenever
// it is about to wait for more work.
void MarkVirtualTimeWorker();
bool IsVirtualTimeWorker();
void WorkerSettles();
// Handing work to a marked worker at virtual time: the handing thread says
// so before it wakes the worker (true at virtual time), the worker once it
// has taken the work (TakesHandedOverWork), and the handing thread then
// waits for it to settle (AwaitWorkers), so that the worker's output comes
// at the virtual time it was handed over.
bool HandsOverWork();
void TakesHandedOverWork();
void AwaitWorkers();
// The process-wide clock's NextWorkerWake.
int64_t NextWorkerWake();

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

// Installs a virtual clock starting at `start` and its sleeper (the calling
// thread's) for the life of the object.
class ScopedVirtualClock {
public:
    explicit ScopedVirtualClock(int64_t start = ManualClock::kDefaultStart);
    ~ScopedVirtualClock();
    ScopedVirtualClock(const ScopedVirtualClock&) = delete;
    ScopedVirtualClock& operator=(const ScopedVirtualClock&) = delete;

    VirtualClock& Clock() { return mClock; }

private:
    VirtualClock mClock;
    VirtualSleeper mSleeper;
    plat::Clock* mPreviousClock;
    plat::Sleeper* mPreviousSleeper;
};

} // namespace plat
