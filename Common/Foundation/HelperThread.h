#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <pthread.h>

// A call queued for the main thread without waiting.
struct AsyncCallParameters {
    std::function<void(void*)> mFunction;
    void* mData = nullptr;
};

// A call the caller waits for. Shared by the caller and the main thread
// until both are done with it.
struct WaitCallParameters {
    std::function<void(void*)> mFunction;
    void* mData = nullptr;
    std::mutex mMutex;
    std::condition_variable mCondition;
    bool mDone = false;   // set by the main thread once the function has run
};

// One worker thread running one function. The mutex and condition are the
// worker loop's own: the owner locks, queues, signals and unlocks; the worker
// waits with WaitForSignalThenLock while its queue is empty and checks
// StopRequested() each time it wakes.
class CHelperThread {
public:
    CHelperThread() = default;
    // Requests stop, signals and joins the worker.
    ~CHelperThread();
    CHelperThread(const CHelperThread&) = delete;
    CHelperThread& operator=(const CHelperThread&) = delete;

    // Starts the thread running callback(refcon) once. Fails without making
    // anything for an empty callback or a second Init.
    uint16_t Init(std::function<void(void*)> callback, void* refcon);

    int Lock();
    int Unlock();
    int Signal();
    // Caller holds the mutex, and holds it again on return. Returns at once
    // once a stop has been requested.
    int WaitForSignalThenLock();
    // Caller holds the mutex. 0 when signalled or stopping, ETIMEDOUT when
    // the time of the platform clock has passed.
    int PauseLocked(double seconds);
    int PauseUnlocked(double seconds);

    // Cooperative stop: sets the flag and wakes the worker. Not to be called
    // by the owner while it holds the mutex.
    void RequestStop();
    bool StopRequested() const { return mStopRequested.load(std::memory_order_acquire); }

    // Runs function(data) on the main thread. With wait, returns after it has
    // run there; without, queues it and returns at once.
    static void CallFunctionOnMainThread(std::function<void(void*)> function, void* data,
                                         bool wait);
    // The main-thread halves of CallFunctionOnMainThread.
    static void BlockingMainThreadCallback(void* refcon);
    static void AsynchronousMainThreadCallback(void* info);

private:
    static void* ThreadMain(void* self);

    std::function<void(void*)> mCallback;
    void* mRefCon = nullptr;
    pthread_cond_t mCondition;
    pthread_mutex_t mMutex;
    pthread_t mThread{};
    bool mInited = false;
    std::atomic<bool> mStopRequested{false};
};

// Sleeps the calling thread (through the platform sleeper).
void OrvSleep(double seconds);
