/*
 * Wraps a pthread mutex as a COrvSemaphore. New builds the object and then calls Init, which
 * re-initialises the mutex as recursive, so one thread may request it again before releasing it.
 * Request and release map to lock and unlock, assert on a nonzero pthread status, and turn that
 * status into success or failure.
 */
#include "Mac/Common/MacSemaphore.h"

#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvStatus.h"

#include <algorithm>
#include <cstring>

std::shared_ptr<COrvSemaphore> CMacSemaphore::New(const char* name)
{
    auto semaphore = std::make_shared<CMacSemaphore>(name);
    // Must run before any request: the mutex is not recursive without it, so a nested request by
    // the same thread would not simply succeed.
    semaphore->Init();
    return semaphore;
}

CMacSemaphore::CMacSemaphore(const char* name) : mName(name ? name : "")
{
}

CMacSemaphore::~CMacSemaphore()
{
    pthread_mutex_destroy(&mMutex);
    // A later use of the freed lock should fail visibly, not work by chance.
    std::memset(static_cast<void*>(&mMutex), 0xBE, std::min<size_t>(16, sizeof mMutex));
}

uint16_t CMacSemaphore::Init()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mMutex, &attr);
    pthread_mutexattr_destroy(&attr);
    return ORVSTATUS_SUCCESS;
}

uint16_t CMacSemaphore::RequestSemaphore()
{
    const int aStatus = pthread_mutex_lock(&mMutex);
    ORV_ASSERT(aStatus == 0);
    return aStatus == 0 ? ORVSTATUS_SUCCESS : ORVSTATUS_FAILURE;
}

uint16_t CMacSemaphore::ReleaseSemaphore()
{
    const int aStatus = pthread_mutex_unlock(&mMutex);
    ORV_ASSERT(aStatus == 0);
    return aStatus == 0 ? ORVSTATUS_SUCCESS : ORVSTATUS_FAILURE;
}
