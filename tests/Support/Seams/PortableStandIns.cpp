// Portable test binaries link no platform-named layer: these stand in for
// its locks and clock, installed before main.

#include "Common/Foundation/OrvSemaphore.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/TimeStamp.h"
#include "Platform/Clock.h"

#include <memory>
#include <mutex>

namespace {

// A recursive mutex stands in for the platform lock, so a thread that already holds it may request
// it again; each request needs a matching release on the same thread.
class CStandInSemaphore : public COrvSemaphore {
public:
    uint16_t RequestSemaphore() override
    {
        mMutex.lock();
        return ORVSTATUS_SUCCESS;
    }
    uint16_t ReleaseSemaphore() override
    {
        mMutex.unlock();
        return ORVSTATUS_SUCCESS;
    }

private:
    std::recursive_mutex mMutex;
};

class CStandInTimeStamp : public CTimeStamp {
public:
    double GetCurrentSystemTime() override { return plat::NowSeconds(); }
};

// Runs during static initialisation, so both factories are in place before main; each semaphore
// asked for is a new lock whatever name is passed, and each time stamp reads plat::NowSeconds.
[[maybe_unused]] const bool kInstalled = [] {
    COrvSemaphore::PlatformSeam::Install(
        [](const char*) -> std::shared_ptr<COrvSemaphore> { return std::make_shared<CStandInSemaphore>(); });
    CTimeStamp::PlatformSeam::Install([]() -> std::unique_ptr<CTimeStamp> { return std::make_unique<CStandInTimeStamp>(); });
    return true;
}();

} // namespace
