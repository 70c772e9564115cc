#pragma once

#include <functional>

// While the driver waits for another process's reply it keeps serving its
// own message port, in the middle of whatever frame started the wait.
// Requests served then must not delete what that frame is using: they hand
// such work to RunWhenNotWaiting, which runs it once the outermost wait has
// ended. Main thread.
namespace ReplyWait {

// Held by the messaging client for the length of one wait.
class CScope {
public:
    CScope();
    ~CScope();
    CScope(const CScope&) = delete;
    CScope& operator=(const CScope&) = delete;
};

bool Active();

// Runs the call now when no wait is in progress, else when the last one ends,
// in the order given.
void RunWhenNotWaiting(std::function<void()> call_I);

} // namespace ReplyWait
