#include "Platform/RunLoop.h"
#include "Platform/Signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <pthread.h>
#include <thread>
#include <vector>

namespace {

bool Pending(int signal_I)
{
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, signal_I) == 1;
}

// A watched signal that comes while the main thread is busy waits for the
// loop's next wait instead of landing on whatever thread the kernel picks,
// and threads made after the hold never take it.
TEST(SignalWatch, AWatchedSignalWaitsForTheMainLoopAndReachesItsCallout)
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
        EXPECT_TRUE(Pending(SIGUSR2));
        EXPECT_TRUE(seen.empty());

        plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0.05, false);
        EXPECT_FALSE(Pending(SIGUSR2));
        EXPECT_EQ(seen, std::vector<int>{SIGUSR2});

        // Away from the loop's wait the signal is held again.
        ::kill(::getpid(), SIGUSR2);
        EXPECT_TRUE(Pending(SIGUSR2));
        plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0.05, false);
        EXPECT_EQ(seen, (std::vector<int>{SIGUSR2, SIGUSR2}));
    }
    // The handler stays, doing nothing: a signal after the watch is dropped.
    ::kill(::getpid(), SIGUSR2);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    EXPECT_FALSE(Pending(SIGUSR2));
    EXPECT_EQ(seen.size(), 2u);
    std::signal(SIGUSR2, SIG_DFL);
}

} // namespace
