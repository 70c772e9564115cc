#pragma once

#include <atomic>
#include <memory>
#include <mutex>

// The one way a process-wide single instance is kept: made on first use
// under a lock, deleted only by an explicit dispose (outside the lock, so its
// destructor may use other single instances), never by itself. The holder is
// never destroyed, so code that runs while the process exits still finds it.
template <typename T>
class CSingleInstance {
public:
    static CSingleInstance& Holder()
    {
        static CSingleInstance* const sHolder = new CSingleInstance;
        return *sHolder;
    }

    // The instance; make() (returning a std::unique_ptr to T or a subclass)
    // runs once, when there is none.
    template <typename Make>
    T* Get(Make&& make)
    {
        if (T* const instance = mFast.load(std::memory_order_acquire)) {
            return instance;
        }
        std::lock_guard<std::mutex> lock(mLock);
        if (!mInstance) {
            mInstance = make();
            mFast.store(mInstance.get(), std::memory_order_release);
        }
        return mInstance.get();
    }

    // The instance or null; never makes one.
    T* Peek() const { return mFast.load(std::memory_order_acquire); }

    // For a class whose instance may also end by its own destructor: called
    // from that destructor, the holder lets go of the instance without
    // deleting it, so the next Get makes a new one.
    void Forget(const T* instance)
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (instance != nullptr && mInstance.get() == instance) {
            mFast.store(nullptr, std::memory_order_release);
            static_cast<void>(mInstance.release());
        }
    }

    // Only when no other thread can be using the instance.
    void Dispose()
    {
        std::unique_ptr<T> old;
        {
            std::lock_guard<std::mutex> lock(mLock);
            mFast.store(nullptr, std::memory_order_release);
            old = std::move(mInstance);
        }
    }

private:
    CSingleInstance() = default;

    std::mutex mLock;
    std::unique_ptr<T> mInstance;
    std::atomic<T*> mFast{nullptr};
};
