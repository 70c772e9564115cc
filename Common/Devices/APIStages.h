#pragma once

#include "Common/Filters/DataFilter.h"
#include "Common/Foundation/LayerCallback.h"

#include <memory>

// The multi-touch API stage serves clients of the driver root, a layer above
// the devices: that layer registers its maker here (RegisterMultiTouchAPIStage,
// Common/DerazIrovud/MultiTouchAPIFilter.h). The driver needs it at start
// (GlidewellSeams); without it a model's chain has no such stage.
struct SMultiTouchAPIStageTag;
using MultiTouchAPIStageCallback = CLayerCallback<SMultiTouchAPIStageTag, std::unique_ptr<CDataFilter> (*)(COrvObservable*)>;

inline std::unique_ptr<CDataFilter> NewMultiTouchAPIStage(COrvObservable* parent_I)
{
    const auto make = MultiTouchAPIStageCallback::Get();
    return make != nullptr ? make(parent_I) : nullptr;
}
