/*
 * Makes semaphores through the platform factory and holds one for a scope, requesting it on
 * construction and releasing it on destruction.
 */
#include "Common/Foundation/OrvSemaphore.h"

std::shared_ptr<COrvSemaphore> COrvSemaphore::New(const char* name)
{
    return PlatformSeam::Required()(name);
}

STSemaphoreLock::STSemaphoreLock(std::shared_ptr<COrvSemaphore> semaphore, bool wait)
    : mSemaphore(std::move(semaphore))
{
    // An empty pointer skips both the store and the request, as the destructor skips the release.
    if (mSemaphore) {
        mSemaphore->mWait.store(wait, std::memory_order_relaxed);
        mSemaphore->RequestSemaphore();
    }
}

STSemaphoreLock::~STSemaphoreLock()
{
    if (mSemaphore) {
        mSemaphore->ReleaseSemaphore();
    }
    // Dropping the pointer afterwards may destroy the semaphore.
    mSemaphore.reset();
}
