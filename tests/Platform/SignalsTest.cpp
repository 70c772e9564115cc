#include "Platform/Clock.h"
#include "Platform/RunLoop.h"
#include "Platform/Signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A watched signal reaches its callout on the main loop and nowhere else,
// and threads made after the hold never take it. (Threads of earlier tests
// in this process may still take it into the handler, which only wakes the
// loop.)
TEST(SignalWatch, AWatchedSignalReachesItsCalloutOnlyInTheMainLoop)
{
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, nullptr, &before);
    plat::HoldSignals({SIGUSR2});
    std::vector<int> seen;
    {
        auto watch = plat::SignalWatch::Install({SIGUSR2}, [&seen](int signal) { seen.push_back(signal); });
        ASSERT_NE(watch, nullptr);
        EXPECT_EQ(plat::SignalWatch::Install({SIGUSR1}, [](int) {}), nullptr) << "one watch per process";

        bool heldInThread = false;
        std::thread([&heldInThread] {
            sigset_t mask;
            pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            heldInThread = sigismember(&mask, SIGUSR2) == 1;
            ::kill(::getpid(), SIGUSR2);
        }).join();
        EXPECT_TRUE(heldInThread);
        EXPECT_TRUE(seen.empty());

        for (int pass = 0; pass < 100 && seen.empty(); ++pass) {
            plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0.01, false);
        }
        EXPECT_EQ(seen, std::vector<int>{SIGUSR2});

        ::kill(::getpid(), SIGUSR2);
        EXPECT_EQ(seen.size(), 1u) << "the callout ran outside the loop";
        for (int pass = 0; pass < 100 && seen.size() < 2; ++pass) {
            plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0.01, false);
        }
        EXPECT_EQ(seen, (std::vector<int>{SIGUSR2, SIGUSR2}));

        // A run that has waited before waits again on the list it kept;
        // those later waits let the signal in all the same.
        int ticks = 0;
        auto ticker = plat::RunLoopTimer::Create(plat::NowNanos(), 1'000'000, 0, [&](plat::RunLoopTimer&) {
            if (++ticks == 3) {
                ::kill(::getpid(), SIGUSR2);
                EXPECT_EQ(seen.size(), 2u) << "the callout ran outside the loop's wait";
            }
            if (seen.size() == 3 || ticks > 2000) {
                plat::RunLoop::Main().Stop();
            }
        });
        ASSERT_TRUE(plat::RunLoop::Main().AddTimer(ticker, plat::kDefaultRunLoopMode));
        plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 60, false);
        ticker->Invalidate();
        EXPECT_EQ(seen, (std::vector<int>{SIGUSR2, SIGUSR2, SIGUSR2}));
    }
    // The handler stays, doing nothing: a signal after the watch is dropped.
    ::kill(::getpid(), SIGUSR2);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0.01, false);
    EXPECT_EQ(seen.size(), 3u);
    std::signal(SIGUSR2, SIG_DFL);
}

} // namespace
