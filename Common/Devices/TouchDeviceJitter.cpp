#include "Common/Devices/TouchDevice.h"

#include "Common/Filters/JitterFilter.h"
#include "Common/Filters/NodeValue.h"

void CTouchDevice::SetJitterFilterDepth(uint16_t depth_I)
{
    auto* jitter = mFilterList != nullptr ? mFilterList->FindChildT<CJitterFilter>(Stages::kJitter.name) : nullptr;
    if (jitter == nullptr) {
        return;
    }
    // The manager's value, where it has one, wins over the model's.
    const auto managerDepth = PeekValue<uint16_t>(RequestDataX(ManagerPath("JitterFilterDepth")));
    jitter->SetFilterDepth(managerDepth.value_or(depth_I));
}
