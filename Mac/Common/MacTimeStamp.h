#pragma once

#include "Common/Foundation/TimeStamp.h"

#include <cstdint>
#include <memory>

// Reads the platform's monotonic clock.
class CMacTimeStamp : public CTimeStamp {
public:
    CMacTimeStamp();
    // The maker behind CTimeStamp::SharedInstance.
    static std::unique_ptr<CTimeStamp> New();
    double GetCurrentSystemTime() override;

private:
    uint32_t mNumer;
    uint32_t mDenom;
};
