/*
 * Turns signals into work on the main loop: the handler writes each signal's number to a
 * non-blocking pipe whose read end the loop watches, and Drain passes each byte to the callout
 * there. The first stop signal also sets a lasting flag and makes an eventfd readable, so
 * PollUnlessStopped then answers 0 at once. The shared state is atomics, which the handler reads
 * without locks.
 */
#include "Platform/Signals.h"

#include "Platform/RunLoop.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace plat {

namespace {

// Write end of the pipe; -1 while no watch exists, which makes the handler write nothing and lets
// Install make a new watch.
std::atomic<int> sWriteFd{-1};

// Signals as bits, so that a handler and any waiting thread read them
// without a lock.
std::atomic<uint64_t> sWatched{0};
std::atomic<uint64_t> sStops{0};
std::atomic<bool> sStopped{false};
// Readable once a stop signal has come, and for good: nobody reads it, so
// every later wait that polls it ends at once. Made with the first watch,
// kept for the process.
std::atomic<int> sStopFd{-1};

// Signals outside 1..63 are dropped; {2, 15} gives bit 2 and bit 15, 0x8004.
uint64_t BitsOf(const std::vector<int>& signals)
{
    uint64_t bits = 0;
    for (int signal : signals) {
        if (signal > 0 && signal < 64) {
            bits |= uint64_t{1} << signal;
        }
    }
    return bits;
}

extern "C" void WakeLoopOnSignal(int signal)
{
    const int saved = errno;
    // The exchange lets only the first stop signal write to the eventfd; nothing reads its
    // counter, so it stays readable.
    if (signal > 0 && signal < 64 && (sStops.load(std::memory_order_relaxed) >> signal & 1) != 0 &&
        !sStopped.exchange(true)) {
        const int stopFd = sStopFd.load(std::memory_order_relaxed);
        const uint64_t one = 1;
        if (stopFd >= 0) {
            [[maybe_unused]] const ssize_t written = write(stopFd, &one, sizeof one);
        }
    }
    const int fd = sWriteFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signal);
        // A full pipe already holds a wake-up; dropping this one is fine.
        [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
    }
    errno = saved;
}

extern "C" void LetTheWriteFail(int) {}

sigset_t SetOf(const std::vector<int>& signals)
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : signals) {
        sigaddset(&set, signal);
    }
    return set;
}

} // namespace

void HoldSignals(const std::vector<int>& signals)
{
    const sigset_t set = SetOf(signals);
    (void)pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void TurnWriteSignalsIntoErrors()
{
    struct sigaction action = {};
    action.sa_handler = &LetTheWriteFail;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGPIPE, SIGXFSZ}) {
        (void)sigaction(signal, &action, nullptr);
    }
}

bool StopSignalCame()
{
    return sStopped.load();
}

int PollUnlessStopped(pollfd& fd, int timeoutMs)
{
    if (sStopped.load()) {
        return 0;
    }
    pollfd both[2] = {fd, {sStopFd.load(), POLLIN, 0}};
    both[0].revents = 0;
    const uint64_t watched = sWatched.load();
    int n = 0;
    if (watched == 0) {
        n = ::poll(both, 2, timeoutMs);
    } else {
        sigset_t letIn;
        (void)pthread_sigmask(SIG_BLOCK, nullptr, &letIn);
        for (int signal = 1; signal < 64; ++signal) {
            if ((watched >> signal & 1) != 0) {
                (void)sigdelset(&letIn, signal);
            }
        }
        // For example 1500 ms becomes 1 s and 500000000 ns; a negative timeout passes no limit, so
        // the wait has no end of its own.
        timespec limit{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1'000'000};
        n = ::ppoll(both, 2, timeoutMs < 0 ? nullptr : &limit, &letIn);
    }
    if (sStopped.load()) {
        return 0;
    }
    fd.revents = both[0].revents;
    return n < 0 ? n : (fd.revents != 0 ? 1 : 0);
}

std::unique_ptr<SignalWatch> SignalWatch::Install(const std::vector<int>& signals, Callout callout,
                                                  const std::vector<int>& stops)
{
    if (sWriteFd.load() >= 0) {
        return nullptr;
    }
    if (sStopFd.load() < 0) {
        sStopFd.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return nullptr;
    }
    std::unique_ptr<SignalWatch> watch(new SignalWatch());
    watch->mReadFd = fds[0];
    watch->mCallout = std::move(callout);
    sWriteFd.store(fds[1]);
    sWatched.store(BitsOf(signals));
    sStops.store(BitsOf(stops) & BitsOf(signals));

    struct sigaction action = {};
    action.sa_handler = &WakeLoopOnSignal;
    // Blocking every watched signal while a handler runs keeps one handler from interrupting
    // another.
    action.sa_mask = SetOf(signals);
    action.sa_flags = 0;
    for (int signal : signals) {
        if (sigaction(signal, &action, nullptr) != 0) {
            return nullptr;
        }
    }
    SignalWatch* raw = watch.get();
    watch->mSource = FdSource::Create(fds[0], kFdReadable, [raw](FdSource&, unsigned) { raw->Drain(); });
    RunLoop::Main().AddFd(watch->mSource, kCommonRunLoopModes);
    HoldSignals(signals);
    RunLoop::Main().LetSignalsInWhileWaiting(action.sa_mask);
    return watch;
}

SignalWatch::~SignalWatch()
{
    // LetSignalsInWhileWaiting is only for the loop's own thread, so from another thread the wait
    // mask is left as it is.
    if (RunLoop::Main().IsCurrent()) {
        sigset_t none;
        sigemptyset(&none);
        RunLoop::Main().LetSignalsInWhileWaiting(none);
    }
    if (mSource) {
        mSource->Invalidate();
    }
    // Clearing the write end first stops the still-installed handler writing to a closed
    // descriptor and lets another Install succeed.
    const int writeFd = sWriteFd.exchange(-1);
    if (writeFd >= 0) {
        close(writeFd);
    }
    if (mReadFd >= 0) {
        close(mReadFd);
    }
}

void SignalWatch::Drain()
{
    unsigned char byte = 0;
    // Reads until the non-blocking pipe is empty, so several signals behind one readiness are each
    // delivered.
    while (read(mReadFd, &byte, 1) == 1) {
        if (mCallout) {
            mCallout(byte);
        }
    }
}

} // namespace plat
