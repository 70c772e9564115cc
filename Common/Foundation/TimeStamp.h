#pragma once

#include "Common/Foundation/PlatformSeam.h"

#include <memory>

// The process-wide clock in seconds. Only differences mean anything.
class CTimeStamp {
public:
    virtual ~CTimeStamp() = default;
    CTimeStamp(const CTimeStamp&) = delete;
    CTimeStamp& operator=(const CTimeStamp&) = delete;

    virtual double GetCurrentSystemTime() = 0;

    // Made on first use. Dispose only when no other thread can be using it.
    static CTimeStamp* SharedInstance();
    static void DisposeInstance();
    static double CurrentTimeInSeconds();

    // Makes the platform's time stamp.
    using PlatformSeam = CPlatformSeam<CTimeStamp, std::unique_ptr<CTimeStamp> (*)()>;

protected:
    CTimeStamp() = default;
};
