#pragma once

#include "Common/Filters/DataFilter.h"

// The minimal gate: while the device's "Enabled" is false every frame ends
// here.
class CAbortWhenDeviceDisabledFilter : public CDataFilter {
public:
    explicit CAbortWhenDeviceDisabledFilter(COrvObservable* parent_I);
    ~CAbortWhenDeviceDisabledFilter() override;

    void Init() override;
    bool ProcessData(TouchData& frame_IO) override;
    uint16_t HandleTouchEnabled(COrvGeneric* node_I);

private:
    bool mEnabled = true;
};
