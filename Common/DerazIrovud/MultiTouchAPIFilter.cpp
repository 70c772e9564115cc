/*
 * A touch-chain stage that hands each frame with fingers to the driver's multi-touch API client
 * manager, for the device the stage sits under. It ends the chain for that frame when a client
 * consumed it. Its enabled flag follows the device's "Enabled" setting.
 */
#include "Common/DerazIrovud/MultiTouchAPIFilter.h"

#include "Common/Devices/APIStages.h"

#include "Common/DerazIrovud/DerazIrovud.h"
#include "Common/DerazIrovud/MultiTouchAPIClientManager.h"
#include "Common/Devices/TouchDevice.h"
#include "Common/Filters/NodeValue.h"

CMultiTouchAPIFilter::CMultiTouchAPIFilter(COrvObservable* parent_I)
    : CDataFilter(parent_I, Stages::kMultiTouchAPI)
{
    // The device is looked up once here; when it is null, every frame passes through untouched.
    mTouchDevice = FindAncestor<CTouchDevice>();
}

void CMultiTouchAPIFilter::Init()
{
    CDataFilter::Init();
    SubscribeTo(DevicePath("Enabled"), &CMultiTouchAPIFilter::HandleTouchEnabled);
}

uint16_t CMultiTouchAPIFilter::HandleTouchEnabled(COrvGeneric* node_I)
{
    // A missing or non-bool value leaves the flag as it was; the handler returns 0 either way.
    if (const auto enabled = ExpectedValue<bool>(node_I, "pEnabled")) {
        mEnabled = *enabled;
    }
    return 0;
}

bool CMultiTouchAPIFilter::ProcessData(TouchData& frame_IO)
{
    if (!mEnabled || frame_IO.numFingers() == 0 || mTouchDevice == nullptr) {
        return true;
    }
    // Never makes a root: a chain outside the driver has no clients.
    CDerazIrovud* root = CDerazIrovud::PeekInstance();
    CMultiTouchAPIClientManager* manager = root != nullptr ? root->GetMultiTouchAPIClientManager() : nullptr;
    if (manager == nullptr) {
        return true;
    }
    // PostData returns true when a client consumed the frame, so the result is inverted to stop
    // the chain.
    return !manager->PostData(frame_IO, mTouchDevice);
}

void RegisterMultiTouchAPIStage()
{
    // The factory makes one filter for each parent it is given.
    MultiTouchAPIStageCallback::Register([](COrvObservable* parent) -> std::unique_ptr<CDataFilter> {
        return std::make_unique<CMultiTouchAPIFilter>(parent);
    });
}
