#pragma once

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>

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

// Like WaitForExit, also answering in `slept_O` how long the child's main
// thread spent neither running nor waiting for a processor (its own waits)
// from `started_I` (the real-time clock, read before the child started) to
// its last write to the file `written_I`: up to that write, not to when this
// process sees it end, which a busy machine delays.
inline int WaitForExitCountingSleep(pid_t pid_I, const timespec& started_I, const std::string& written_I,
                                    std::chrono::milliseconds bound_I, std::chrono::nanoseconds* slept_O)
{
    constexpr std::chrono::milliseconds kPoll{10};
    *slept_O = std::chrono::nanoseconds::max();
    auto nanos = [](const timespec& at_I) {
        return std::chrono::seconds(at_I.tv_sec) + std::chrono::nanoseconds(at_I.tv_nsec);
    };
    for (auto waited = std::chrono::milliseconds{0}; pid_I > 0 && waited < bound_I; waited += kPoll) {
        siginfo_t info{};
        // Not reaped yet, so that its counts can still be read.
        if (::waitid(P_PID, static_cast<id_t>(pid_I), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_I) {
            std::ifstream counts("/proc/" + std::to_string(pid_I) + "/schedstat");
            long long running = 0;
            long long queued = 0;
            struct stat written {};
            if (counts >> running >> queued && ::stat(written_I.c_str(), &written) == 0) {
                *slept_O = nanos(written.st_mtim) - nanos(started_I) - std::chrono::nanoseconds(running + queued);
            }
            break;
        }
        std::this_thread::sleep_for(kPoll);
    }
    return WaitForExit(pid_I, kPoll);
}

} // namespace orveltest
