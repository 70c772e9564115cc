#pragma once

#include "Common/Filters/DataFilter.h"
#include "Common/Foundation/PlatformSeam.h"

#include <memory>

// The multi-touch API stage serves clients of the driver root, a layer above
// the devices: models make it through this maker, which the platform
// installs at start. Without one, a model's chain simply has no such stage.
struct SMultiTouchAPIStageTag;
using MultiTouchAPIStageSeam = CPlatformSeam<SMultiTouchAPIStageTag, std::unique_ptr<CDataFilter> (*)(COrvObservable*)>;

inline std::unique_ptr<CDataFilter> NewMultiTouchAPIStage(COrvObservable* parent_I)
{
    const auto make = MultiTouchAPIStageSeam::Get();
    return make != nullptr ? make(parent_I) : nullptr;
}
