#pragma once

#include "Common/Filters/DataFilter.h"
#include "Common/Foundation/TabletOrientation.h"

#include <cstdint>

// Turns each frame from the sensor's native landscape into the orientation
// the user holds the tablet in, so later stages work in the user's frame.
class COrientationFilter : public CDataFilter {
public:
    // None of the four: frames pass unchanged until the device says.
    static constexpr uint32_t kOrientationUnknown = 4;

    explicit COrientationFilter(COrvObservable* parent_I);
    ~COrientationFilter() override;

    // Reads the orientation and the side-button count of the device and
    // follows the orientation. The stage has no children.
    void Init() override;
    bool ProcessData(TouchData& frame_IO) override;
    virtual uint16_t HandleTabletOrientationChange(COrvGeneric* node_I);

    uint32_t Orientation() const { return mOrientation; }
    uint32_t SidebuttonCount() const { return mSidebuttonCount; }

private:
    uint32_t mSidebuttonCount = 0;
    uint32_t mOrientation = kOrientationUnknown;
};
