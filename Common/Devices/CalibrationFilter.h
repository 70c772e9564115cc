#pragma once

#include "Common/Devices/FourPointCalibration.h"
#include "Common/Filters/DataFilter.h"
#include "Common/Foundation/OrvVariant.h"

#include <array>
#include <cstdint>
#include <string>

class CEventPacket;

// Corrects the absolute positions of a sensor over a display by a four-point
// calibration. One measured quad per orientation of the display the device
// is mapped to; the one for the current orientation is applied.
class CCalibrationFilter : public CDataFilter {
public:
    using QuadNode = COrvVariant<SMappingQuad, ThreadPolicySemaphore>;

    explicit CCalibrationFilter(COrvObservable* parent_I);
    ~CCalibrationFilter() override;
    void Init() override;
    void PerformEventCommand(CEventPacket& event_IO) override;
    bool ProcessData(TouchData& frame_IO) override;

    virtual uint16_t HandleConnected(COrvGeneric* node_I);
    virtual uint16_t HandleDisplayID(COrvGeneric* node_I);
    virtual uint16_t HandleDisplayChange(COrvGeneric* node_I);
    virtual uint16_t HandleCalibration(COrvGeneric* node_I);

    // The quad for the display's orientation; null for an orientation that has none.
    QuadNode* GetCalibrationFromOrientation() const;
    void SetCalibrationFromOrientation();

    const CFourPointCalibration& Calibration() const { return mCalibration; }
    uint32_t DisplayOrientation() const { return mDisplayOrientation; }
    const std::string& DisplayPath() const { return mDisplayPath; }

private:
    CFourPointCalibration mCalibration;
    uint32_t mDisplayOrientation = 0;
    std::string mDisplayPath;
    bool mConnected = false;
    std::array<QuadNode*, 4> mQuads{};
};
