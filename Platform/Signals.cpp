#include "Platform/Signals.h"

#include "Platform/RunLoop.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace plat {

namespace {

std::atomic<int> sWriteFd{-1};

extern "C" void WakeLoopOnSignal(int signal)
{
    const int saved = errno;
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

std::unique_ptr<SignalWatch> SignalWatch::Install(const std::vector<int>& signals, Callout callout)
{
    if (sWriteFd.load() >= 0) {
        return nullptr;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return nullptr;
    }
    std::unique_ptr<SignalWatch> watch(new SignalWatch());
    watch->mReadFd = fds[0];
    watch->mCallout = std::move(callout);
    sWriteFd.store(fds[1]);

    struct sigaction action = {};
    action.sa_handler = &WakeLoopOnSignal;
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
    if (RunLoop::Main().IsCurrent()) {
        sigset_t none;
        sigemptyset(&none);
        RunLoop::Main().LetSignalsInWhileWaiting(none);
    }
    if (mSource) {
        mSource->Invalidate();
    }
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
    while (read(mReadFd, &byte, 1) == 1) {
        if (mCallout) {
            mCallout(byte);
        }
    }
}

} // namespace plat
