#include "Common/Foundation/ReplyWait.h"

#include "Platform/RunLoop.h"

#include <atomic>
#include <deque>
#include <utility>

namespace ReplyWait {

namespace {

// Written by the main thread only; read from anywhere.
std::atomic<int> sDepth{0};
// Main thread only.
bool sServePosted = false;

std::deque<std::function<void()>>& Queue()
{
    static std::deque<std::function<void()>> calls;
    return calls;
}

bool OnMainThread()
{
    return plat::RunLoop::Main().IsCurrent();
}

void Serve();

void PostServe()
{
    if (sServePosted || Queue().empty()) {
        return;
    }
    sServePosted = true;
    // The reply mode is not a common mode: this never runs inside a wait.
    plat::RunLoop::Main().Perform(&Serve, plat::kCommonRunLoopModes);
}

// A call may wait again and hand over more: those queue behind, and run
// here once that wait and its frame are done.
void RunQueued()
{
    while (sDepth.load(std::memory_order_relaxed) == 0 && !Queue().empty()) {
        std::function<void()> call = std::move(Queue().front());
        Queue().pop_front();
        call();
    }
}

void Serve()
{
    sServePosted = false;
    RunQueued();
    // Calls left only if something ran the common modes inside a wait: the
    // end of that wait posts again.
}

} // namespace

CScope::CScope() : mCounted(OnMainThread())
{
    if (mCounted) {
        sDepth.fetch_add(1, std::memory_order_relaxed);
    }
}

CScope::~CScope()
{
    if (mCounted && sDepth.fetch_sub(1, std::memory_order_relaxed) == 1) {
        PostServe();
    }
}

int OpenWaits()
{
    return sDepth.load(std::memory_order_relaxed);
}

bool Active()
{
    return OpenWaits() > 0;
}

bool MustDefer()
{
    return OnMainThread() && (Active() || !Queue().empty());
}

void RunWhenNotWaiting(std::function<void()> call_I)
{
    if (!call_I) {
        return;
    }
    if (!MustDefer()) {
        call_I();
        return;
    }
    Queue().push_back(std::move(call_I));
    if (!Active()) {
        PostServe();
    }
}

void RunWhenNotWaiting(const std::shared_ptr<bool>& alive_I, std::function<void()> call_I)
{
    if (!call_I) {
        return;
    }
    std::weak_ptr<bool> alive = alive_I;
    RunWhenNotWaiting([alive, call = std::move(call_I)]() {
        if (const std::shared_ptr<bool> still = alive.lock(); still && *still) {
            call();
        }
    });
}

size_t Pending()
{
    return OnMainThread() ? Queue().size() : 0;
}

void RunPending()
{
    // A serve already posted finds nothing left.
    if (OnMainThread()) {
        RunQueued();
    }
}

} // namespace ReplyWait
