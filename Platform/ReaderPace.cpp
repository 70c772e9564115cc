/*
 * Pacing applies only under a manual clock before any stop signal, and ReaderRoom's wait rides an
 * eventfd counter that Made raises and Await drains.
 */
#include "Platform/ReaderPace.h"

#include "Platform/Clock.h"
#include "Platform/Signals.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace plat {

bool PacedToReaders()
{
    return CurrentClock().IsManual() && !StopSignalCame();
}

ReaderRoom::ReaderRoom() : mFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void ReaderRoom::Made()
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(mFd.Get(), &one, sizeof one);
}

bool ReaderRoom::Await(int64_t realNanos)
{
    if (!mFd) {
        // No descriptor to wait on: a short nap, and the waiter looks again.
        RealSleepNanos(realNanos < 0 ? 1'000'000 : std::min<int64_t>(realNanos, 1'000'000));
        return !StopSignalCame();
    }
    // Rounds up to whole milliseconds, so 1 ns waits 1 ms and 1,500,000 ns waits 2 ms; a negative
    // limit polls with no timeout.
    const int timeoutMs =
        realNanos < 0 ? -1 : static_cast<int>(std::min<int64_t>((realNanos + 999'999) / 1'000'000, INT_MAX));
    pollfd room{mFd.Get(), POLLIN, 0};
    if (PollUnlessStopped(room, timeoutMs) > 0) {
        uint64_t count = 0;
        // Reading empties the counter, so several Made calls before a wait wake it once.
        [[maybe_unused]] const ssize_t taken = ::read(mFd.Get(), &count, sizeof count);
    }
    return !StopSignalCame();
}

} // namespace plat
