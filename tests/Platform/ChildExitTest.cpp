#include "tests/Support/ChildExit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

// A child that, once told through the pipe, spends `work_I` of its own
// processor time and exits 7, as a program least worth running on its
// processor: there `hog` keeps it waiting.
pid_t ChildExitWorker(int cpu_I, std::chrono::nanoseconds work_I, int go_I)
{
    const pid_t pid = ::fork();
    if (pid != 0) {
        return pid;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu_I, &one);
    char byte = 0;
    if (::sched_setaffinity(0, sizeof one, &one) != 0 || ::setpriority(PRIO_PROCESS, 0, 19) != 0 ||
        ::read(go_I, &byte, 1) != 1) {
        ::_exit(2);
    }
    timespec spent{};
    do {
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent);
    } while (std::chrono::seconds(spent.tv_sec) + std::chrono::nanoseconds(spent.tv_nsec) < work_I);
    ::_exit(7);
}

} // namespace

// A child a busy machine keeps waiting for a processor well past the bound
// is waited for: the bound is on its own time, what a hang spends.
TEST(ChildExit, AChildKeptWaitingForAProcessorIsWaitedForPastTheBound)
{
    cpu_set_t allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int cpu = 0;
    while (!CPU_ISSET(cpu, &allowed)) {
        ++cpu;
    }
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    constexpr std::chrono::milliseconds kBound{100};
    const pid_t child = ChildExitWorker(cpu, std::chrono::milliseconds(3), go[0]);
    ASSERT_GT(child, 0);
    std::atomic<bool> spinning{false};
    std::atomic<bool> stop{false};
    std::thread hog([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
        spinning = true;
        while (!stop) {
        }
    });
    while (!spinning) {
        std::this_thread::yield();
    }
    // Its time from here: up to here it waited on this process.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    const orveltest::SChildEnd end = orveltest::WaitForExitOwnTime(child, started, kBound);
    stop = true;
    hog.join();
    ::close(go[0]);
    ::close(go[1]);
    EXPECT_EQ(end.code, 7) << end.Said();
    EXPECT_FALSE(end.hung) << end.Said();
    // The moment held: its wait outlasted the bound.
    EXPECT_GT(end.elapsed, kBound) << end.Said();
}

// A child that waits forever, or loops forever, is killed at the bound and
// said hung; one that ends by a signal is said to, naming it.
TEST(ChildExit, AHangIsKilledAtTheBoundAndASignalIsNamed)
{
    constexpr std::chrono::milliseconds kBound{200};
    for (const bool loops : {false, true}) {
        SCOPED_TRACE(loops ? "a loop" : "a wait");
        const auto started = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        if (child == 0) {
            for (volatile bool forever = true; forever;) {
                if (!loops) {
                    ::pause();
                }
            }
            ::_exit(0);
        }
        ASSERT_GT(child, 0);
        const orveltest::SChildEnd end = orveltest::WaitForExitOwnTime(child, started, kBound);
        EXPECT_TRUE(end.hung) << end.Said();
        EXPECT_EQ(end.code, -1);
        EXPECT_EQ(end.signal, SIGKILL);
        EXPECT_NE(end.Said().find("hung"), std::string::npos) << end.Said();
    }
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGABRT, SIG_DFL);
        ::raise(SIGABRT);
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    const orveltest::SChildEnd end = orveltest::WaitForExitOwnTime(child, started, std::chrono::seconds(60));
    EXPECT_FALSE(end.hung);
    EXPECT_EQ(end.signal, SIGABRT);
    EXPECT_NE(end.Said().find("signal " + std::to_string(SIGABRT)), std::string::npos) << end.Said();
}
