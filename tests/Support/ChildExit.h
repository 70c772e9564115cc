#pragma once

#include <chrono>
#include <csignal>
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

} // namespace orveltest
