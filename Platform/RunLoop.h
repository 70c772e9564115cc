#pragma once

#include "Platform/UniqueFd.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <set>
#include <signal.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace plat {

// Mode names. What is added to the common modes is live in every mode of the
// common set, which holds the default mode; private modes are not members.
extern const char* const kDefaultRunLoopMode;
extern const char* const kCommonRunLoopModes;

class RunLoop;

// Something a run loop serves. Held by shared pointers: the loop keeps its
// own reference while a callout runs, so a callout may invalidate its item
// and drop the last outside reference.
class RunLoopItem {
public:
    virtual ~RunLoopItem() = default;
    RunLoopItem(const RunLoopItem&) = delete;
    RunLoopItem& operator=(const RunLoopItem&) = delete;

    bool IsValid() const { return mValid.load(std::memory_order_acquire); }
    // Removes the item from every mode of its loop; it never runs again.
    // Safe from any thread and from inside any callout.
    void Invalidate();

protected:
    enum class Kind { Timer, Source, Fd };
    explicit RunLoopItem(Kind kind) : mKind(kind) {}
    // The loop the item was added to, if it still exists.
    std::shared_ptr<RunLoop> Loop() const;
    void WakeLoop() const;

private:
    friend class RunLoop;
    const Kind mKind;
    std::atomic<bool> mValid{true};
    mutable std::mutex mItemLock;   // guards mLoop and mSeq
    std::weak_ptr<RunLoop> mLoop;
    // The thread of that loop, read without the lock: a change made on the
    // loop's own thread wakes nothing, and so takes no lock.
    std::atomic<pid_t> mLoopThread{0};
    uint64_t mSeq = 0;              // order of first addition to a loop
    std::vector<std::string> mModesIn;   // guarded by the loop's lock
};

// Fires at a date of the platform clock; repeats every interval when the
// interval is above zero, otherwise it is one-shot and invalid once fired.
// A kept timer stays in its loop when it fires or is parked at kNever, to be
// armed again with SetNextFireDate: a timer armed per report costs its loop
// nothing then. It is one-shot unless made with an interval.
class RunLoopTimer final : public RunLoopItem {
public:
    using Callout = std::function<void(RunLoopTimer&)>;
    static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

    static std::shared_ptr<RunLoopTimer> Create(int64_t fireDate, int64_t interval, int64_t order,
                                                Callout callout);
    // Parked until armed; once armed, repeats every interval above zero
    // until parked.
    static std::shared_ptr<RunLoopTimer> CreateKept(int64_t order, Callout callout, int64_t interval = 0);
    bool IsKept() const { return mKept; }
    // A kept timer stops waiting; it stays in its loop.
    void Park() { SetNextFireDate(kNever); }

    int64_t NextFireDate() const { return mFireDate.load(std::memory_order_acquire); }
    // Moves the deadline (also of a timer that is already scheduled) and
    // wakes its loop. Any thread.
    void SetNextFireDate(int64_t fireDate);
    int64_t Interval() const { return mInterval; }
    bool Repeats() const { return mInterval > 0; }
    int64_t Order() const { return mOrder; }

    RunLoopTimer(int64_t fireDate, int64_t interval, int64_t order, Callout callout, bool kept = false);

private:
    friend class RunLoop;
    std::atomic<int64_t> mFireDate;
    const int64_t mInterval;
    const int64_t mOrder;
    const Callout mCallout;
    const bool mKept;
    // Touched on its loop's thread only: the round of FireTimers it was due
    // at the start of, and the last one it fired in, at which date.
    uint64_t mDueRound = 0;
    uint64_t mFiredRound = 0;
    int64_t mFiredAt = 0;
};

// Signalled from any thread, performed on the loop's thread. Signals that
// arrive before the perform coalesce into one.
//
// A dated source's work carries the time it was made (a sensor's reports):
// `oldest` tells when its oldest waiting piece was made (kNever: none),
// `serveOne` serves that one alone and says whether it did. A loop that
// comes round late serves every dated piece made before a timer's date
// before that timer, in the order they were made, whatever source they
// wait in; the perform serves whatever is left.
class RunLoopSource final : public RunLoopItem {
public:
    using Perform = std::function<void()>;
    using Oldest = std::function<int64_t()>;
    using ServeOne = std::function<bool()>;

    static std::shared_ptr<RunLoopSource> Create(Perform perform);
    static std::shared_ptr<RunLoopSource> CreateDated(Perform perform, Oldest oldest, ServeOne serveOne);

    // Marks the source and wakes the loop it was added to.
    void Signal();
    bool IsSignalled() const { return mSignalled.load(std::memory_order_acquire); }

    explicit RunLoopSource(Perform perform, Oldest oldest = nullptr, ServeOne serveOne = nullptr);

private:
    friend class RunLoop;
    std::atomic<bool> mSignalled{false};
    const Perform mPerform;
    const Oldest mOldest;
    const ServeOne mServeOne;
};

enum FdEvent : unsigned {
    kFdReadable = 1u,
    kFdWritable = 2u,
    kFdError = 4u,   // error or hang-up; reported whatever was asked for
    // Asked alone, the peer's end of a stream heard (as kFdError) however
    // much it sent that is not read: a connection watched for its end only.
    kFdHangUp = 8u,
};

// A file descriptor watched for readiness (level-triggered). The loop does
// not own the descriptor.
class FdSource final : public RunLoopItem {
public:
    using Callout = std::function<void(FdSource&, unsigned readyEvents)>;

    static std::shared_ptr<FdSource> Create(int fd, unsigned events, Callout callout);

    int Fd() const { return mFd; }
    unsigned Events() const { return mEvents.load(std::memory_order_acquire); }
    void SetEvents(unsigned events);

    FdSource(int fd, unsigned events, Callout callout);

private:
    friend class RunLoop;
    const int mFd;
    std::atomic<unsigned> mEvents;
    const Callout mCallout;
};

enum class RunResult {
    Stopped,         // Stop() was called
    TimedOut,        // the time given has passed
    HandledSource,   // a source or descriptor was served and the caller asked to return
};

// One per thread, made on first use. Nothing is called out while the loop's
// own lock is held, so callouts may add, remove, run the loop again (in any
// mode) or delete their owners.
class RunLoop : public std::enable_shared_from_this<RunLoop> {
public:
    static RunLoop& Main();
    static RunLoop& Current();
    bool IsCurrent() const;
    bool IsMain() const;

    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    void AddCommonMode(const std::string& mode);
    bool IsCommonMode(const std::string& mode) const;

    // An item belongs to one loop; adding it to another fails. Adding an
    // invalid item fails.
    bool AddTimer(const std::shared_ptr<RunLoopTimer>& timer, const std::string& mode);
    void RemoveTimer(const std::shared_ptr<RunLoopTimer>& timer, const std::string& mode);
    bool ContainsTimer(const std::shared_ptr<RunLoopTimer>& timer, const std::string& mode) const;
    bool AddSource(const std::shared_ptr<RunLoopSource>& source, const std::string& mode);
    void RemoveSource(const std::shared_ptr<RunLoopSource>& source, const std::string& mode);
    bool ContainsSource(const std::shared_ptr<RunLoopSource>& source, const std::string& mode) const;
    bool AddFd(const std::shared_ptr<FdSource>& fd, const std::string& mode);
    void RemoveFd(const std::shared_ptr<FdSource>& fd, const std::string& mode);
    bool ContainsFd(const std::shared_ptr<FdSource>& fd, const std::string& mode) const;

    // Runs the loop in `mode` on the calling thread (which must be the
    // loop's) for at most `seconds` of the platform clock. Zero serves once
    // what is ready, without waiting. Re-entrant.
    RunResult RunInMode(const std::string& mode, double seconds, bool returnAfterSourceHandled);
    // The same until the absolute time `deadline` of the platform clock, so
    // a caller that already holds a deadline reads the clock no second time.
    RunResult RunInModeUntil(const std::string& mode, int64_t deadline, bool returnAfterSourceHandled);
    // Runs in the default mode until stopped.
    void Run();
    // Stops the innermost run, or the next run when none is active. Any thread.
    void Stop();
    // Wakes a wait of the loop's thread; from that thread itself there is
    // none to wake (each pass looks at what changed before it waits).
    void WakeUp();

    // Hands a call to the loop's thread; calls run in the order given, in a
    // run of `mode` (or of any common mode).
    void Perform(std::function<void()> call, const std::string& mode = kCommonRunLoopModes);

    // Called on a loop's thread whenever a pass of any loop is about to
    // wait (or, at virtual time, to move the clock on), and when a run
    // returns because its time is up: the place for work that must stay
    // off the frame path. One per process, none by default.
    static void SetBeforeWaitHook(void (*hook)());

    // The signals held blocked on the loop's thread that its waits let in,
    // so that their handlers run only there and then (an empty set: none).
    // Called on the loop's thread.
    void LetSignalsInWhileWaiting(const sigset_t& signals);

private:
    explicit RunLoop(pid_t thread);
    static std::shared_ptr<RunLoop> Make(pid_t thread);
    friend class RunLoopItem;

    using ItemPtr = std::shared_ptr<RunLoopItem>;
    struct Snapshot {
        std::vector<ItemPtr> items;   // scratch of TakeSnapshot, kept for its capacity
        std::vector<std::shared_ptr<RunLoopTimer>> timers;
        std::vector<std::shared_ptr<RunLoopSource>> sources;
        std::vector<std::shared_ptr<FdSource>> fds;
    };

    bool AddItem(const ItemPtr& item, const std::string& mode);
    void RemoveItem(const ItemPtr& item, const std::string& mode);
    bool ContainsItem(const ItemPtr& item, const std::string& mode) const;
    // Callers hold mLock; only the owning loop reads an item's modes.
    bool BelongsHere(const RunLoopItem* item) const;
    bool ContainsLocked(const RunLoopItem* item, const std::string& mode) const;
    // What one run keeps from pass to pass (defined with the loop's code).
    struct Pass;
    // Whether an item of the pass's snapshot is still in `mode`: no item
    // has changed its modes since the snapshot, or it is still there.
    bool StillContains(const RunLoopItem* item, const std::string& mode, const Pass& pass) const;
    void RemoveEverywhere(RunLoopItem* item);
    // Fills `snap` with what `mode` serves; keeps it when nothing changed
    // since `generation`, which it then updates.
    void TakeSnapshot(const std::string& mode, Snapshot& snap, uint64_t& generation) const;
    // TakeSnapshot's work when something changed, out of line so that each
    // pass's check inlines: the snapshot seldom changes.
    void RetakeSnapshot(const std::string& mode, Snapshot& snap, uint64_t& generation) const;
    bool ServesCall(const std::string& callMode, const std::string& runMode) const;

    // A run takes a pass kept from an earlier run of the same depth, so
    // that entering a run allocates nothing once the loop has run.
    std::unique_ptr<Pass> TakePass();
    void ReturnPass(std::unique_ptr<Pass> pass);

    bool RunCalls(const std::string& mode);
    void FireTimers(const std::string& mode, Pass& pass);
    // The timer FireTimers fires next in `round`, if any.
    RunLoopTimer* NextDueTimer(const std::string& mode, Pass& pass, int64_t now, uint64_t round) const;
    // Serves the oldest dated piece of work made before `before`; false
    // when there is none.
    bool ServeOneDated(const std::string& mode, Pass& pass, int64_t before);
    bool PerformSources(const std::string& mode, Pass& pass);
    // The signalled sources of the pass's snapshot as it stands (dated ones
    // too unless `undatedOnly`).
    bool PerformSnapshotSources(const std::string& mode, Pass& pass, bool undatedOnly = false);
    bool PollAndDispatch(const std::string& mode, int64_t deadline, Pass& pass);
    static void RunBeforeWaitHook();
    void DrainWakeUp();
    bool ConsumeStop();

    const pid_t mThread;
    UniqueFd mWakeFd;
    std::atomic<bool> mStopRequested{false};
    // The mask a wait runs under, when it lets held signals in; touched
    // only on the loop's thread.
    bool mWaitsLetSignalsIn = false;
    sigset_t mWaitMask{};
    // Passes of finished runs; touched only on the loop's thread.
    std::vector<std::unique_ptr<Pass>> mSparePasses;
    // Counts the calls of FireTimers; touched only on the loop's thread.
    uint64_t mFireRound = 0;

    // Moves on whenever an item joins or leaves a mode or the common set
    // changes: a pass keeps its snapshot while it stands still.
    std::atomic<uint64_t> mGeneration{1};

    mutable std::mutex mLock;   // guards everything below
    // Per mode, the items keyed by their order of first addition.
    std::map<std::string, std::map<uint64_t, ItemPtr>> mModes;
    std::set<std::string> mCommonModes;
    std::deque<std::pair<std::string, std::function<void()>>> mCalls;
    // The size of mCalls, written under the lock: a pass that finds it
    // zero takes no lock for the calls.
    std::atomic<size_t> mCallCount{0};
};

} // namespace plat
