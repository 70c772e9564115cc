#pragma once

#include <atomic>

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

protected:
    CTimeStamp() = default;

private:
    // The platform's time stamp.
    static CTimeStamp* NewPlatformInstance();

    static std::atomic<CTimeStamp*> mSelf;
};
