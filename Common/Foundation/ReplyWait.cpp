#include "Common/Foundation/ReplyWait.h"

#include <deque>
#include <utility>

namespace ReplyWait {

namespace {

int sDepth = 0;

std::deque<std::function<void()>>& Deferred()
{
    static std::deque<std::function<void()>> calls;
    return calls;
}

} // namespace

CScope::CScope()
{
    ++sDepth;
}

CScope::~CScope()
{
    if (--sDepth > 0) {
        return;
    }
    // A deferred call may wait again and defer more: those join the queue.
    while (sDepth == 0 && !Deferred().empty()) {
        std::function<void()> call = std::move(Deferred().front());
        Deferred().pop_front();
        call();
    }
}

bool Active()
{
    return sDepth > 0;
}

void RunWhenNotWaiting(std::function<void()> call_I)
{
    if (!call_I) {
        return;
    }
    if (sDepth > 0) {
        Deferred().push_back(std::move(call_I));
    } else {
        call_I();
    }
}

} // namespace ReplyWait
