#include "Common/Foundation/TimeStamp.h"

#include <mutex>

std::atomic<CTimeStamp*> CTimeStamp::mSelf{nullptr};

namespace {
// Two threads may make their first time stamp at once.
std::mutex gCreateLock;
}

CTimeStamp* CTimeStamp::SharedInstance()
{
    CTimeStamp* self = mSelf.load(std::memory_order_acquire);
    if (self == nullptr) {
        std::lock_guard<std::mutex> lock(gCreateLock);
        self = mSelf.load(std::memory_order_acquire);
        if (self == nullptr) {
            self = NewPlatformInstance();
            mSelf.store(self, std::memory_order_release);
        }
    }
    return self;
}

void CTimeStamp::DisposeInstance()
{
    std::lock_guard<std::mutex> lock(gCreateLock);
    delete mSelf.exchange(nullptr, std::memory_order_acq_rel);
}

double CTimeStamp::CurrentTimeInSeconds()
{
    return SharedInstance()->GetCurrentSystemTime();
}
