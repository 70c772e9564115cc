#pragma once

#include "Common/Foundation/TimeStamp.h"

#include <cstdint>

// Reads the platform's monotonic clock.
class CMacTimeStamp : public CTimeStamp {
public:
    CMacTimeStamp();
    double GetCurrentSystemTime() override;

private:
    uint32_t mNumer;
    uint32_t mDenom;
};
