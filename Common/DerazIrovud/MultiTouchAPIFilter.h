#pragma once

#include "Common/Filters/DataFilter.h"

class CTouchDevice;

// The stage that hands a device's frames to the multi-touch API clients and
// ends the chain for a frame a client consumed, so that touches an
// application took neither move the pointer nor make gestures. The frame
// itself is not changed.
class CMultiTouchAPIFilter : public CDataFilter {
public:
    explicit CMultiTouchAPIFilter(COrvObservable* parent_I);

    void Init() override;
    bool ProcessData(TouchData& frame_IO) override;

    // Follows the device's "Enabled" value.
    uint16_t HandleTouchEnabled(COrvGeneric* node_I);

    bool IsEnabled() const { return mEnabled; }

private:
    bool mEnabled = true;
    CTouchDevice* mTouchDevice = nullptr;
};

// Registers this stage's maker with the devices (MultiTouchAPIStageCallback,
// Common/Devices/APIStages.h). The driver does it at start.
void RegisterMultiTouchAPIStage();
