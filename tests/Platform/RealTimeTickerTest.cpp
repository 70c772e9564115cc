#include "Platform/RealTimeTicker.h"

#include "Platform/Clock.h"
#include "Platform/RunLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// The ticker keeps real time whatever the platform clock: at virtual time a
// loop with nothing else to do waits for its ticks in real time and the
// clock stays where it was (a timer of that clock would move it on at each
// wait). Dropped in its own tick, it ticks no more.
TEST(RealTimeTicker, TicksInRealTimeAndLeavesAVirtualClockStanding)
{
    plat::ScopedVirtualClock clock(plat::NowNanos());
    const int64_t start = plat::NowNanos();
    plat::RunLoop& loop = plat::RunLoop::Main();
    int ticks = 0;
    std::unique_ptr<plat::RealTimeTicker> ticker =
        plat::RealTimeTicker::Start(loop, plat::kDefaultRunLoopMode, 10'000'000, [&] {
            if (++ticks == 3) {
                ticker.reset();
                loop.Stop();
            }
        });
    ASSERT_NE(ticker, nullptr);
    // Ends the run should no tick come; a hang guard only.
    std::mutex lock;
    std::condition_variable done;
    bool ended = false;
    std::thread guard([&] {
        std::unique_lock<std::mutex> hold(lock);
        if (!done.wait_for(hold, std::chrono::seconds(30), [&] { return ended; })) {
            loop.Stop();
        }
    });
    loop.RunInMode(plat::kDefaultRunLoopMode, 3600, false);
    {
        std::lock_guard<std::mutex> hold(lock);
        ended = true;
    }
    done.notify_all();
    guard.join();
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(ticker, nullptr);
    EXPECT_EQ(plat::NowNanos(), start) << "the virtual clock moved";

    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    loop.RunInMode(plat::kDefaultRunLoopMode, 0, false);
    EXPECT_EQ(ticks, 3);
}

} // namespace
