#pragma once

#include <functional>
#include <memory>
#include <poll.h>
#include <vector>

namespace plat {

class FdSource;

// Blocks the signals in the calling thread, and so in every thread it makes
// afterwards. Called first thing in main, before any thread exists, so that
// a watch's signals reach the main loop's wait and no other thread: a signal
// that lands on a thread being made or ending is lost under some runtimes.
void HoldSignals(const std::vector<int>& signals);

// Turns process signals into work on the main run loop: the handler only
// writes the signal number to a pipe, and the loop calls the callout with it.
// The signals are held blocked on the main thread and let in only while its
// loop waits, so a signal that comes while the program starts or is busy
// waits for the loop instead of being lost. One watch per process, made on
// the main thread; the handlers stay installed after it goes (they then drop
// the signal, but a stop signal still counts for StopSignalCame).
class SignalWatch {
public:
    using Callout = std::function<void(int signal)>;

    // Installs one handler for the signals, in the order given, with all of
    // them blocked while it runs and no flags. `stops`, some of `signals`,
    // end the program: see StopSignalCame. Null when the pipe or a handler
    // cannot be made, or when a watch already exists.
    static std::unique_ptr<SignalWatch> Install(const std::vector<int>& signals, Callout callout,
                                                const std::vector<int>& stops = {});
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

private:
    SignalWatch() = default;
    void Drain();

    int mReadFd = -1;
    Callout mCallout;
    std::shared_ptr<FdSource> mSource;
};

// Whether a stop signal of a watch has come to the process; it stays so,
// also once the watch is gone (the program is on its way out). Any thread.
bool StopSignalCame();

// A wait outside the main loop that a stop must end (a log whose reader
// does not read, on whatever thread posts): ::poll of one descriptor that
// also ends, answering 0, once a stop signal has come, before or during the
// wait. The watched signals are let in for the wait: every thread holds
// them, and the main loop may be the one kept from its wait by this one.
int PollUnlessStopped(pollfd& fd, int timeoutMs);

// A write to a pipe whose reader has gone, or past the file-size limit,
// ends the process at once by default (SIGPIPE, SIGXFSZ), whatever it holds.
// After this call such a write fails with EPIPE or EFBIG instead and the
// writer deals with it. The handler does nothing, rather than the signals
// being ignored, so that programs started later get the defaults back.
void TurnWriteSignalsIntoErrors();

} // namespace plat
