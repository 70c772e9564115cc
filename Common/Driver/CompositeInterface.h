#pragma once

#include "Common/Driver/DeviceInterface.h"

#include <cstdint>

// The interface of a sensor that delivers whole capacitive images.
class CCompositeInterface : public CDeviceInterface {
public:
    void SetParent(CDeviceParent* parent_I) override { mParent = parent_I; }

    uint16_t GetNumberOfRows() const { return mNumberOfRows; }
    uint16_t GetNumberOfColumns() const { return mNumberOfColumns; }
    uint16_t GetPitch() const { return mPitch; }
    // Bytes of one image frame; frames of 64 KiB or more do not fit.
    uint16_t GetNumberDataBufferSize() const;

protected:
    CDeviceParent* mParent = nullptr;
    uint16_t mNumberOfRows = 0;
    uint16_t mNumberOfColumns = 0;
    uint16_t mPitch = 0;
    uint32_t mDataBufferSize = 0;
};
