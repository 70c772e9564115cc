#pragma once

#include <cstddef>
#include <functional>
#include <memory>

// While the main thread waits for another process's reply it keeps serving
// its own message port, in the middle of whatever frame started the wait.
// Requests served then must not delete, disconnect or replace what that frame
// is using: they hand such work to RunWhenNotWaiting. Work handed over during
// a wait runs as a main-thread call in the common run-loop modes, that is
// once the wait has ended and the frame that sent has returned to the loop.
namespace ReplyWait {

// Held by the messaging client for the length of one wait. Only waits of the
// main thread count: only they serve the driver's own port.
class CScope {
public:
    CScope();
    ~CScope();
    CScope(const CScope&) = delete;
    CScope& operator=(const CScope&) = delete;

private:
    bool mCounted;
};

// The waits of the main thread now open.
int OpenWaits();
bool Active();

// True when work handed to RunWhenNotWaiting now would be queued, so a
// handler that answers with the work's result knows it has none yet.
bool MustDefer();

// Main thread. Runs the call now when no wait is open and nothing handed
// over earlier is still queued; otherwise queues it behind the rest, in the
// order given.
void RunWhenNotWaiting(std::function<void()> call_I);

// The same for work on an object that may be gone by the time it runs: the
// call is dropped unless `alive` still points to true.
void RunWhenNotWaiting(const std::shared_ptr<bool>& alive_I, std::function<void()> call_I);

// Calls queued and not yet run.
size_t Pending();

// Main thread. Runs the queued calls now, in their order, unless a wait is
// open: for a stop that must find their work done rather than still queued.
void RunPending();

} // namespace ReplyWait
