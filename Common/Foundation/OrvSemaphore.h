#pragma once

#include "Common/Foundation/PlatformSeam.h"

#include <atomic>
#include <cstdint>
#include <memory>

// A named recursive lock, always held through STSemaphoreLock.
class COrvSemaphore {
public:
    virtual ~COrvSemaphore() = default;
    COrvSemaphore(const COrvSemaphore&) = delete;
    COrvSemaphore& operator=(const COrvSemaphore&) = delete;

    // Waits as long as necessary, whatever mWait says.
    virtual uint16_t RequestSemaphore() = 0;
    virtual uint16_t ReleaseSemaphore() = 0;

    // Makes the platform semaphore; never returns an empty pointer.
    static std::shared_ptr<COrvSemaphore> New(const char* name);
    using PlatformSeam = CPlatformSeam<COrvSemaphore, std::shared_ptr<COrvSemaphore> (*)(const char* name)>;

    // Written by every STSemaphoreLock before it requests, possibly from
    // several threads at once.
    std::atomic<bool> mWait{true};

protected:
    COrvSemaphore() = default;
};

// Holds a semaphore for a scope, sharing its ownership. An empty pointer
// neither locks nor unlocks.
struct STSemaphoreLock {
    explicit STSemaphoreLock(std::shared_ptr<COrvSemaphore> semaphore, bool wait = true);
    ~STSemaphoreLock();
    STSemaphoreLock(const STSemaphoreLock&) = delete;
    STSemaphoreLock& operator=(const STSemaphoreLock&) = delete;

    std::shared_ptr<COrvSemaphore> mSemaphore;
};

// Holds for a scope a semaphore that its owner keeps alive beyond the scope
// (a node's own lock inside the node's member): no ownership changes hands.
// A null pointer neither locks nor unlocks. It always waits and leaves mWait
// alone: the hot paths of the value nodes take it on every access.
class STSemaphoreHold {
public:
    explicit STSemaphoreHold(COrvSemaphore* semaphore) : mSemaphore(semaphore)
    {
        if (mSemaphore) {
            mSemaphore->RequestSemaphore();
        }
    }
    ~STSemaphoreHold()
    {
        if (mSemaphore) {
            mSemaphore->ReleaseSemaphore();
        }
    }
    STSemaphoreHold(const STSemaphoreHold&) = delete;
    STSemaphoreHold& operator=(const STSemaphoreHold&) = delete;

private:
    COrvSemaphore* const mSemaphore;
};
