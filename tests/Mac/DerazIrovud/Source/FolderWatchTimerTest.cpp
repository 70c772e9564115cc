#include "Mac/DerazIrovud/Source/FolderWatchTimer.h"

#include "Platform/Clock.h"
#include "Platform/RealTimeTicker.h"
#include "Platform/RunLoop.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

constexpr int64_t kInterval = 2 * plat::kNanosPerSecond;

void RunOnce()
{
    plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
}

// Makes real-time timers after `refusals` refused starts (null, errno as a
// process out of descriptors has it). What it makes ticks after an hour
// only: every look within the test comes from the platform clock's timer.
struct StandInStart {
    int refusals = 0;
    int tries = 0;

    CFolderWatchTimer::StartRealTime Start()
    {
        return [this](plat::RunLoop& loop, const std::string& mode, int64_t, std::function<void()> tick) {
            ++tries;
            if (refusals > 0) {
                --refusals;
                errno = EMFILE;
                return std::unique_ptr<plat::RealTimeTicker>();
            }
            return plat::RealTimeTicker::Start(loop, mode, 3600 * plat::kNanosPerSecond, std::move(tick));
        };
    }
};

} // namespace

// Short of descriptors, the watch of the runtime folder does not go quiet:
// one line says it has no real-time timer, the looks go on every interval of
// the platform clock, and a real-time timer is tried for at each look and
// kept once made (the clock's timer then ends). With a timer at once,
// nothing is said and the clock's timer never looks.
TEST(FolderWatchTimer, ShortOfATimerItSaysSoAndLooksOnItsClockUntilItGetsOne)
{
    plat::ScopedManualClock clock;
    orveltest::DiagCapture diag;
    StandInStart start{2};
    int looks = 0;
    {
        const CFolderWatchTimer timer(plat::RunLoop::Main(), kInterval, [&] { ++looks; }, start.Start());
        EXPECT_FALSE(timer.InRealTime());
        EXPECT_EQ(diag.SyslogMessages(),
                  std::vector<std::string>{"no real-time timer for the watch of the runtime folder (Too many open "
                                           "files); it is looked at every 2 s of the driver's clock instead, trying "
                                           "for the timer again at each look"});
        clock.Advance(kInterval - 1);
        RunOnce();
        EXPECT_EQ(looks, 0);
        clock.Advance(1);
        RunOnce();
        EXPECT_EQ(looks, 1);
        EXPECT_EQ(start.tries, 2);
        EXPECT_FALSE(timer.InRealTime());
        clock.Advance(kInterval);
        RunOnce();
        EXPECT_EQ(looks, 2);
        EXPECT_EQ(start.tries, 3);
        EXPECT_TRUE(timer.InRealTime());
        clock.Advance(10 * kInterval);
        RunOnce();
        EXPECT_EQ(looks, 2);
        EXPECT_EQ(start.tries, 3);
        EXPECT_EQ(diag.SyslogMessages().size(), 1u);
    }

    diag.Clear();
    StandInStart made;
    {
        const CFolderWatchTimer timer(plat::RunLoop::Main(), kInterval, [&] { ++looks; }, made.Start());
        EXPECT_TRUE(timer.InRealTime());
        clock.Advance(10 * kInterval);
        RunOnce();
    }
    EXPECT_EQ(looks, 2);
    EXPECT_EQ(made.tries, 1);
    EXPECT_EQ(diag.SyslogMessages(), std::vector<std::string>{});

    // Gone, it looks no more.
    clock.Advance(10 * kInterval);
    RunOnce();
    EXPECT_EQ(looks, 2);
}
