#pragma once

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>

namespace orveltest {

// Waits at most `bound_I` for a child to end and answers its exit code, -1
// for one that did not exit by itself. One still running then is killed
// (with its process group when `group_I`) and reaped; `ended_O`, when given,
// says whether it ended in time.
inline int WaitForExit(pid_t pid_I, std::chrono::milliseconds bound_I, bool group_I = false,
                       bool* ended_O = nullptr)
{
    constexpr std::chrono::milliseconds kPoll{10};
    int status = 0;
    for (auto waited = std::chrono::milliseconds{0}; pid_I > 0 && waited < bound_I; waited += kPoll) {
        const pid_t done = ::waitpid(pid_I, &status, WNOHANG);
        if (done == pid_I || done < 0) {
            if (ended_O) {
                *ended_O = true;
            }
            return done == pid_I && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(kPoll);
    }
    if (pid_I > 0) {
        ::kill(group_I ? -pid_I : pid_I, SIGKILL);
        ::waitpid(pid_I, &status, 0);
    }
    if (ended_O) {
        *ended_O = false;
    }
    return -1;
}

// Like WaitForExit for a child started at `started_I`, also answering in
// `slept_O` how long its main thread spent neither running nor waiting for
// a processor: its own waits. A busy machine lengthens the elapsed time,
// not that.
inline int WaitForExitCountingSleep(pid_t pid_I, std::chrono::steady_clock::time_point started_I,
                                    std::chrono::milliseconds bound_I, std::chrono::nanoseconds* slept_O)
{
    constexpr std::chrono::milliseconds kPoll{10};
    *slept_O = std::chrono::nanoseconds::max();
    for (auto waited = std::chrono::milliseconds{0}; pid_I > 0 && waited < bound_I; waited += kPoll) {
        siginfo_t info{};
        // Not reaped yet, so that its counts can still be read.
        if (::waitid(P_PID, static_cast<id_t>(pid_I), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_I) {
            const auto elapsed = std::chrono::steady_clock::now() - started_I;
            std::ifstream stat("/proc/" + std::to_string(pid_I) + "/schedstat");
            long long running = 0;
            long long queued = 0;
            if (stat >> running >> queued) {
                *slept_O = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed) -
                           std::chrono::nanoseconds(running + queued);
            }
            break;
        }
        std::this_thread::sleep_for(kPoll);
    }
    return WaitForExit(pid_I, kPoll);
}

} // namespace orveltest
