// The main-thread halves of CHelperThread::CallFunctionOnMainThread, on the
// platform run loop.

#include "Common/Foundation/HelperThread.h"
#include "Common/Foundation/OrvSemaphore.h"
#include "Common/Foundation/Timer.h"
#include "Mac/Common/MacSemaphore.h"
#include "Mac/Common/MacTimer.h"
#include "Platform/RunLoop.h"

#include <memory>
#include <vector>

namespace {

std::vector<AsyncCallParameters> PendingMainThreadCalls;
std::shared_ptr<plat::RunLoopSource> MainThreadSource;

const std::shared_ptr<COrvSemaphore>& MainThreadCallQueueLock()
{
    // Made by the platform half itself: this runs before main installs the
    // seams.
    static const std::shared_ptr<COrvSemaphore> lock = CMacSemaphore::New("HT Callback Queue");
    return lock;
}

// Made when the program starts, before any worker can queue a call.
[[maybe_unused]] const bool gQueueLockMade = static_cast<bool>(MainThreadCallQueueLock());

} // namespace

void CHelperThread::CallFunctionOnMainThread(std::function<void(void*)> function, void* data,
                                             bool wait)
{
    plat::RunLoop& mainLoop = plat::RunLoop::Main();
    if (wait) {
        if (mainLoop.IsCurrent()) {
            function(data);
            return;
        }
        auto record = std::make_shared<WaitCallParameters>();
        record->mFunction = std::move(function);
        record->mData = data;

        // The main thread gets its own reference, and the timer deletes
        // itself after its callout: neither side frees what the other uses.
        auto timer = std::make_unique<CMacTimer>();
        timer->Init(&CHelperThread::BlockingMainThreadCallback,
                    new std::shared_ptr<WaitCallParameters>(record));
        timer->SetRunLoop(mainLoop);
        timer->SetAutoDeletesOnFire(true);

        std::unique_lock<std::mutex> lock(record->mMutex);
        timer.release()->StartTimer(0);
        record->mCondition.wait(lock, [&] { return record->mDone; });
        return;
    }

    {
        STSemaphoreLock lock(MainThreadCallQueueLock(), true);
        PendingMainThreadCalls.push_back(AsyncCallParameters{std::move(function), data});
        if (!MainThreadSource) {
            MainThreadSource = plat::RunLoopSource::Create(
                [] { CHelperThread::AsynchronousMainThreadCallback(nullptr); });
            mainLoop.AddSource(MainThreadSource, plat::kCommonRunLoopModes);
        }
    }
    MainThreadSource->Signal();
    mainLoop.WakeUp();
}

void CHelperThread::BlockingMainThreadCallback(void* refcon)
{
    std::unique_ptr<std::shared_ptr<WaitCallParameters>> holder(
        static_cast<std::shared_ptr<WaitCallParameters>*>(refcon));
    WaitCallParameters& record = **holder;
    if (record.mFunction) {
        record.mFunction(record.mData);
    }
    {
        std::lock_guard<std::mutex> lock(record.mMutex);
        record.mDone = true;
        record.mCondition.notify_one();
    }
}

void CHelperThread::AsynchronousMainThreadCallback(void*)
{
    std::vector<AsyncCallParameters> calls;
    {
        STSemaphoreLock lock(MainThreadCallQueueLock(), true);
        calls.swap(PendingMainThreadCalls);
    }
    for (auto& call : calls) {
        if (call.mFunction) {
            call.mFunction(call.mData);
        }
    }
}
