#pragma once

#include "Platform/RunLoop.h"

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

namespace orveltest {

// A thread that runs its own run loop in the default mode until destroyed;
// tests hand it work to do on that thread.
class LoopThread {
public:
    LoopThread()
    {
        std::promise<std::shared_ptr<plat::RunLoop>> ready;
        auto loopFuture = ready.get_future();
        mThread = std::thread([this, &ready] {
            plat::RunLoop& loop = plat::RunLoop::Current();
            ready.set_value(loop.shared_from_this());
            while (!mQuit.load()) {
                loop.Run();
            }
        });
        mLoop = loopFuture.get();
    }

    ~LoopThread()
    {
        // Stopped from its own thread: the loop goes with the thread.
        mLoop->Perform([this] {
            mQuit.store(true);
            mLoop->Stop();
        });
        mThread.join();
    }

    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    plat::RunLoop& Loop() { return *mLoop; }

    // Runs `work` on the thread and waits for its result.
    template <class F>
    auto Call(F work) -> std::invoke_result_t<F>
    {
        using R = std::invoke_result_t<F>;
        std::promise<R> promise;
        auto future = promise.get_future();
        mLoop->Perform([&] {
            if constexpr (std::is_void_v<R>) {
                work();
                promise.set_value();
            } else {
                promise.set_value(work());
            }
        });
        return future.get();
    }

private:
    std::atomic<bool> mQuit{false};
    // Held here too: a Perform from this side may still be waking the loop
    // when its thread ends.
    std::shared_ptr<plat::RunLoop> mLoop;
    std::thread mThread;
};

} // namespace orveltest
