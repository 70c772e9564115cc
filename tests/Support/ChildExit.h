#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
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

// How a child a test waited for ended, and when.
struct SChildEnd {
    bool started = false;
    // Its exit code; -1 when it did not exit by itself.
    int code = -1;
    // The signal that ended it (one it was killed with after the bound too).
    int signal = 0;
    // Its own time passed the bound: killed as hung.
    bool hung = false;
    std::chrono::milliseconds elapsed{0};
    // Of that, how long it waited for a processor.
    std::chrono::milliseconds queued{0};

    std::string Said() const
    {
        char text[160];
        const double seconds = static_cast<double>(elapsed.count()) / 1000;
        const double waiting = static_cast<double>(queued.count()) / 1000;
        if (!started) {
            return "it could not be started";
        }
        if (hung) {
            std::snprintf(text, sizeof text, "hung: killed after %.1f s, %.1f s of it waiting for a processor",
                          seconds, waiting);
        } else if (code >= 0) {
            std::snprintf(text, sizeof text, "it exited %d after %.1f s, %.1f s of it waiting for a processor",
                          code, seconds, waiting);
        } else if (signal == 0) {
            return "it was not there to wait for";
        } else {
            std::snprintf(text, sizeof text, "it ended by signal %d (%s) after %.1f s, %.1f s of it waiting for a processor",
                          signal, ::strsignal(signal), seconds, waiting);
        }
        return text;
    }
};

// Waits until `until_I` holds (checked every 10 ms; none: never) or the
// child ends, so long as its own time from `started_I` (the steady clock,
// read before it started) stays under `bound_I`: what it spent running or
// waiting of its own accord, not what a busy machine kept it waiting for a
// processor (a sanitized program, quick alone, can wait there many times its
// work). A hang, in a wait or a loop, passes the bound however busy the
// machine is. True when `until_I` held; the child is not reaped.
inline bool WaitWhileOwnTime(pid_t pid_I, std::chrono::steady_clock::time_point started_I,
                             std::chrono::milliseconds bound_I, const std::function<bool()>& until_I,
                             SChildEnd* end_O)
{
    using namespace std::chrono;
    constexpr milliseconds kPoll{10};
    // The scheduler counts a wait in the run queue only once the wait ends:
    // the time between two looks is the child's own unless it was runnable
    // all along (its running time is counted apart).
    nanoseconds waited{0};
    auto last = started_I;
    for (;;) {
        if (until_I && until_I()) {
            return true;
        }
        siginfo_t info{};
        const bool ended = ::waitid(P_PID, static_cast<id_t>(pid_I), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                           info.si_pid == pid_I;
        long long running = 0;
        std::ifstream("/proc/" + std::to_string(pid_I) + "/schedstat") >> running;
        std::string stat;
        std::getline(std::ifstream("/proc/" + std::to_string(pid_I) + "/stat"), stat);
        const size_t name = stat.rfind(')');
        const char state = name != std::string::npos && name + 2 < stat.size() ? stat[name + 2] : '?';
        const auto now = steady_clock::now();
        if (state != 'R') {
            waited += now - last;
        }
        last = now;
        end_O->elapsed = duration_cast<milliseconds>(now - started_I);
        const auto own = duration_cast<milliseconds>(waited + nanoseconds(running));
        end_O->queued = std::max(end_O->elapsed - own, milliseconds{0});
        if (ended) {
            return false;
        }
        if (own >= bound_I) {
            end_O->hung = true;
            return false;
        }
        std::this_thread::sleep_for(kPoll);
    }
}

// Waits for a child to end, as WaitWhileOwnTime bounds it; one hung is
// killed. Reaped, whichever way it ended.
inline SChildEnd WaitForExitOwnTime(pid_t pid_I, std::chrono::steady_clock::time_point started_I,
                                    std::chrono::milliseconds bound_I)
{
    SChildEnd end;
    end.started = pid_I > 0;
    if (!end.started) {
        return end;
    }
    WaitWhileOwnTime(pid_I, started_I, bound_I, {}, &end);
    if (end.hung) {
        ::kill(pid_I, SIGKILL);
    }
    int status = 0;
    if (::waitpid(pid_I, &status, 0) == pid_I) {
        end.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return end;
}

} // namespace orveltest
