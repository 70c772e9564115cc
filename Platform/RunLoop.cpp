#include "Platform/RunLoop.h"

#include "Platform/Clock.h"
#include "Platform/Diagnostics.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <pthread.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <tuple>
#include <unistd.h>

namespace plat {

const char* const kDefaultRunLoopMode = "default";
const char* const kCommonRunLoopModes = "common";

namespace {

std::mutex gMainLock;
std::shared_ptr<RunLoop> gMain;
thread_local std::shared_ptr<RunLoop> tLoop;
std::atomic<uint64_t> gNextSeq{1};
std::atomic<void (*)()> gBeforeWaitHook{nullptr};

// The longest the main loop sleeps on a clock paced by real time before it
// moves the clock on: threads that wait on that clock see it move.
constexpr int64_t kPacedWaitNanos = 50'000'000;

// The thread and process ids, read once: asking the kernel each time would
// cost a system call on every pass of every loop. A forked child learns its
// own again.
pid_t gPid = 0;
thread_local pid_t tTid = 0;

void ForgetIds()
{
    gPid = 0;
    tTid = 0;
}

void LearnThisThread()
{
    static const bool registered = (::pthread_atfork(nullptr, nullptr, ForgetIds), true);
    (void)registered;
    tTid = ::gettid();
}

// Small enough to inline: the first call per thread asks the kernel.
pid_t ThisThread()
{
    if (tTid == 0) [[unlikely]] {
        LearnThisThread();
    }
    return tTid;
}

pid_t ThisProcess()
{
    pid_t pid = __atomic_load_n(&gPid, __ATOMIC_ACQUIRE);
    if (pid == 0) {
        pid = ::getpid();
        __atomic_store_n(&gPid, pid, __ATOMIC_RELEASE);
    }
    return pid;
}

bool IsMainThread()
{
    return ThisThread() == ThisProcess();
}

bool HasMode(const std::vector<std::string>& modes, const std::string& mode)
{
    return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

} // namespace

// ---- items ----------------------------------------------------------------

std::shared_ptr<RunLoop> RunLoopItem::Loop() const
{
    std::lock_guard<std::mutex> lock(mItemLock);
    return mLoop.lock();
}

void RunLoopItem::WakeLoop() const
{
    // The loop looks at what changed before it waits: its own thread has
    // nothing to wake.
    const pid_t thread = mLoopThread.load(std::memory_order_acquire);
    if (thread != 0 && thread == ThisThread()) {
        return;
    }
    if (auto loop = Loop()) {
        loop->WakeUp();
    }
}

void RunLoopItem::Invalidate()
{
    mValid.store(false, std::memory_order_release);
    if (auto loop = Loop()) {
        loop->RemoveEverywhere(this);
        loop->WakeUp();
    }
}

RunLoopTimer::RunLoopTimer(int64_t fireDate, int64_t interval, int64_t order, Callout callout, bool kept)
    : RunLoopItem(Kind::Timer), mFireDate(fireDate), mInterval(interval), mOrder(order),
      mCallout(std::move(callout)), mKept(kept)
{
}

std::shared_ptr<RunLoopTimer> RunLoopTimer::CreateKept(int64_t order, Callout callout, int64_t interval)
{
    return std::make_shared<RunLoopTimer>(kNever, interval, order, std::move(callout), true);
}

std::shared_ptr<RunLoopTimer> RunLoopTimer::Create(int64_t fireDate, int64_t interval,
                                                   int64_t order, Callout callout)
{
    return std::make_shared<RunLoopTimer>(fireDate, interval, order, std::move(callout));
}

void RunLoopTimer::SetNextFireDate(int64_t fireDate)
{
    mFireDate.store(fireDate, std::memory_order_release);
    WakeLoop();
}

RunLoopSource::RunLoopSource(Perform perform, Oldest oldest, ServeOne serveOne)
    : RunLoopItem(Kind::Source), mPerform(std::move(perform)), mOldest(std::move(oldest)),
      mServeOne(std::move(serveOne))
{
}

std::shared_ptr<RunLoopSource> RunLoopSource::CreateDated(Perform perform, Oldest oldest, ServeOne serveOne)
{
    return std::make_shared<RunLoopSource>(std::move(perform), std::move(oldest), std::move(serveOne));
}

std::shared_ptr<RunLoopSource> RunLoopSource::Create(Perform perform)
{
    return std::make_shared<RunLoopSource>(std::move(perform));
}

void RunLoopSource::Signal()
{
    mSignalled.store(true, std::memory_order_release);
    WakeLoop();
}

FdSource::FdSource(int fd, unsigned events, Callout callout)
    : RunLoopItem(Kind::Fd), mFd(fd), mEvents(events), mCallout(std::move(callout))
{
}

std::shared_ptr<FdSource> FdSource::Create(int fd, unsigned events, Callout callout)
{
    return std::make_shared<FdSource>(fd, events, std::move(callout));
}

void FdSource::SetEvents(unsigned events)
{
    mEvents.store(events, std::memory_order_release);
    WakeLoop();
}

// What one run keeps from pass to pass.
struct RunLoop::Pass {
    Snapshot snap;
    uint64_t generation = 0;
    std::vector<pollfd> pfds;
    // The snapshot holds what these point at while its pass runs: it is
    // taken again only at the start of the next one.
    std::vector<FdSource*> watched;
    // What pfds was built from: the snapshot's generation and, per fd of
    // the snapshot, the events it asked for (0 when invalid). While both
    // stand, the list is polled as it is.
    uint64_t pfdsGeneration = 0;
    std::vector<unsigned> pfdsEvents;

    // The clock as read last, while nothing has run since that could have
    // taken time: a pass that only looks and waits reads it once.
    int64_t Now()
    {
        if (!nowHeld) {
            now = NowNanos();
            nowHeld = true;
        }
        return now;
    }
    void TimeMoved() { nowHeld = false; }

    // Whether pfds must be built again; when so, readies pfdsEvents to be
    // filled as it is.
    bool PollListChanged()
    {
        bool changed = pfdsGeneration != generation || pfdsEvents.size() != snap.fds.size();
        for (size_t i = 0; !changed && i < snap.fds.size(); ++i) {
            const FdSource& fd = *snap.fds[i];
            changed = (fd.IsValid() ? fd.Events() : 0) != pfdsEvents[i];
        }
        if (changed) {
            pfdsGeneration = generation;
            pfdsEvents.clear();
        }
        return changed;
    }
    int64_t now = 0;
    bool nowHeld = false;
};

// ---- loop: identity -------------------------------------------------------

RunLoop::RunLoop(pid_t thread) : mThread(thread), mCommonModes{kDefaultRunLoopMode}
{
    mWakeFd.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!mWakeFd) {
        Syslog(LogLevel::Critical, "run loop: eventfd failed");
    }
}

RunLoop::~RunLoop() = default;

std::shared_ptr<RunLoop> RunLoop::Make(pid_t thread)
{
    return std::shared_ptr<RunLoop>(new RunLoop(thread));
}

RunLoop& RunLoop::Main()
{
    std::lock_guard<std::mutex> lock(gMainLock);
    if (!gMain) {
        gMain = Make(ThisProcess());
    }
    return *gMain;
}

RunLoop& RunLoop::Current()
{
    if (IsMainThread()) {
        return Main();
    }
    if (!tLoop) {
        tLoop = Make(ThisThread());
    }
    return *tLoop;
}

bool RunLoop::IsCurrent() const
{
    return ThisThread() == mThread;
}

bool RunLoop::IsMain() const
{
    return mThread == ThisProcess();
}

// ---- loop: membership -----------------------------------------------------

void RunLoop::AddCommonMode(const std::string& mode)
{
    if (mode == kCommonRunLoopModes) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mLock);
        mCommonModes.insert(mode);
        mGeneration.fetch_add(1, std::memory_order_release);
    }
    WakeUp();
}

bool RunLoop::IsCommonMode(const std::string& mode) const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mCommonModes.count(mode) != 0;
}

bool RunLoop::AddItem(const ItemPtr& item, const std::string& mode)
{
    if (!item || !item->IsValid()) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mLock);
        {
            std::lock_guard<std::mutex> itemLock(item->mItemLock);
            auto owner = item->mLoop.lock();
            if (owner && owner.get() != this) {
                return false;
            }
            if (!owner) {
                // A loop that has ended leaves its modes behind.
                item->mLoop = weak_from_this();
                item->mLoopThread.store(mThread, std::memory_order_release);
                item->mModesIn.clear();
            }
            if (item->mSeq == 0) {
                item->mSeq = gNextSeq.fetch_add(1);
            }
        }
        // An Invalidate that raced with us has already swept the modes.
        if (!item->IsValid()) {
            return false;
        }
        if (!HasMode(item->mModesIn, mode)) {
            item->mModesIn.push_back(mode);
            mModes[mode].emplace(item->mSeq, item);
            mGeneration.fetch_add(1, std::memory_order_release);
        }
    }
    WakeUp();
    return true;
}

void RunLoop::RemoveItem(const ItemPtr& item, const std::string& mode)
{
    if (!item) {
        return;
    }
    ItemPtr keep;   // the item may die here; not under the lock
    std::lock_guard<std::mutex> lock(mLock);
    if (!BelongsHere(item.get())) {
        return;
    }
    auto& modes = item->mModesIn;
    auto pos = std::find(modes.begin(), modes.end(), mode);
    if (pos == modes.end()) {
        return;
    }
    modes.erase(pos);
    auto it = mModes.find(mode);
    if (it != mModes.end()) {
        if (auto found = it->second.find(item->mSeq); found != it->second.end()) {
            keep = std::move(found->second);
            it->second.erase(found);
            mGeneration.fetch_add(1, std::memory_order_release);
        }
    }
}

void RunLoop::RemoveEverywhere(RunLoopItem* item)
{
    std::vector<ItemPtr> keep;   // released after the lock
    std::lock_guard<std::mutex> lock(mLock);
    auto& modes = item->mModesIn;
    for (const auto& mode : modes) {
        auto it = mModes.find(mode);
        if (it == mModes.end()) {
            continue;
        }
        if (auto found = it->second.find(item->mSeq); found != it->second.end()) {
            keep.push_back(std::move(found->second));
            it->second.erase(found);
            mGeneration.fetch_add(1, std::memory_order_release);
        }
    }
    modes.clear();
}

bool RunLoop::BelongsHere(const RunLoopItem* item) const
{
    std::lock_guard<std::mutex> itemLock(item->mItemLock);
    return item->mLoop.lock().get() == this;
}

bool RunLoop::ContainsLocked(const RunLoopItem* item, const std::string& mode) const
{
    if (HasMode(item->mModesIn, mode)) {
        return true;
    }
    return mode != kCommonRunLoopModes && HasMode(item->mModesIn, kCommonRunLoopModes) &&
           mCommonModes.count(mode) != 0;
}

bool RunLoop::StillContains(const RunLoopItem* item, const std::string& mode, const Pass& pass) const
{
    // Every change of an item's modes moves the generation on, under the
    // lock; an unchanged generation spares the lock and the mode lookups.
    if (pass.generation == mGeneration.load(std::memory_order_acquire)) {
        return true;
    }
    // Out of line, so that the check above inlines into every pass: with
    // it inline a port round trip takes 1.1% more instructions.
    return [&]() __attribute__((noinline)) {
        std::lock_guard<std::mutex> lock(mLock);
        return ContainsLocked(item, mode);
    }();
}

bool RunLoop::ContainsItem(const ItemPtr& item, const std::string& mode) const
{
    std::lock_guard<std::mutex> lock(mLock);
    return item && BelongsHere(item.get()) && ContainsLocked(item.get(), mode);
}

bool RunLoop::AddTimer(const std::shared_ptr<RunLoopTimer>& timer, const std::string& mode)
{
    return AddItem(timer, mode);
}
void RunLoop::RemoveTimer(const std::shared_ptr<RunLoopTimer>& timer, const std::string& mode)
{
    RemoveItem(timer, mode);
}
bool RunLoop::ContainsTimer(const std::shared_ptr<RunLoopTimer>& timer, const std::string& mode) const
{
    return ContainsItem(timer, mode);
}
bool RunLoop::AddSource(const std::shared_ptr<RunLoopSource>& source, const std::string& mode)
{
    return AddItem(source, mode);
}
void RunLoop::RemoveSource(const std::shared_ptr<RunLoopSource>& source, const std::string& mode)
{
    RemoveItem(source, mode);
}
bool RunLoop::ContainsSource(const std::shared_ptr<RunLoopSource>& source,
                             const std::string& mode) const
{
    return ContainsItem(source, mode);
}
bool RunLoop::AddFd(const std::shared_ptr<FdSource>& fd, const std::string& mode)
{
    return AddItem(fd, mode);
}
void RunLoop::RemoveFd(const std::shared_ptr<FdSource>& fd, const std::string& mode)
{
    RemoveItem(fd, mode);
}
bool RunLoop::ContainsFd(const std::shared_ptr<FdSource>& fd, const std::string& mode) const
{
    return ContainsItem(fd, mode);
}

void RunLoop::TakeSnapshot(const std::string& mode, Snapshot& snap, uint64_t& generation) const
{
    if (generation != 0 && generation == mGeneration.load(std::memory_order_acquire)) {
        return;
    }
    RetakeSnapshot(mode, snap, generation);
}

void RunLoop::RetakeSnapshot(const std::string& mode, Snapshot& snap, uint64_t& generation) const
{
    std::vector<ItemPtr>& items = snap.items;
    items.clear();
    {
        std::lock_guard<std::mutex> lock(mLock);
        generation = mGeneration.load(std::memory_order_acquire);
        static const std::map<uint64_t, ItemPtr> kNone;
        const auto own = mModes.find(mode);
        const auto& ownItems = own != mModes.end() ? own->second : kNone;
        const auto common = mModes.find(kCommonRunLoopModes);
        const auto& commonItems =
            mode != kCommonRunLoopModes && common != mModes.end() && mCommonModes.count(mode) != 0
                ? common->second
                : kNone;
        // Both are keyed by the order of first addition: one merge keeps
        // that order, an item in both taken once.
        auto a = ownItems.begin();
        auto b = commonItems.begin();
        while (a != ownItems.end() || b != commonItems.end()) {
            if (b == commonItems.end() || (a != ownItems.end() && a->first <= b->first)) {
                if (b != commonItems.end() && a->first == b->first) {
                    ++b;
                }
                items.push_back(a->second);
                ++a;
            } else {
                items.push_back(b->second);
                ++b;
            }
        }
    }
    snap.timers.clear();
    snap.sources.clear();
    snap.fds.clear();
    for (auto& item : items) {
        switch (item->mKind) {
        case RunLoopItem::Kind::Timer:
            snap.timers.push_back(std::static_pointer_cast<RunLoopTimer>(std::move(item)));
            break;
        case RunLoopItem::Kind::Source:
            snap.sources.push_back(std::static_pointer_cast<RunLoopSource>(std::move(item)));
            break;
        case RunLoopItem::Kind::Fd:
            snap.fds.push_back(std::static_pointer_cast<FdSource>(std::move(item)));
            break;
        }
    }
    items.clear();
}

// ---- loop: running --------------------------------------------------------

void RunLoop::Stop()
{
    mStopRequested.store(true, std::memory_order_release);
    WakeUp();
}

void RunLoop::WakeUp()
{
    if (mWakeFd.Valid() && !IsCurrent()) {
        const uint64_t one = 1;
        // A full counter already means "wake up".
        [[maybe_unused]] ssize_t n = ::write(mWakeFd.Get(), &one, sizeof one);
    }
}

void RunLoop::DrainWakeUp()
{
    if (mWakeFd.Valid()) {
        uint64_t value = 0;
        [[maybe_unused]] ssize_t n = ::read(mWakeFd.Get(), &value, sizeof value);
    }
}

bool RunLoop::ConsumeStop()
{
    return mStopRequested.exchange(false, std::memory_order_acq_rel);
}

void RunLoop::Perform(std::function<void()> call, const std::string& mode)
{
    if (!call) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mLock);
        mCalls.emplace_back(mode, std::move(call));
        mCallCount.store(mCalls.size(), std::memory_order_release);
    }
    WakeUp();
}

bool RunLoop::ServesCall(const std::string& callMode, const std::string& runMode) const
{
    if (callMode == runMode) {
        return true;
    }
    return callMode == kCommonRunLoopModes && mCommonModes.count(runMode) != 0;
}

bool RunLoop::RunCalls(const std::string& mode)
{
    if (mCallCount.load(std::memory_order_acquire) == 0) {
        return false;
    }
    std::vector<std::function<void()>> taken;
    {
        std::lock_guard<std::mutex> lock(mLock);
        for (auto it = mCalls.begin(); it != mCalls.end();) {
            if (ServesCall(it->first, mode)) {
                taken.push_back(std::move(it->second));
                it = mCalls.erase(it);
            } else {
                ++it;
            }
        }
        mCallCount.store(mCalls.size(), std::memory_order_release);
    }
    for (auto& call : taken) {
        call();
    }
    return !taken.empty();
}

void RunLoop::FireTimers(const std::string& mode, Pass& pass)
{
    const int64_t now = pass.Now();
    TakeSnapshot(mode, pass.snap, pass.generation);
    const uint64_t round = ++mFireRound;
    for (const auto& t : pass.snap.timers) {
        if (t->NextFireDate() <= now && t->IsValid()) {
            t->mDueRound = round;
        }
    }
    // A loop on time finds one date due at most; one that came round late
    // serves what came meanwhile in the order a loop on time would have.
    int64_t firedDate = std::numeric_limits<int64_t>::min();
    for (;;) {
        // What was served may have made timers (a tap's decision) or sources.
        TakeSnapshot(mode, pass.snap, pass.generation);
        RunLoopTimer* timer = NextDueTimer(mode, pass, now, round);
        const int64_t fire = timer != nullptr ? timer->NextFireDate() : RunLoopTimer::kNever;
        // What a sensor made before this date is read first, as it was
        // made; what it makes the reader arm may fall due before the rest.
        if (ServeOneDated(mode, pass, fire)) {
            // What the report signalled (the end of its moment, a client's
            // frame to send) is served before the next, as on time.
            PerformSnapshotSources(mode, pass, true);
            continue;
        }
        if (timer == nullptr) {
            break;
        }
        if (fire > firedDate && firedDate != std::numeric_limits<int64_t>::min()) {
            // What the timers of an earlier date signalled came before this
            // timer's date, and is served before it.
            PerformSnapshotSources(mode, pass, true);
            // Which may have cancelled or moved it.
            if (!timer->IsValid() || timer->NextFireDate() != fire) {
                continue;
            }
        }
        timer->mFiredRound = round;
        timer->mFiredAt = fire;
        if (timer->Repeats()) {
            // Missed ticks are skipped, not replayed.
            const int64_t periods = (now - fire) / timer->mInterval + 1;
            timer->mFireDate.store(AddNanos(fire, periods * timer->mInterval));
        } else if (timer->mKept) {
            timer->mFireDate.store(RunLoopTimer::kNever, std::memory_order_release);
        } else {
            timer->Invalidate();
        }
        firedDate = fire;
        if (timer->mCallout) {
            pass.TimeMoved();
            const ScopedMoment moment(fire);
            timer->mCallout(*timer);
        }
    }
}

RunLoopTimer* RunLoop::NextDueTimer(const std::string& mode, Pass& pass, int64_t now, uint64_t round) const
{
    RunLoopTimer* next = nullptr;
    int64_t nextFire = 0;
    for (const auto& t : pass.snap.timers) {
        const int64_t fire = t->NextFireDate();
        if (fire > now || !t->IsValid()) {
            continue;
        }
        // Due when the round began; or armed since for a date already
        // past (from what was served late); once a round, unless moved on.
        const bool fired = t->mFiredRound == round;
        if (fired ? fire <= t->mFiredAt || fire == now : t->mDueRound != round && fire == now) {
            continue;
        }
        if (next != nullptr && std::make_tuple(fire, t->mOrder, t->mSeq) >=
                                   std::make_tuple(nextFire, next->mOrder, next->mSeq)) {
            continue;
        }
        if (!StillContains(t.get(), mode, pass)) {
            continue;
        }
        next = t.get();
        nextFire = fire;
    }
    return next;
}

bool RunLoop::ServeOneDated(const std::string& mode, Pass& pass, int64_t before)
{
    RunLoopSource* oldest = nullptr;
    int64_t made = before;
    for (const auto& source : pass.snap.sources) {
        if (!source->mOldest || !source->IsValid()) {
            continue;
        }
        const int64_t at = source->mOldest();
        if (at < made && StillContains(source.get(), mode, pass)) {
            oldest = source.get();
            made = at;
        }
    }
    if (oldest == nullptr) {
        return false;
    }
    pass.TimeMoved();
    return oldest->mServeOne();
}

bool RunLoop::PerformSources(const std::string& mode, Pass& pass)
{
    TakeSnapshot(mode, pass.snap, pass.generation);
    return PerformSnapshotSources(mode, pass);
}

bool RunLoop::PerformSnapshotSources(const std::string& mode, Pass& pass, bool undatedOnly)
{
    bool handled = false;
    // Only this run refreshes its snapshot (a nested run has its own), so
    // it stands still while the performs run.
    for (const auto& source : pass.snap.sources) {
        if (!source->IsValid() || !source->IsSignalled() || (undatedOnly && source->mOldest)) {
            continue;
        }
        if (!StillContains(source.get(), mode, pass)) {
            continue;
        }
        if (!source->mSignalled.exchange(false)) {
            continue;
        }
        handled = true;
        if (source->mPerform) {
            pass.TimeMoved();
            source->mPerform();
        }
    }
    return handled;
}

void RunLoop::SetBeforeWaitHook(void (*hook)())
{
    gBeforeWaitHook.store(hook, std::memory_order_release);
}

void RunLoop::RunBeforeWaitHook()
{
    if (void (*hook)() = gBeforeWaitHook.load(std::memory_order_acquire)) {
        hook();
    }
}

bool RunLoop::PollAndDispatch(const std::string& mode, int64_t deadline, Pass& pass)
{
    TakeSnapshot(mode, pass.snap, pass.generation);
    const Snapshot& snap = pass.snap;
    const int64_t now = pass.Now();

    // Nothing to wait for when work is already pending.
    bool pending = std::any_of(snap.sources.begin(), snap.sources.end(), [](const auto& s) {
        return s->IsValid() && s->IsSignalled();
    });
    if (!pending && mCallCount.load(std::memory_order_acquire) != 0) {
        std::lock_guard<std::mutex> lock(mLock);
        pending = std::any_of(mCalls.begin(), mCalls.end(),
                              [&](const auto& c) { return ServesCall(c.first, mode); });
    }
    int64_t nextTimer = std::numeric_limits<int64_t>::max();
    for (const auto& t : snap.timers) {
        const int64_t fire = t->NextFireDate();
        if (fire < nextTimer && t->IsValid()) {
            nextTimer = fire;
        }
    }
    // A worker asleep on the virtual clock is due like a timer.
    if (IsMain()) {
        nextTimer = std::min(nextTimer, NextWorkerWake());
    }
    const int64_t until = std::min(deadline, nextTimer);
    if (!pending && until > now) {
        RunBeforeWaitHook();
    }
    int64_t wait = pending ? 0 : std::max<int64_t>(0, until - now);
    if (until == std::numeric_limits<int64_t>::max() && !pending) {
        wait = -1;
    }
    // At virtual time the main loop only looks for what is ready; when
    // nothing is, the clock jumps to its next timer (without one it waits
    // for the other threads in real time). Once nothing plays on the clock
    // any more the loop sleeps instead, as at real time, and moves the clock
    // as far as real time went.
    const bool idleMoves = wait != 0 && IsMain() && ClockAdvancesWhenIdle();
    const bool paced = idleMoves && ClockPacedByRealTime();
    const bool jumps = idleMoves && !paced && wait > 0 && nextTimer != std::numeric_limits<int64_t>::max();
    if (jumps) {
        wait = 0;
    } else if (paced) {
        wait = wait < 0 ? kPacedWaitNanos : std::min(wait, kPacedWaitNanos);
    } else {
        wait = RealWaitNanos(wait);
    }
    const int64_t waitStart = paced ? RealNowNanos() : 0;
    int timeoutMs = -1;
    if (wait >= 0) {
        // Round up so a deadline is never missed by a rounded-down wait.
        const int64_t ms = (wait + 999'999) / 1'000'000;
        timeoutMs = static_cast<int>(std::min<int64_t>(ms, std::numeric_limits<int>::max()));
    }

    auto& pfds = pass.pfds;
    auto& watched = pass.watched;
    if (pass.PollListChanged()) {
        pfds.clear();
        watched.clear();
        if (mWakeFd.Valid()) {
            pfds.push_back(pollfd{mWakeFd.Get(), POLLIN, 0});
        }
        for (const auto& fd : snap.fds) {
            const unsigned events = fd->IsValid() ? fd->Events() : 0;
            pass.pfdsEvents.push_back(events);
            if (events == 0) {
                continue;
            }
            short pe = 0;
            if (events & kFdReadable) {
                pe |= POLLIN;
            }
            if (events & kFdWritable) {
                pe |= POLLOUT;
            }
            if (events & kFdHangUp) {
                pe |= POLLRDHUP;
            }
            pfds.push_back(pollfd{fd->Fd(), pe, 0});
            watched.push_back(fd.get());
        }
    }
    int n = 0;
    if (mWaitsLetSignalsIn) {
        timespec limit{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1'000'000};
        n = ::ppoll(pfds.data(), pfds.size(), timeoutMs < 0 ? nullptr : &limit, &mWaitMask);
    } else {
        n = ::poll(pfds.data(), pfds.size(), timeoutMs);
    }
    pass.TimeMoved();
    if (paced) {
        AdvanceClockWhenIdle(std::min(until, AddNanos(now, std::max<int64_t>(0, RealNowNanos() - waitStart))));
    }
    if (n <= 0) {
        if (jumps && n == 0) {
            AdvanceClockWhenIdle(until);
        }
        return false;
    }
    const size_t first = mWakeFd.Valid() ? 1 : 0;
    if (first == 1 && pfds[0].revents != 0) {
        DrainWakeUp();
    }
    bool handled = false;
    for (size_t i = 0; i < watched.size(); ++i) {
        const short re = pfds[first + i].revents;
        if (re == 0) {
            continue;
        }
        FdSource* fd = watched[i];
        unsigned ready = 0;
        if (re & POLLIN) {
            ready |= kFdReadable;
        }
        if (re & POLLOUT) {
            ready |= kFdWritable;
        }
        if (re & (POLLERR | POLLHUP | POLLNVAL | POLLRDHUP)) {
            ready |= kFdError;
        }
        if (!fd->IsValid()) {
            continue;
        }
        if (!StillContains(fd, mode, pass)) {
            continue;
        }
        handled = true;
        if (fd->mCallout) {
            fd->mCallout(*fd, ready);
        }
    }
    return handled;
}

std::unique_ptr<RunLoop::Pass> RunLoop::TakePass()
{
    if (mSparePasses.empty()) {
        return std::make_unique<Pass>();
    }
    std::unique_ptr<Pass> pass = std::move(mSparePasses.back());
    mSparePasses.pop_back();
    return pass;
}

void RunLoop::ReturnPass(std::unique_ptr<Pass> pass)
{
    // Holds no item past the run; the next run takes a fresh snapshot.
    pass->snap.timers.clear();
    pass->snap.sources.clear();
    pass->snap.fds.clear();
    pass->generation = 0;
    pass->watched.clear();
    pass->pfdsGeneration = 0;
    pass->pfdsEvents.clear();
    pass->TimeMoved();
    mSparePasses.push_back(std::move(pass));
}

RunResult RunLoop::RunInMode(const std::string& mode, double seconds, bool returnAfterSourceHandled)
{
    if (!IsCurrent()) {
        ReportAssertion("RunLoop::IsCurrent()", __FILE__, __LINE__);
        return RunResult::TimedOut;
    }
    return RunInModeUntil(mode, AddNanos(NowNanos(), std::max<int64_t>(0, SecondsToNanos(seconds))),
                          returnAfterSourceHandled);
}

RunResult RunLoop::RunInModeUntil(const std::string& mode, int64_t deadline, bool returnAfterSourceHandled)
{
    if (!IsCurrent()) {
        ReportAssertion("RunLoop::IsCurrent()", __FILE__, __LINE__);
        return RunResult::TimedOut;
    }
    if (ConsumeStop()) {
        return RunResult::Stopped;
    }
    struct Held {
        RunLoop& loop;
        std::unique_ptr<Pass> pass;
        ~Held() { loop.ReturnPass(std::move(pass)); }
    } held{*this, TakePass()};
    Pass& pass = *held.pass;
    for (;;) {
        bool handled = false;
        if (RunCalls(mode)) {
            pass.TimeMoved();
        }
        FireTimers(mode, pass);
        handled |= PerformSources(mode, pass);
        if (ConsumeStop()) {
            return RunResult::Stopped;
        }
        if (returnAfterSourceHandled && handled) {
            return RunResult::HandledSource;
        }
        handled |= PollAndDispatch(mode, deadline, pass);
        if (ConsumeStop()) {
            return RunResult::Stopped;
        }
        if (returnAfterSourceHandled && handled) {
            return RunResult::HandledSource;
        }
        if (pass.Now() >= deadline) {
            // A deadline that passed before the loop got to wait (a slow
            // pass, a loaded machine) still hands back to a caller that may
            // block: what waits for an idle moment goes out now.
            RunBeforeWaitHook();
            return RunResult::TimedOut;
        }
    }
}

void RunLoop::LetSignalsInWhileWaiting(const sigset_t& signals)
{
    if (!IsCurrent()) {
        ReportAssertion("RunLoop::IsCurrent()", __FILE__, __LINE__);
        return;
    }
    sigset_t current;
    (void)pthread_sigmask(SIG_BLOCK, nullptr, &current);
    mWaitsLetSignalsIn = false;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&signals, signal) == 1) {
            (void)sigdelset(&current, signal);
            mWaitsLetSignalsIn = true;
        }
    }
    mWaitMask = current;
}

void RunLoop::Run()
{
    while (RunInMode(kDefaultRunLoopMode, 1.0e10, false) != RunResult::Stopped) {
    }
}

} // namespace plat
