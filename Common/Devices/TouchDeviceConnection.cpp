// Binding the device interface, the sensor's report modes, pause and resume,
// and the enable and pen-state values of a touch device.

#include "Common/Devices/TouchDevice.h"

#include "Common/Devices/SensorFamilies.h"
#include "Common/Foundation/NotificationManager.h"
#include "Common/Driver/SystemState.h"
#include "Common/Driver/TabletDriverInterface.h"
#include "Common/Filters/NodeValue.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/ReplyWait.h"
#include "Common/Foundation/StringUtilities.h"

namespace {

const char* const kTouchEnabled = "TouchEnabled";
const char* const kSystemPenInProx = "this/../../../SystemInfo/PenInProx";

constexpr uint8_t kModeReportID = 3;
constexpr uint8_t kCustomTouchMode = 4;
constexpr uint8_t kHIDMode = 2;
constexpr uint16_t kNoTabletID = 0xFFFF;

// Systems on which the HID output of a multi-touch display follows the pen.
constexpr int kFirstWindows7Type = 40;
constexpr int kLastWindowsType = 998;

bool BothAbove0(const SPoint& p_I)
{
    return p_I.x > 0 && p_I.y > 0;
}

// The device's own value node, subscribed with a member handler.
template <class Device>
void SubscribeOwn(Device* device_I, COrvObservable* node_I, uint16_t (CTouchDevice::*handler_I)(COrvGeneric*))
{
    if (node_I != nullptr) {
        node_I->Subscribe([device_I, handler_I](COrvGeneric* node) { return (device_I->*handler_I)(node); },
                          device_I, node_I->Name());
    }
}

} // namespace

// ---- Binding ------------------------------------------------------------------------

void CTouchDevice::Connect(std::unique_ptr<CDeviceInterface> devIf_I)
{
    Disconnect();
    ORV_ASSERT_TEXT(!mDevIf, "!mDevIf");
    mDevIf = std::move(devIf_I);
    if (!mDevIf) {
        return;
    }
    mDevIf->SetParent(this);

    mLogicalExtents->SetVal(BothAbove0(mSensorLogicalSize) ? mSensorLogicalSize : mDevIf->GetLogicalXY());
    mPhysicalExtents->SetVal(BothAbove0(mSensorPhysicalSize) ? mSensorPhysicalSize : mDevIf->GetPhysicalXY());
    // One positive component is a stored pitch worth keeping.
    if (mSensorPitch.x <= 0 && mSensorPitch.y <= 0) {
        mSensorPitch = mDevIf->GetPitchXY();
    }

    if (auto* instance = OwnValue<std::string>(EParameterIDHIDInstanceID)) {
        instance->SetVal(GetDevicePath());
    }
    if (auto* version = OwnValue<uint32_t>(EParameterIDFirmwareVersion)) {
        version->SetVal(mDevIf->GetVersion());
    }
    if (auto* module = OwnValue<std::string>(EParameterIDWLIdentifier)) {
        module->SetVal(mDevIf->GetWLModuleID());
    }
    mSensorID->SetVal(mDevIf->GetSensorID());

    // Each subscription calls back at once with the current value. A second
    // Connect replaces them (one callback per subscriber and node).
    SubscribeOwn(this, FindChildX(EParameterIDPenEnabled), &CTouchDevice::HandlePenEnabled);
    if (!mSubscriptionsDone) {
        SubscribeOwn(this, FindChildX(EParameterIDEnabled), &CTouchDevice::HandleEnabled);
        SubscribeOwn(this, FindChildX(kHidEnabledID), &CTouchDevice::HandleHidEnabled);
    }
    mSubscriptionsDone = true;
    mTreeSubscriptions.Add(kSystemPenInProx, [this](COrvGeneric* node) { return HandleSystemProximity(node); });
    SubscribeOwn(this, FindChildX(EParameterIDPenInRange), &CTouchDevice::HandlePenInRange);
    SubscribeOwn(this, FindChildX(EParameterIDPenDown), &CTouchDevice::HandlePenDown);
    SubscribeOwn(this, FindChildX(EParameterIDSetRejectionStateFromDown),
                 &CTouchDevice::HandleSetRejectionStateFromDown);

    if (auto* connected = OwnValue<bool>(EParameterIDConnectionStatus)) {
        connected->SetVal(true);
    }
}

void CTouchDevice::Disconnect()
{
    // Nothing downstream may be left holding a press of this device.
    if (mDevIf) {
        LetGo();
    }
    ReleaseInterface();
}

void CTouchDevice::ReleaseInterface()
{
    if (mDevIf) {
        if (auto* connected = OwnValue<bool>(EParameterIDConnectionStatus)) {
            connected->SetVal(false);
        }
        mDevIf.reset();
    }
    if (COrvObservable* penEnabled = FindChildX(EParameterIDPenEnabled)) {
        penEnabled->Unsubscribe(this, penEnabled->Name());
    }
}

void CTouchDevice::Start()
{
    if (!mDevIf) {
        ORV_ASSERT_MSG("mDevIf");
        return;
    }
    mDevIf->StartAsyncRead();
    auto* hidEnabled = OwnValue<bool>(kHidEnabledID);
    mDevIf->SetHidEnableDisable(hidEnabled != nullptr && hidEnabled->GetVal());
}

void CTouchDevice::SwitchToCustomMode()
{
    SetReportMode(kCustomTouchMode);
}

void CTouchDevice::SwitchToHIDMode()
{
    SetReportMode(kHIDMode);
}

void CTouchDevice::SetReportMode(uint8_t mode_I)
{
    // A sensor that refuses stays in its mode; nothing else can be done.
    SendSetFeature({kModeReportID, mode_I, 0, 0});
}

bool CTouchDevice::SendSetFeature(const std::vector<uint8_t>& bytes_I)
{
    return mDevIf != nullptr && mDevIf->SetFeature(bytes_I);
}

bool CTouchDevice::IsConnected() const
{
    return mDevIf != nullptr && mDevIf->Opened();
}

std::string CTouchDevice::GetDevicePath() const
{
    if (IsConnected()) {
        return mDevIf->GetDevicePath();
    }
    auto* instance = OwnValue<std::string>(EParameterIDHIDInstanceID);
    return instance != nullptr ? instance->GetVal() : std::string();
}

bool CTouchDevice::TDSharesLocationWithDevicePath(const std::string& path_I) const
{
    if (mDevIf) {
        return mDevIf->SharesLocationWithDevicePath(path_I);
    }
    return CDeviceInterface::DevicePathsAreForSameDevice(GetDevicePath(), path_I);
}

void CTouchDevice::WhenNotWaiting(std::function<void(CTouchDevice&)> work_I)
{
    if (!work_I) {
        return;
    }
    ReplyWait::RunWhenNotWaiting(mAlive, [this, work = std::move(work_I)]() { work(*this); });
}

CDeviceInterface* CTouchDevice::GetDevIf() const
{
    ORV_ASSERT(mDevIf);
    return mDevIf.get();
}

// ---- Bus -------------------------------------------------------------------------------

uint16_t CTouchDevice::HandleTDUnplugged(COrvGeneric* payload_I)
{
    const auto path = ExpectedValue<std::string>(payload_I, "pPath");
    if (path && IsConnected() && StringUtilities::IEquals(*path, GetDevicePath())) {
        // Still this interface when the turn comes: a later one stays.
        WhenNotWaiting([unplugged = *path](CTouchDevice& device) {
            if (device.IsConnected() && StringUtilities::IEquals(unplugged, device.GetDevicePath())) {
                device.Disconnect();
            }
        });
    }
    return 0;
}

uint16_t CTouchDevice::PauseDevice(COrvGeneric*)
{
    // Closing takes the interface's reports away from a frame that may be
    // waiting; a resume queues behind the pause.
    WhenNotWaiting([](CTouchDevice& device) { device.Pause(); });
    return 0;
}

uint16_t CTouchDevice::ResumeDevice(COrvGeneric*)
{
    WhenNotWaiting([](CTouchDevice& device) { device.Resume(); });
    return 0;
}

void CTouchDevice::Pause()
{
    if (!mDevIf || mPaused) {
        return;
    }
    mPausedDevicePath = mDevIf->GetDevicePath();
    LetGo();
    mDevIf->CloseDevice();
    mPaused = true;
}

void CTouchDevice::Resume()
{
    // A pause never outlives its resume, even if the interface went away.
    const bool wasPaused = mPaused;
    mPaused = false;
    if (!mDevIf || !wasPaused) {
        return;
    }
    mDevIf->OpenDevice(mPausedDevicePath);
    Start();
    mPausedDevicePath.clear();
}

uint16_t CTouchDevice::ToggleDebugDraw(COrvGeneric*)
{
    return 0;
}

// ---- Enable switches -----------------------------------------------------------------

uint16_t CTouchDevice::HandleTouchEnabled(COrvGeneric* payload_I)
{
    if (payload_I == nullptr) {
        return 0;
    }
    const auto managerEnabled = ExpectedValue<bool>(payload_I, "pTouchEnabled");
    auto* enabled = OwnValue<bool>(EParameterIDEnabled);
    ORV_ASSERT_TEXT(enabled, "pEnabled");
    if (managerEnabled && enabled != nullptr && enabled->GetVal() != *managerEnabled) {
        enabled->SetVal(*managerEnabled);
    }
    return 0;
}

uint16_t CTouchDevice::HandlePenEnabled(COrvGeneric* payload_I)
{
    const auto state = ExpectedValue<int16_t>(payload_I, "pPenEnable");
    if (!state) {
        return 0;
    }
    switch (*state) {
    case -1:
        break;
    case 0:
        CNotificationManager::GetInstance()->Notify(eNotifyPenDisable, this);
        break;
    case 1:
        CNotificationManager::GetInstance()->Notify(eNotifyPenEnable, this);
        break;
    default:
        ORV_ASSERT_MSG("Unhandled enable state");
        break;
    }
    return 0;
}

uint16_t CTouchDevice::HandleEnabled(COrvGeneric* payload_I)
{
    if (payload_I == nullptr || !mEnableArmed) {
        return 0;
    }
    const auto enabled = ExpectedValue<bool>(payload_I, "pEnabled");
    if (!enabled) {
        return 0;
    }
    // The pen-tablet driver hears of it, except for the call-back of Connect.
    if (mSubscriptionsDone) {
        const uint16_t tabletID = GetDeviceId();
        ORV_ASSERT_TEXT(tabletID != kNoTabletID || !CTabletDriverInterface::PenDriverAnswers(),
                        "tabletID != SYSTEM_ID_NONE");
        CEventPacket toggle;
        toggle.SetCommand(ECommandSet)
            .AddKey(EObjectIDDriver)
            .AddKey(EObjectIDWinIF)
            .AddKey(EObjectIDControl)
            .AddKeyInt(EParameterIDTouchToggle, tabletID);
        toggle.PackData_(static_cast<uint8_t>(*enabled ? 1 : 0));
        CTabletDriverInterface::Instance()->SendEvent(toggle, false);
        ORV_ASSERT_TEXT(!CTabletDriverInterface::FailedWithPenDriver(toggle),
                        "touchToggleEvent.Status() != ORVSTATUS_FAILURE");
    }
    if (mDevIf) {
        mDevIf->SetTouchEnableDisable(*enabled);
    }
    if (*enabled) {
        // The manager's switch follows any device that is enabled; the
        // device must not react to its own write through that switch.
        auto* managerEnabled = RequestDataT<CValue<bool>>(ManagerPath(kTouchEnabled));
        if (managerEnabled != nullptr && !managerEnabled->GetVal()) {
            mEnableArmed = false;
            managerEnabled->SetVal(true);
            mEnableArmed = true;
        }
    } else {
        LetGo();
    }
    return 0;
}

uint16_t CTouchDevice::HandleHidEnabled(COrvGeneric* payload_I)
{
    if (payload_I == nullptr || !mEnableArmed) {
        return 0;
    }
    const auto hidEnabled = ExpectedValue<bool>(payload_I, "pHidEnabled");
    if (!hidEnabled || !mDevIf) {
        return 0;
    }
    auto* consumer = OwnValue<bool>(kForegroundIsConsumerID);
    const bool consumerInFront = consumer != nullptr && consumer->GetVal();
    mDevIf->SetHidEnableDisable(*hidEnabled && !mPenInRange && !consumerInFront);
    return 0;
}

// ---- Pen state ---------------------------------------------------------------------------

uint16_t CTouchDevice::HandleSystemProximity(COrvGeneric* payload_I)
{
    const auto inProx = ExpectedValue<bool>(payload_I, "pPenNowInProx");
    auto* inRange = OwnValue<bool>(EParameterIDPenInRange);
    if (inProx && inRange != nullptr && inRange->GetVal() != *inProx) {
        inRange->SetVal(*inProx);
    }
    return 0;
}

uint16_t CTouchDevice::HandlePenInRange(COrvGeneric* payload_I)
{
    const auto inRange = ExpectedValue<bool>(payload_I, "pPenInRange");
    if (!inRange) {
        return 0;
    }
    mPenInRange = *inRange;
    const int os = static_cast<int>(CSystemState::GetOSType());
    if (os >= kFirstWindows7Type && os <= kLastWindowsType && SensorFamilies::IsMultiTouchDisplay(SensorIDValue())) {
        if (auto* hidEnabled = OwnValue<bool>(kHidEnabledID)) {
            hidEnabled->SetVal(!mPenInRange);
        }
    }
    if (!mRejectionFromDown) {
        FollowPenState(mPenInRange);
    }
    return 0;
}

uint16_t CTouchDevice::HandlePenDown(COrvGeneric* payload_I)
{
    const auto down = ExpectedValue<bool>(payload_I, "pPenDown");
    if (!down) {
        return 0;
    }
    mPenDown = *down;
    if (mRejectionFromDown) {
        FollowPenState(mPenDown);
    }
    return 0;
}

void CTouchDevice::FollowPenState(bool penState_I)
{
    auto* rejectionState = OwnValue<bool>(EParameterIDPenStateForRejection);
    if (rejectionState == nullptr || rejectionState->GetVal() == penState_I) {
        return;
    }
    rejectionState->SetVal(penState_I);
    // The mode may change only while the pen leaves the state it follows.
    if (!penState_I && mRejectionFromDownAllowed) {
        auto* request = OwnValue<bool>(EParameterIDSetRejectionStateFromDown);
        mRejectionFromDown = request != nullptr && request->GetVal();
    }
}

uint16_t CTouchDevice::HandleSetRejectionStateFromDown(COrvGeneric* payload_I)
{
    const auto fromDown = ExpectedValue<bool>(payload_I, "pSetRejectionStateFromDown");
    auto* rejectionState = OwnValue<bool>(EParameterIDPenStateForRejection);
    if (!fromDown || rejectionState == nullptr || rejectionState->GetVal() || !mRejectionFromDownAllowed) {
        return 0;
    }
    mRejectionFromDown = *fromDown;
    const bool followed = mRejectionFromDown ? mPenDown : mPenInRange;
    if (rejectionState->GetVal() != followed) {
        rejectionState->SetVal(followed);
    }
    return 0;
}

void CTouchDevice::HandleCannedTabletTiltData(const SDeviceOrientation& tilt_I)
{
    auto* tilt = FindChildT<CLockedValue<SDeviceOrientation>>(EParameterIDTabletTiltAngles);
    ORV_ASSERT_TEXT(tilt, "pTabletTiltChild");
    if (tilt != nullptr) {
        tilt->SetVal(tilt_I);
    }
}

void CTouchDevice::HandleCannedPenData(const SPoint& position_I)
{
    auto* point = FindChildT<CLockedValue<SPoint>>(EParameterIDRawPenPointMM);
    ORV_ASSERT_TEXT(point, "pRawTabletData");
    if (point != nullptr) {
        point->SetVal(position_I);
    }
}

void CTouchDevice::HandleCannedPenInRange(bool inRange_I)
{
    auto* inRange = OwnValue<bool>(EParameterIDPenInRange);
    if (inRange != nullptr && inRange->GetVal() != inRange_I) {
        inRange->SetVal(inRange_I);
    }
}
