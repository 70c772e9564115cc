#include "Platform/Clock.h"
#include "Platform/RealTimeTicker.h"
#include "Platform/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using plat::kCommonRunLoopModes;
using plat::kDefaultRunLoopMode;
using plat::RunLoop;
using plat::RunLoopSource;
using plat::RunLoopTimer;
using plat::RunResult;

namespace {

constexpr int64_t kSecond = plat::kNanosPerSecond;
constexpr int64_t kMs = 1'000'000;
const char* const kPrivateMode = "CMacMessagingClientMode";

// Every test runs at virtual time on the main thread's loop.
class RunLoopTest : public ::testing::Test {
protected:
    RunLoop& Loop() { return RunLoop::Main(); }
    RunResult RunOnce(const std::string& mode = kDefaultRunLoopMode)
    {
        return Loop().RunInMode(mode, 0, false);
    }
    std::shared_ptr<RunLoopTimer> AddTimer(int64_t delay, int64_t interval, int64_t order,
                                           std::function<void()> fn,
                                           const std::string& mode = kCommonRunLoopModes)
    {
        auto timer = RunLoopTimer::Create(mClock.Now() + delay, interval, order,
                                          [fn](RunLoopTimer&) { fn(); });
        EXPECT_TRUE(Loop().AddTimer(timer, mode));
        mItems.push_back(timer);
        return timer;
    }
    void TearDown() override
    {
        for (auto& item : mItems) {
            item->Invalidate();
        }
    }

    plat::ScopedManualClock mClock;
    std::vector<std::shared_ptr<plat::RunLoopItem>> mItems;
};

} // namespace

TEST_F(RunLoopTest, ZeroTimeoutRunFiresExactlyTheTimersThatAreDue)
{
    int fired = 0;
    auto timer = AddTimer(kSecond, 0, 0, [&] { ++fired; });
    EXPECT_EQ(RunOnce(), RunResult::TimedOut);
    mClock.Advance(kSecond - 1);
    RunOnce();
    EXPECT_EQ(fired, 0);
    mClock.Advance(1);
    RunOnce();
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer->IsValid());   // one-shot
    EXPECT_FALSE(Loop().ContainsTimer(timer, kCommonRunLoopModes));
    mClock.Advance(10 * kSecond);
    RunOnce();
    EXPECT_EQ(fired, 1);
}

TEST_F(RunLoopTest, DueTimersFireByDateThenOrderThenInsertion)
{
    std::vector<std::string> log;
    AddTimer(2 * kMs, 0, 0, [&] { log.push_back("late"); });
    AddTimer(kMs, 0, 5, [&] { log.push_back("order5"); });
    AddTimer(kMs, 0, 1, [&] { log.push_back("order1-first"); });
    AddTimer(kMs, 0, 1, [&] { log.push_back("order1-second"); });
    mClock.Advance(3 * kMs);
    RunOnce();
    EXPECT_EQ(log, (std::vector<std::string>{"order1-first", "order1-second", "order5", "late"}));
}

// A loop that comes round late finds timers of several dates due at once:
// what one of an earlier date signals (a sensor's report) is served before
// those of a later date, as a loop on time would have served it; timers of
// one date are served together, before what they signal.
TEST_F(RunLoopTest, WhatADueTimerSignalsIsServedBeforeTheTimersOfALaterDate)
{
    std::vector<std::string> log;
    auto report = RunLoopSource::Create([&] { log.push_back("report"); });
    ASSERT_TRUE(Loop().AddSource(report, kCommonRunLoopModes));
    mItems.push_back(report);
    AddTimer(kMs, 0, 0, [&] {
        log.push_back("sensor");
        report->Signal();
    });
    AddTimer(kMs, 0, 1, [&] { log.push_back("same date"); });
    AddTimer(300 * kMs, 0, 0, [&] { log.push_back("rest"); });
    mClock.Advance(500 * kMs);
    RunOnce();
    EXPECT_EQ(log, (std::vector<std::string>{"sensor", "same date", "report", "rest"}));
}

// Two sensors' reports, each dated when it was made, waiting in queues of
// their own when the loop comes round late: each is served at its own
// moment, all of them in the order they were made, the timers due between
// them in their places; a timer armed from a report for a date already
// past (counted from the report's moment) fires before the reports made
// after that date, and a timer's callout runs at its date.
TEST_F(RunLoopTest, DatedWorkIsServedInTheOrderItWasMadeBetweenTheTimersDue)
{
    std::vector<std::string> log;
    const int64_t start = mClock.Now();
    auto at = [&](const std::string& what) {
        log.push_back(what + "@" + std::to_string((plat::MomentNanos() - start) / kMs));
    };
    auto decision = RunLoopTimer::CreateKept(0, [&](RunLoopTimer&) { at("decision"); });
    ASSERT_TRUE(Loop().AddTimer(decision, kCommonRunLoopModes));
    mItems.push_back(decision);
    using Waiting = std::vector<std::pair<int64_t, std::string>>;
    std::vector<std::shared_ptr<Waiting>> queues;
    std::vector<std::shared_ptr<RunLoopSource>> sources;
    for (int sensor = 0; sensor < 2; ++sensor) {
        auto queue = std::make_shared<Waiting>();
        auto serveOne = [queue, &at, decision] {
            if (queue->empty()) {
                return false;
            }
            const auto [made, what] = queue->front();
            queue->erase(queue->begin());
            const plat::ScopedMoment moment(made);
            at(what);
            if (what == "a2") {
                decision->SetNextFireDate(plat::MomentNanos() + 50 * kMs);
            }
            return true;
        };
        auto source = RunLoopSource::CreateDated(
            [serveOne] {
                while (serveOne()) {
                }
            },
            [queue] { return queue->empty() ? RunLoopTimer::kNever : queue->front().first; }, serveOne);
        ASSERT_TRUE(Loop().AddSource(source, kCommonRunLoopModes));
        mItems.push_back(source);
        queues.push_back(queue);
        sources.push_back(source);
    }
    auto made = [&](size_t sensor, int64_t ms, const char* what) {
        queues[sensor]->emplace_back(start + ms * kMs, what);
        sources[sensor]->Signal();
    };
    made(0, 10, "a1");
    made(1, 20, "b1");
    made(0, 30, "a2");
    made(1, 120, "b2");
    made(0, 300, "a3");
    AddTimer(100 * kMs, 0, 0, [&] { at("rest"); });
    mClock.Advance(500 * kMs);
    RunOnce();
    EXPECT_EQ(log, (std::vector<std::string>{"a1@10", "b1@20", "a2@30", "decision@80", "rest@100", "b2@120",
                                             "a3@300"}));
    EXPECT_EQ(plat::MomentNanos(), mClock.Now());
}

TEST_F(RunLoopTest, RepeatingTimerSkipsMissedTicksAndNonPositiveIntervalsAreOneShot)
{
    int repeating = 0;
    auto timer = AddTimer(kSecond, kSecond, 0, [&] { ++repeating; });
    const int64_t start = timer->NextFireDate();
    mClock.Advance(kSecond);
    RunOnce();
    EXPECT_EQ(repeating, 1);
    EXPECT_EQ(timer->NextFireDate(), start + kSecond);
    mClock.Advance(3 * kSecond + kSecond / 2);
    RunOnce();
    EXPECT_EQ(repeating, 2);   // missed ticks are not replayed
    EXPECT_EQ(timer->NextFireDate(), start + 4 * kSecond);
    EXPECT_TRUE(timer->IsValid());

    for (int64_t interval : {int64_t{0}, int64_t{-kSecond}}) {
        int fired = 0;
        auto oneShot = AddTimer(0, interval, 0, [&] { ++fired; });
        RunOnce();
        RunOnce();
        EXPECT_EQ(fired, 1) << "interval " << interval;
        EXPECT_FALSE(oneShot->IsValid());
    }
}

// A kept timer stays in its loop, parked, when it fires (one-shot) or is
// parked (repeating), and fires again once armed: the loop's items do not
// change from one arming to the next.
TEST_F(RunLoopTest, KeptTimersStayParkedInTheirLoopUntilArmedAgain)
{
    for (int64_t interval : {int64_t{0}, kSecond}) {
        SCOPED_TRACE(interval);
        int fired = 0;
        auto timer = RunLoopTimer::CreateKept(0, [&](RunLoopTimer&) { ++fired; }, interval);
        ASSERT_TRUE(Loop().AddTimer(timer, kCommonRunLoopModes));
        mItems.push_back(timer);
        EXPECT_EQ(timer->Repeats(), interval > 0);
        mClock.Advance(10 * kSecond);
        RunOnce();
        EXPECT_EQ(fired, 0) << "parked until armed";

        for (int arming = 1; arming <= 2; ++arming) {
            const int before = fired;
            const int64_t start = mClock.Now() + kSecond;
            timer->SetNextFireDate(start);
            mClock.Advance(kSecond);
            RunOnce();
            mClock.Advance(kSecond);
            RunOnce();
            EXPECT_EQ(fired - before, interval > 0 ? 2 : 1);
            if (interval > 0) {
                EXPECT_EQ(timer->NextFireDate(), start + 2 * kSecond);
                timer->Park();
            }
            EXPECT_EQ(timer->NextFireDate(), RunLoopTimer::kNever);
            mClock.Advance(5 * kSecond);
            RunOnce();
            EXPECT_EQ(fired - before, interval > 0 ? 2 : 1) << "parked again";
            EXPECT_TRUE(timer->IsValid());
            EXPECT_TRUE(Loop().ContainsTimer(timer, kCommonRunLoopModes));
        }
    }
}

TEST_F(RunLoopTest, SetNextFireDateMovesTheDeadline)
{
    int fired = 0;
    auto timer = AddTimer(kSecond, 0, 0, [&] { ++fired; });
    mClock.Advance(kSecond / 2);
    timer->SetNextFireDate(mClock.Now() + kSecond);
    mClock.Advance(kSecond / 2);
    RunOnce();
    EXPECT_EQ(fired, 0);
    mClock.Advance(kSecond / 2);
    RunOnce();
    EXPECT_EQ(fired, 1);
}

TEST_F(RunLoopTest, NestedRunInPrivateModeServesOnlyThatMode)
{
    std::vector<std::string> log;
    auto commonSource = RunLoopSource::Create([&] { log.push_back("common source"); });
    auto privateSource = RunLoopSource::Create([&] { log.push_back("private source"); });
    mItems.push_back(commonSource);
    mItems.push_back(privateSource);
    ASSERT_TRUE(Loop().AddSource(commonSource, kCommonRunLoopModes));
    ASSERT_TRUE(Loop().AddSource(privateSource, kPrivateMode));
    AddTimer(0, 0, 0, [&] { log.push_back("common timer"); });
    AddTimer(0, 0, 0, [&] { log.push_back("private timer"); }, kPrivateMode);

    EXPECT_FALSE(Loop().IsCommonMode(kPrivateMode));
    AddTimer(0, 0, -1, [&] {
        log.push_back("outer");
        commonSource->Signal();
        privateSource->Signal();
        Loop().Perform([&] { log.push_back("queued call"); });
        EXPECT_EQ(Loop().RunInMode(kPrivateMode, 0, false), RunResult::TimedOut);
        log.push_back("nested done");
    }, kDefaultRunLoopMode);

    RunOnce();
    RunOnce();
    EXPECT_EQ(log, (std::vector<std::string>{"outer", "private timer", "private source",
                                             "nested done", "common timer", "common source",
                                             "queued call"}));
}

TEST_F(RunLoopTest, ModesAddedToTheCommonSetServeCommonItems)
{
    // The common set lives as long as the loop: a fresh name per run.
    static int runs = 0;
    const std::string mode = "later mode " + std::to_string(++runs);
    int fired = 0;
    AddTimer(0, 0, 0, [&] { ++fired; });
    RunOnce(mode);
    EXPECT_EQ(fired, 0);
    Loop().AddCommonMode(mode);
    RunOnce(mode);
    EXPECT_EQ(fired, 1);
}

TEST_F(RunLoopTest, SignalsCoalesceAndReturnAfterSourceHandled)
{
    int performed = 0;
    auto source = RunLoopSource::Create([&] { ++performed; });
    mItems.push_back(source);
    ASSERT_TRUE(Loop().AddSource(source, kDefaultRunLoopMode));
    source->Signal();
    source->Signal();
    source->Signal();
    EXPECT_EQ(Loop().RunInMode(kDefaultRunLoopMode, 0, true), RunResult::HandledSource);
    EXPECT_EQ(performed, 1);
    RunOnce();
    EXPECT_EQ(performed, 1);

    // A signal from another thread wakes a loop that waits for it.
    std::thread signaller([&] { source->Signal(); });
    EXPECT_EQ(Loop().RunInMode(kDefaultRunLoopMode, 1e6, true), RunResult::HandledSource);
    signaller.join();
    EXPECT_EQ(performed, 2);
}

TEST_F(RunLoopTest, CalloutMayRemoveItselfAndDeleteItsOwner)
{
    struct Owner {
        std::shared_ptr<RunLoopTimer> timer;
        std::shared_ptr<RunLoopSource> source;
        int* deleted;
        ~Owner() { ++*deleted; }
    };
    int deleted = 0;
    int laterFired = 0;
    auto* owner = new Owner{nullptr, nullptr, &deleted};
    // Due in the same pass, but removed by the earlier callout.
    auto later = AddTimer(0, 0, 1, [&] { ++laterFired; });
    owner->timer = RunLoopTimer::Create(mClock.Now(), kSecond, 0, [owner, later](RunLoopTimer& self) {
        later->Invalidate();
        self.Invalidate();
        delete owner;   // drops the last outside reference to the timer
    });
    ASSERT_TRUE(Loop().AddTimer(owner->timer, kCommonRunLoopModes));
    RunOnce();
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(laterFired, 0);

    auto* owner2 = new Owner{nullptr, nullptr, &deleted};
    owner2->source = RunLoopSource::Create([owner2] {
        owner2->source->Invalidate();
        delete owner2;
    });
    ASSERT_TRUE(Loop().AddSource(owner2->source, kCommonRunLoopModes));
    owner2->source->Signal();
    RunOnce();
    EXPECT_EQ(deleted, 2);
}

// A pass works from its snapshot: an item taken out of the mode by an
// earlier callout of the same pass must not run, though it stays valid.
TEST_F(RunLoopTest, ItemRemovedFromTheModeByAnEarlierCalloutDoesNotRun)
{
    int laterFired = 0;
    auto later = AddTimer(0, 0, 1, [&] { ++laterFired; });
    AddTimer(0, 0, 0, [&] { Loop().RemoveTimer(later, kCommonRunLoopModes); });
    RunOnce();
    EXPECT_EQ(laterFired, 0);
    EXPECT_TRUE(later->IsValid());

    int secondRan = 0;
    auto second = RunLoopSource::Create([&] { ++secondRan; });
    auto first = RunLoopSource::Create([&] { Loop().RemoveSource(second, kCommonRunLoopModes); });
    mItems.push_back(first);
    mItems.push_back(second);
    ASSERT_TRUE(Loop().AddSource(first, kCommonRunLoopModes));
    ASSERT_TRUE(Loop().AddSource(second, kCommonRunLoopModes));
    first->Signal();
    second->Signal();
    RunOnce();
    EXPECT_EQ(secondRan, 0);
    EXPECT_TRUE(second->IsValid());
}

TEST_F(RunLoopTest, FdSourceServesReadinessAndMayRemoveItself)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string received;
    auto reader = plat::FdSource::Create(fds[0], plat::kFdReadable,
                                         [&](plat::FdSource& self, unsigned ready) {
        ASSERT_TRUE(ready & plat::kFdReadable);
        char buf[16];
        const ssize_t n = ::read(self.Fd(), buf, sizeof buf);
        received.append(buf, n > 0 ? static_cast<size_t>(n) : 0);
        if (received.size() >= 4) {
            self.Invalidate();
        }
    });
    mItems.push_back(reader);
    ASSERT_TRUE(Loop().AddFd(reader, kDefaultRunLoopMode));
    RunOnce();
    EXPECT_EQ(received, "");
    ASSERT_EQ(::write(fds[1], "ab", 2), 2);
    EXPECT_EQ(Loop().RunInMode(kDefaultRunLoopMode, 0, true), RunResult::HandledSource);
    EXPECT_EQ(received, "ab");
    ASSERT_EQ(::write(fds[1], "cd", 2), 2);
    RunOnce();
    EXPECT_EQ(received, "abcd");
    EXPECT_FALSE(Loop().ContainsFd(reader, kDefaultRunLoopMode));
    ASSERT_EQ(::write(fds[1], "ef", 2), 2);
    RunOnce();
    EXPECT_EQ(received, "abcd");

    int writable = 0;
    auto writer = plat::FdSource::Create(fds[1], plat::kFdWritable,
                                         [&](plat::FdSource& self, unsigned ready) {
        writable += (ready & plat::kFdWritable) ? 1 : 0;
        self.SetEvents(0);
    });
    mItems.push_back(writer);
    ASSERT_TRUE(Loop().AddFd(writer, kDefaultRunLoopMode));
    RunOnce();
    RunOnce();
    EXPECT_EQ(writable, 1);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(RunLoopTest, StopEndsTheInnermostRunOrTheNextOne)
{
    Loop().Stop();
    EXPECT_EQ(RunOnce(), RunResult::Stopped);
    EXPECT_EQ(RunOnce(), RunResult::TimedOut);

    RunResult inner = RunResult::TimedOut;
    AddTimer(0, 0, 0, [&] {
        Loop().Perform([&] { Loop().Stop(); }, kPrivateMode);
        inner = Loop().RunInMode(kPrivateMode, 1e6, false);
    });
    RunOnce();
    EXPECT_EQ(inner, RunResult::Stopped);
    EXPECT_EQ(RunOnce(), RunResult::TimedOut);
}

TEST_F(RunLoopTest, CallsAndTimersFromWorkersRunInOrderUntilStopped)
{
    std::vector<int> order;
    int timerFired = 0;
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) {
            Loop().Perform([&order, i] { order.push_back(i); });
        }
        auto timer = RunLoopTimer::Create(plat::NowNanos(), 0, 0,
                                          [&](RunLoopTimer&) { ++timerFired; });
        // Added from another thread, and a worker has a loop of its own.
        EXPECT_FALSE(RunLoop::Current().IsMain());
        EXPECT_FALSE(Loop().IsCurrent());
        EXPECT_TRUE(Loop().AddTimer(timer, kCommonRunLoopModes));
        EXPECT_FALSE(RunLoop::Current().AddTimer(timer, kCommonRunLoopModes));
        auto far = RunLoopTimer::Create(plat::NowNanos() + 1000 * kSecond, 0, 0, nullptr);
        EXPECT_TRUE(Loop().AddTimer(far, kCommonRunLoopModes));
        EXPECT_FALSE(RunLoop::Current().ContainsTimer(far, kCommonRunLoopModes));
        RunLoop::Current().RemoveTimer(far, kCommonRunLoopModes);   // not its loop: no effect
        EXPECT_TRUE(Loop().ContainsTimer(far, kCommonRunLoopModes));
        far->Invalidate();
        EXPECT_FALSE(Loop().ContainsTimer(far, kCommonRunLoopModes));
        // The pass that runs this call also fires the timer if it has not
        // fired yet: it is due.
        Loop().Perform([] { RunLoop::Main().Stop(); });
    });
    Loop().Run();
    worker.join();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[i], i);
    }
    EXPECT_EQ(timerFired, 1);
}

TEST_F(RunLoopTest, WorkerThreadRunsItsOwnLoop)
{
    std::atomic<bool> workerFired{false};
    bool mainFired = false;
    AddTimer(0, 0, 0, [&] { mainFired = true; });
    std::thread worker([&] {
        RunLoop& mine = RunLoop::Current();
        EXPECT_TRUE(mine.IsCurrent());
        auto timer = RunLoopTimer::Create(plat::NowNanos(), 0, 0,
                                          [&](RunLoopTimer&) { workerFired = true; });
        mine.AddTimer(timer, kCommonRunLoopModes);
        mine.RunInMode(kDefaultRunLoopMode, 0, false);
    });
    worker.join();
    EXPECT_TRUE(workerFired);
    EXPECT_FALSE(mainFired);
    RunOnce();
    EXPECT_TRUE(mainFired);
}

TEST(RunLoopRealClock, BlockedRunWakesForItsTimer)
{
    RunLoop& loop = RunLoop::Main();
    int fired = 0;
    auto timer = RunLoopTimer::Create(plat::NowNanos() + 2 * kMs, 0, 0, [&](RunLoopTimer&) {
        ++fired;
        RunLoop::Main().Stop();
    });
    ASSERT_TRUE(loop.AddTimer(timer, kCommonRunLoopModes));
    EXPECT_EQ(loop.RunInMode(kDefaultRunLoopMode, 60, false), RunResult::Stopped);
    EXPECT_EQ(fired, 1);
}

namespace {

// The loop's own thread wakes nothing: what a callout adds must reach the
// very next wait of the run it is in, or the run would sleep past it.
// At virtual time with nothing left to play on the clock, the main loop
// sleeps to its next due time as at real time instead of jumping there: over
// a stretch of real time the clock moves no further than real time went, a
// repeating timer fires no more often than real time allows, and a one-shot
// timer still fires at exactly its date. Real time is only compared with,
// never asserted on: a loaded machine makes the clock go slower, not faster.
TEST(RunLoopVirtualClock, PacedByRealTimeTheLoopSleepsAndMeetsItsDueTimes)
{
    plat::ScopedVirtualClock clock(plat::NowNanos());
    RunLoop& loop = RunLoop::Main();
    const int64_t start = plat::NowNanos();
    int64_t firedAt = 0;
    auto once = RunLoopTimer::Create(start + 3 * kMs, 0, 0, [&](RunLoopTimer&) { firedAt = plat::NowNanos(); });
    int ticks = 0;
    auto every = RunLoopTimer::Create(start + kMs, kMs, 0, [&](RunLoopTimer&) { ++ticks; });
    ASSERT_TRUE(loop.AddTimer(once, kDefaultRunLoopMode));
    ASSERT_TRUE(loop.AddTimer(every, kDefaultRunLoopMode));
    clock.Clock().GoOnAtRealPace();
    const int64_t realStart = plat::RealNowNanos();
    const auto stop = plat::RealTimeTicker::Start(loop, kDefaultRunLoopMode, 200 * kMs, [&] { loop.Stop(); });
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(loop.RunInMode(kDefaultRunLoopMode, 3600, false), RunResult::Stopped);
    const int64_t realSpent = plat::RealNowNanos() - realStart;
    const int64_t spent = plat::NowNanos() - start;
    once->Invalidate();
    every->Invalidate();
    EXPECT_EQ(firedAt, start + 3 * kMs);
    EXPECT_GT(ticks, 0);
    EXPECT_LE(spent, realSpent) << "the clock ran ahead of real time";
    EXPECT_LE(ticks, realSpent / kMs) << "the loop did not sleep between ticks";
}

TEST(RunLoopRealClock, DescriptorAddedByACalloutIsWaitedOnInTheSameRun)
{
    RunLoop& loop = RunLoop::Main();
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    plat::UniqueFd readEnd(pipeFds[0]);
    plat::UniqueFd writeEnd(pipeFds[1]);
    ASSERT_EQ(::write(writeEnd.Get(), "x", 1), 1);
    int served = 0;
    auto fd = plat::FdSource::Create(readEnd.Get(), plat::kFdReadable, [&](plat::FdSource& self, unsigned) {
        ++served;
        self.Invalidate();
    });
    auto timer = RunLoopTimer::Create(plat::NowNanos(), 0, 0, [&](RunLoopTimer&) {
        EXPECT_TRUE(RunLoop::Main().AddFd(fd, kPrivateMode));
    });
    ASSERT_TRUE(loop.AddTimer(timer, kPrivateMode));
    EXPECT_EQ(loop.RunInMode(kPrivateMode, 60, true), RunResult::HandledSource);
    EXPECT_EQ(served, 1);
}

} // namespace

// ---- descriptors over many passes ------------------------------------------
// A run whose descriptors stand from one wait to the next keeps its list of
// them between waits; these hold that list to the sources as they change.

namespace {

const char* const kPassMode = "passes";

int gWaitsSinceTick = 0;

// A loop told of readiness that never comes would wait again and again at
// one virtual time, its ticker never due: such a run is stopped.
void CountWait()
{
    if (++gWaitsSinceTick > 50) {
        RunLoop::Main().Stop();
    }
}

// Runs `mode` at virtual time, one pass per millisecond: `step(n)` runs
// early in pass n, before the pass looks at its descriptors, until it
// returns false.
void RunPasses(const std::string& mode, const std::function<bool(int)>& step)
{
    plat::ScopedVirtualClock clock(plat::NowNanos());
    RunLoop& loop = RunLoop::Main();
    int pass = 0;
    bool ended = false;
    auto ticker = RunLoopTimer::Create(plat::NowNanos(), kMs, 0, [&](RunLoopTimer&) {
        gWaitsSinceTick = 0;
        if (!step(pass++)) {
            ended = true;
            RunLoop::Main().Stop();
        }
    });
    ASSERT_TRUE(loop.AddTimer(ticker, mode));
    RunLoop::SetBeforeWaitHook(CountWait);
    EXPECT_EQ(loop.RunInMode(mode, 60, false), RunResult::Stopped);
    RunLoop::SetBeforeWaitHook(nullptr);
    ticker->Invalidate();
    EXPECT_TRUE(ended) << "the run spun at one virtual time";
}

struct Pipe {
    plat::UniqueFd read;
    plat::UniqueFd write;
    Pipe()
    {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
        read.Reset(fds[0]);
        write.Reset(fds[1]);
    }
    void Put(const char* bytes) const { EXPECT_EQ(::write(write.Get(), bytes, std::strlen(bytes)), static_cast<ssize_t>(std::strlen(bytes))); }
};

// What a source read each time it was called; "" for a call that found
// nothing to read.
std::shared_ptr<plat::FdSource> Reader(int fd, std::vector<std::string>& reads)
{
    return plat::FdSource::Create(fd, plat::kFdReadable, [&reads](plat::FdSource& self, unsigned) {
        char buffer[64];
        const ssize_t n = ::read(self.Fd(), buffer, sizeof buffer);
        reads.emplace_back(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    });
}

} // namespace

// A descriptor closed while waited on and its number given out again: the
// new source hears its own descriptor, never the old file's readiness, also
// when that file lives on in a duplicate and has bytes waiting.
TEST_F(RunLoopTest, ANumberGivenOutAgainReachesOnlyItsNewSource)
{
    struct Case {
        const char* name;
        bool invalidateOld;   // else removed from the mode
        bool oldFileLivesOn;
    };
    for (const Case& c : {Case{"invalidated", true, false}, Case{"removed", false, false},
                          Case{"invalidated, file kept", true, true}, Case{"removed, file kept", false, true}}) {
        SCOPED_TRACE(c.name);
        auto old = std::make_unique<Pipe>();
        std::vector<std::string> oldReads, newReads;
        auto oldSource = Reader(old->read.Get(), oldReads);
        mItems.push_back(oldSource);
        ASSERT_TRUE(Loop().AddFd(oldSource, kPassMode));
        const int number = old->read.Get();
        Pipe fresh;
        plat::UniqueFd kept;
        std::shared_ptr<plat::FdSource> newSource;
        RunPasses(kPassMode, [&](int pass) {
            if (pass == 3) {
                old->Put("a");   // read while the list has stood
            } else if (pass == 5) {
                if (c.invalidateOld) {
                    oldSource->Invalidate();
                } else {
                    Loop().RemoveFd(oldSource, kPassMode);
                }
                if (c.oldFileLivesOn) {
                    kept.Reset(::dup(number));
                    old->Put("stale");
                }
                // The fresh pipe's read end takes the old number.
                EXPECT_EQ(::dup2(fresh.read.Get(), number), number);
                fresh.read.Reset();
                old->read.Release();
                newSource = Reader(number, newReads);
                mItems.push_back(newSource);
                EXPECT_TRUE(Loop().AddFd(newSource, kPassMode));
            } else if (pass == 9) {
                fresh.Put("b");
            }
            return pass < 12;
        });
        EXPECT_EQ(oldReads, std::vector<std::string>{"a"});
        EXPECT_EQ(newReads, std::vector<std::string>{"b"});
        oldSource->Invalidate();
        newSource->Invalidate();
        ::close(number);
    }
}

// Writes to a non-blocking socket until it takes no more.
void Fill(int fd)
{
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
}

// Reads a non-blocking socket until it has nothing.
void Drain(int fd)
{
    char buffer[4096];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

// Two sources on one descriptor: each hears only what it asks for, and
// turning one off or back on leaves the other as it was. The socket is
// kept full, so that it is writable only when its peer has read.
TEST_F(RunLoopTest, TwoSourcesOnOneDescriptorEachHearWhatTheyAskFor)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair), 0);
    plat::UniqueFd mine(pair[0]);
    plat::UniqueFd peer(pair[1]);
    Fill(mine.Get());
    std::vector<std::string> log;   // "<pass> r|w"
    int pass = 0;
    auto reader = plat::FdSource::Create(mine.Get(), plat::kFdReadable, [&](plat::FdSource& self, unsigned ready) {
        EXPECT_EQ(ready, plat::kFdReadable);
        char byte;
        EXPECT_EQ(::read(self.Fd(), &byte, 1), 1);
        log.push_back(std::to_string(pass) + " r");
    });
    auto writer = plat::FdSource::Create(mine.Get(), plat::kFdWritable, [&](plat::FdSource& self, unsigned ready) {
        EXPECT_EQ(ready, plat::kFdWritable);
        log.push_back(std::to_string(pass) + " w");
        Fill(self.Fd());
    });
    mItems.push_back(reader);
    mItems.push_back(writer);
    ASSERT_TRUE(Loop().AddFd(reader, kPassMode));
    ASSERT_TRUE(Loop().AddFd(writer, kPassMode));
    RunPasses(kPassMode, [&](int n) {
        pass = n;
        switch (n) {
        case 3: EXPECT_EQ(::write(peer.Get(), "x", 1), 1); break;
        case 5: Drain(peer.Get()); break;
        case 7:
            EXPECT_EQ(::write(peer.Get(), "y", 1), 1);
            Drain(peer.Get());
            break;
        case 8: writer->SetEvents(0); break;
        case 9: Drain(peer.Get()); break;
        case 10: EXPECT_EQ(::write(peer.Get(), "z", 1), 1); break;
        case 11:
            reader->SetEvents(0);
            writer->SetEvents(plat::kFdWritable);
            break;
        case 13:
            EXPECT_EQ(::write(peer.Get(), "!", 1), 1);
            Drain(peer.Get());
            break;
        }
        return n < 15;
    });
    EXPECT_EQ(log, (std::vector<std::string>{"3 r", "5 w", "7 r", "7 w", "10 r", "11 w", "13 w"}));
}

// A run inside a callout watches its own mode's descriptors only; what it
// adds to the outer mode meanwhile, and what it takes away, the outer run
// sees once it goes on.
TEST_F(RunLoopTest, NestedRunsOverManyPassesEachWatchTheirOwnDescriptors)
{
    Pipe outer, inner, added;
    std::vector<std::string> log;
    std::shared_ptr<plat::FdSource> addedSource;
    auto innerSource = plat::FdSource::Create(inner.read.Get(), plat::kFdReadable, [&](plat::FdSource& self, unsigned) {
        char buffer[8];
        EXPECT_EQ(::read(self.Fd(), buffer, sizeof buffer), 1);
        log.push_back("inner");
        // Into the outer mode while the outer run waits in its callout.
        addedSource = plat::FdSource::Create(added.read.Get(), plat::kFdReadable, [&log](plat::FdSource& s, unsigned) {
            char byte[8];
            EXPECT_EQ(::read(s.Fd(), byte, sizeof byte), 1);
            log.push_back("added");
        });
        mItems.push_back(addedSource);
        EXPECT_TRUE(Loop().AddFd(addedSource, kPassMode));
    });
    mItems.push_back(innerSource);
    ASSERT_TRUE(Loop().AddFd(innerSource, kPrivateMode));
    bool nested = false;
    auto outerSource = plat::FdSource::Create(outer.read.Get(), plat::kFdReadable, [&](plat::FdSource& self, unsigned) {
        log.push_back("outer");
        if (!nested) {
            nested = true;
            // The outer pipe stays readable throughout the nested run.
            RunPasses(kPrivateMode, [&](int n) {
                if (n == 3) {
                    inner.Put("i");
                    added.Put("a");
                }
                return n < 6;
            });
            log.push_back("nested done");
        }
        char buffer[8];
        EXPECT_EQ(::read(self.Fd(), buffer, sizeof buffer), 1);
    });
    mItems.push_back(outerSource);
    ASSERT_TRUE(Loop().AddFd(outerSource, kPassMode));
    RunPasses(kPassMode, [&](int n) {
        if (n == 3 || n == 8) {
            outer.Put("o");
        }
        return n < 10;
    });
    EXPECT_EQ(log, (std::vector<std::string>{"outer", "inner", "nested done", "added", "outer"}));
}

// A regular file is always ready: its source is called on every pass,
// also once the list has stood.
TEST_F(RunLoopTest, ARegularFileIsReadyOnEveryPass)
{
    plat::ScopedVirtualClock clock(plat::NowNanos());
    char path[] = "/tmp/orvel-runloop-XXXXXX";
    plat::UniqueFd file(::mkstemp(path));
    ASSERT_TRUE(file);
    ::unlink(path);
    int calls = 0;
    auto source = plat::FdSource::Create(file.Get(), plat::kFdReadable, [&](plat::FdSource&, unsigned ready) {
        EXPECT_EQ(ready, plat::kFdReadable);
        if (++calls == 4) {
            RunLoop::Main().Stop();
        }
    });
    // Ends the run should the file go unheard.
    auto guard = RunLoopTimer::Create(plat::NowNanos() + kSecond, 0, 0, [&](RunLoopTimer&) { RunLoop::Main().Stop(); });
    mItems.push_back(source);
    mItems.push_back(guard);
    ASSERT_TRUE(Loop().AddFd(source, kPassMode));
    ASSERT_TRUE(Loop().AddTimer(guard, kPassMode));
    EXPECT_EQ(Loop().RunInMode(kPassMode, 60, false), RunResult::Stopped);
    EXPECT_EQ(calls, 4);
}
