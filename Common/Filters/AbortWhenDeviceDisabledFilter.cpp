/*
 * Stops every frame while the device's Enabled node is false, tracking that node through a
 * subscription set up in Init.
 */
#include "Common/Filters/AbortWhenDeviceDisabledFilter.h"

#include "Common/Filters/NodeValue.h"

CAbortWhenDeviceDisabledFilter::CAbortWhenDeviceDisabledFilter(COrvObservable* parent_I)
    : CDataFilter(parent_I, Stages::kAbortWhenDeviceDisabled)
{
}

CAbortWhenDeviceDisabledFilter::~CAbortWhenDeviceDisabledFilter() = default;

void CAbortWhenDeviceDisabledFilter::Init()
{
    CDataFilter::Init();
    SubscribeTo(DevicePath("Enabled"), &CAbortWhenDeviceDisabledFilter::HandleTouchEnabled);
}

uint16_t CAbortWhenDeviceDisabledFilter::HandleTouchEnabled(COrvGeneric* node_I)
{
    // A value that is not the expected bool keeps the last state; frames pass until a false
    // arrives.
    if (auto enabled = ExpectedValue<bool>(node_I, "pEnabled")) {
        mEnabled = *enabled;
    }
    return 0;
}

bool CAbortWhenDeviceDisabledFilter::ProcessData(TouchData&)
{
    return mEnabled;
}
