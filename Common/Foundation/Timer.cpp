/*
 * Holds the logic that every platform timer shares. New asks the platform seam for a concrete
 * timer, and Init stores one kind of callback and then hands over to the subclass's DerivedInit.
 * The platform calls FireTimer when the timer expires, which runs whichever callback Init stored.
 */
#include "Common/Foundation/Timer.h"

#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvStatus.h"

std::unique_ptr<CTimer> CTimer::New(bool repeats)
{
    return PlatformSeam::Required()(repeats);
}

uint16_t CTimer::Init(std::function<void()> callback)
{
    ORV_ASSERT(!mCallbackWithRefcon);
    // The check holds in release builds too, so FireTimer never has to choose between two
    // callbacks.
    if (mCallbackWithRefcon) {
        return ORVSTATUS_FAILURE;
    }
    // Calling Init again with the same kind replaces the callback and runs DerivedInit again.
    mCallbackNoRefCon = std::move(callback);
    return DerivedInit();
}

uint16_t CTimer::Init(std::function<void(void*)> callback, void* refcon)
{
    ORV_ASSERT(!mCallbackNoRefCon);
    if (mCallbackNoRefCon) {
        return ORVSTATUS_FAILURE;
    }
    mCallbackWithRefcon = std::move(callback);
    mRefCon = refcon;
    return DerivedInit();
}

void CTimer::FireTimer()
{
    // Call a copy: the callback may delete this timer.
    if (mCallbackNoRefCon) {
        auto callback = mCallbackNoRefCon;
        callback();
    } else if (mCallbackWithRefcon) {
        auto callback = mCallbackWithRefcon;
        callback(mRefCon);
    }
}
