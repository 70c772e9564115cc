/*
 * Builds a repeating monotonic timerfd, puts it with the tick in a shared holder owned by an
 * FdSource callout, and registers that source with the run loop; the ticker keeps only the source
 * and invalidates it when destroyed. Start returns null for a non-positive interval, an empty
 * callback, or a failure to create, arm or register the timer.
 */
#include "Platform/RealTimeTicker.h"

#include "Platform/Clock.h"
#include "Platform/RunLoop.h"
#include "Platform/UniqueFd.h"

#include <cerrno>
#include <sys/timerfd.h>
#include <unistd.h>

namespace plat {

std::unique_ptr<RealTimeTicker> RealTimeTicker::Start(RunLoop& loop, const std::string& mode, int64_t intervalNanos,
                                                      std::function<void()> tick)
{
    if (intervalNanos <= 0 || !tick) {
        return nullptr;
    }
    UniqueFd fd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!fd) {
        return nullptr;
    }
    // Splits nanoseconds for itimerspec: 2,500,000,000 gives 2 s and 500,000,000 ns, used as both
    // first expiry and period.
    const timespec every{static_cast<time_t>(intervalNanos / kNanosPerSecond),
                         static_cast<long>(intervalNanos % kNanosPerSecond)};
    const itimerspec spec{every, every};
    if (::timerfd_settime(fd.Get(), 0, &spec, nullptr) != 0) {
        return nullptr;
    }
    // The source's callout owns the timer, so that both stay while a tick
    // runs, even one that drops the ticker.
    struct Timer {
        UniqueFd fd;
        std::function<void()> tick;
    };
    auto timer = std::make_shared<Timer>(Timer{std::move(fd), std::move(tick)});
    const int number = timer->fd.Get();
    auto source = FdSource::Create(number, kFdReadable, [timer](FdSource&, unsigned) {
        uint64_t expirations = 0;
        ssize_t n = -1;
        do {
            n = ::read(timer->fd.Get(), &expirations, sizeof expirations);
        } while (n < 0 && errno == EINTR);
        // The read, retried past EINTR, returns the expiration count; any count gives one tick,
        // and a failed read on the nonblocking timer gives none.
        if (n == static_cast<ssize_t>(sizeof expirations)) {
            timer->tick();
        }
    });
    if (!loop.AddFd(source, mode)) {
        return nullptr;
    }
    return std::make_unique<RealTimeTicker>(Token{}, std::move(source));
}

RealTimeTicker::~RealTimeTicker()
{
    if (mSource) {
        mSource->Invalidate();
    }
}

} // namespace plat
