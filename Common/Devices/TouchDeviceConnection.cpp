// Binding the device interface, the sensor's report modes, pause and resume,
// and the enable and pen-state values of a touch device; the device's own
// bus handlers that reach them, run when no reply wait is open.

#include "Common/Devices/TouchDeviceConnection.h"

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

void CTouchDeviceConnection::Connect(std::unique_ptr<CDeviceInterface> devIf_I)
{
    Disconnect();
    ORV_ASSERT_TEXT(!mDevIf, "!mDevIf");
    mDevIf = std::move(devIf_I);
    if (!mDevIf) {
        return;
    }
    mDevIf->SetParent(&mDevice);

    mDevice.mLogicalExtents->SetVal(BothAbove0(mDevice.mSensorLogicalSize) ? mDevice.mSensorLogicalSize : mDevIf->GetLogicalXY());
    mDevice.mPhysicalExtents->SetVal(BothAbove0(mDevice.mSensorPhysicalSize) ? mDevice.mSensorPhysicalSize : mDevIf->GetPhysicalXY());
    // One positive component is a stored pitch worth keeping.
    if (mDevice.mSensorPitch.x <= 0 && mDevice.mSensorPitch.y <= 0) {
        mDevice.mSensorPitch = mDevIf->GetPitchXY();
    }

    if (auto* instance = mDevice.OwnValue<std::string>(EParameterIDHIDInstanceID)) {
        instance->SetVal(GetDevicePath());
    }
    if (auto* version = mDevice.OwnValue<uint32_t>(EParameterIDFirmwareVersion)) {
        version->SetVal(mDevIf->GetVersion());
    }
    if (auto* module = mDevice.OwnValue<std::string>(EParameterIDWLIdentifier)) {
        module->SetVal(mDevIf->GetWLModuleID());
    }
    mDevice.mSensorID->SetVal(mDevIf->GetSensorID());

    // Each subscription calls back at once with the current value. A second
    // Connect replaces them (one callback per subscriber and node).
    SubscribeOwn(&mDevice, mDevice.FindChildX(EParameterIDPenEnabled), &CTouchDevice::HandlePenEnabled);
    if (!mSubscriptionsDone) {
        SubscribeOwn(&mDevice, mDevice.FindChildX(EParameterIDEnabled), &CTouchDevice::HandleEnabled);
        SubscribeOwn(&mDevice, mDevice.FindChildX(CTouchDevice::kHidEnabledID), &CTouchDevice::HandleHidEnabled);
    }
    mSubscriptionsDone = true;
    mDevice.mTreeSubscriptions.Add(kSystemPenInProx, [this](COrvGeneric* node) { return HandleSystemProximity(node); });
    SubscribeOwn(&mDevice, mDevice.FindChildX(EParameterIDPenInRange), &CTouchDevice::HandlePenInRange);
    SubscribeOwn(&mDevice, mDevice.FindChildX(EParameterIDPenDown), &CTouchDevice::HandlePenDown);
    SubscribeOwn(&mDevice, mDevice.FindChildX(EParameterIDSetRejectionStateFromDown),
                 &CTouchDevice::HandleSetRejectionStateFromDown);

    if (auto* connected = mDevice.OwnValue<bool>(EParameterIDConnectionStatus)) {
        connected->SetVal(true);
    }
}

void CTouchDeviceConnection::Disconnect()
{
    // Nothing downstream may be left holding a press of this device.
    if (mDevIf) {
        mDevice.LetGo();
    }
    ReleaseInterface();
}

void CTouchDeviceConnection::ReleaseInterface()
{
    if (mDevIf) {
        if (auto* connected = mDevice.OwnValue<bool>(EParameterIDConnectionStatus)) {
            connected->SetVal(false);
        }
        mDevIf.reset();
    }
    if (COrvObservable* penEnabled = mDevice.FindChildX(EParameterIDPenEnabled)) {
        penEnabled->Unsubscribe(&mDevice, penEnabled->Name());
    }
}

void CTouchDeviceConnection::Start()
{
    if (!mDevIf) {
        ORV_ASSERT_MSG("mDevIf");
        return;
    }
    mDevIf->StartAsyncRead();
    auto* hidEnabled = mDevice.OwnValue<bool>(CTouchDevice::kHidEnabledID);
    mDevIf->SetHidEnableDisable(hidEnabled != nullptr && hidEnabled->GetVal());
}

void CTouchDeviceConnection::SwitchToCustomMode()
{
    SetReportMode(kCustomTouchMode);
}

void CTouchDeviceConnection::SwitchToHIDMode()
{
    SetReportMode(kHIDMode);
}

void CTouchDeviceConnection::SetReportMode(uint8_t mode_I)
{
    // A sensor that refuses stays in its mode; nothing else can be done.
    SendSetFeature({kModeReportID, mode_I, 0, 0});
}

bool CTouchDeviceConnection::SendSetFeature(const std::vector<uint8_t>& bytes_I)
{
    return mDevIf != nullptr && mDevIf->SetFeature(bytes_I);
}

bool CTouchDeviceConnection::IsConnected() const
{
    return mDevIf != nullptr && mDevIf->Opened();
}

std::string CTouchDeviceConnection::GetDevicePath() const
{
    if (IsConnected()) {
        return mDevIf->GetDevicePath();
    }
    auto* instance = mDevice.OwnValue<std::string>(EParameterIDHIDInstanceID);
    return instance != nullptr ? instance->GetVal() : std::string();
}

bool CTouchDeviceConnection::TDSharesLocationWithDevicePath(const std::string& path_I) const
{
    if (mDevIf) {
        return mDevIf->SharesLocationWithDevicePath(path_I);
    }
    return CDeviceInterface::DevicePathsAreForSameDevice(GetDevicePath(), path_I);
}

CDeviceInterface* CTouchDeviceConnection::GetDevIf() const
{
    ORV_ASSERT(mDevIf);
    return mDevIf.get();
}

// ---- Pause -----------------------------------------------------------------------------

void CTouchDeviceConnection::Pause()
{
    if (!mDevIf || mPaused) {
        return;
    }
    mPausedDevicePath = mDevIf->GetDevicePath();
    mDevice.LetGo();
    mDevIf->CloseDevice();
    mPaused = true;
}

void CTouchDeviceConnection::Resume()
{
    // A pause never outlives its resume, even if the interface went away.
    const bool wasPaused = mPaused;
    mPaused = false;
    if (!mDevIf || !wasPaused) {
        return;
    }
    mDevIf->OpenDevice(mPausedDevicePath);
    mDevice.Start();
    mPausedDevicePath.clear();
}

// ---- Enable switches -----------------------------------------------------------------

uint16_t CTouchDeviceConnection::HandleTouchEnabled(COrvGeneric* payload_I)
{
    if (payload_I == nullptr) {
        return 0;
    }
    const auto managerEnabled = ExpectedValue<bool>(payload_I, "pTouchEnabled");
    auto* enabled = mDevice.OwnValue<bool>(EParameterIDEnabled);
    ORV_ASSERT_TEXT(enabled, "pEnabled");
    if (managerEnabled && enabled != nullptr && enabled->GetVal() != *managerEnabled) {
        enabled->SetVal(*managerEnabled);
    }
    return 0;
}

uint16_t CTouchDeviceConnection::HandlePenEnabled(COrvGeneric* payload_I)
{
    const auto state = ExpectedValue<int16_t>(payload_I, "pPenEnable");
    if (!state) {
        return 0;
    }
    switch (*state) {
    case -1:
        break;
    case 0:
        CNotificationManager::GetInstance()->Notify(eNotifyPenDisable, &mDevice);
        break;
    case 1:
        CNotificationManager::GetInstance()->Notify(eNotifyPenEnable, &mDevice);
        break;
    default:
        ORV_ASSERT_MSG("Unhandled enable state");
        break;
    }
    return 0;
}

uint16_t CTouchDeviceConnection::HandleEnabled(COrvGeneric* payload_I)
{
    if (payload_I == nullptr || !mEnableArmed) {
        return 0;
    }
    const auto enabled = ExpectedValue<bool>(payload_I, "pEnabled");
    if (!enabled) {
        return 0;
    }
    // The pen-tablet driver hears of it, except for the call-back of Connect.
    // The tablet id is that driver's to give, some time after the sensor is
    // opened: until then the toggle goes with none (0xFFFF).
    if (mSubscriptionsDone) {
        const uint16_t tabletID = mDevice.GetDeviceId();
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
        mDevice.mFramePath.SwitchedOn();
        // The manager's switch follows any device that is enabled; the
        // device must not react to its own write through that switch.
        auto* managerEnabled = mDevice.RequestDataT<CTouchDevice::CValue<bool>>(mDevice.ManagerPath(kTouchEnabled));
        if (managerEnabled != nullptr && !managerEnabled->GetVal()) {
            mEnableArmed = false;
            managerEnabled->SetVal(true);
            mEnableArmed = true;
        }
    } else {
        mDevice.LetGo();
        // The sensor reports on while switched off: the touch it was let go
        // with is held back as after an opening, so that once switched on
        // again its lift makes no click.
        mDevice.mFramePath.Opened();
    }
    return 0;
}

uint16_t CTouchDeviceConnection::HandleHidEnabled(COrvGeneric* payload_I)
{
    if (payload_I == nullptr || !mEnableArmed) {
        return 0;
    }
    const auto hidEnabled = ExpectedValue<bool>(payload_I, "pHidEnabled");
    if (!hidEnabled || !mDevIf) {
        return 0;
    }
    auto* consumer = mDevice.OwnValue<bool>(CTouchDevice::kForegroundIsConsumerID);
    const bool consumerInFront = consumer != nullptr && consumer->GetVal();
    mDevIf->SetHidEnableDisable(*hidEnabled && !mPenInRange && !consumerInFront);
    return 0;
}

// ---- Pen state ---------------------------------------------------------------------------

uint16_t CTouchDeviceConnection::HandleSystemProximity(COrvGeneric* payload_I)
{
    const auto inProx = ExpectedValue<bool>(payload_I, "pPenNowInProx");
    auto* inRange = mDevice.OwnValue<bool>(EParameterIDPenInRange);
    if (inProx && inRange != nullptr && inRange->GetVal() != *inProx) {
        inRange->SetVal(*inProx);
    }
    return 0;
}

uint16_t CTouchDeviceConnection::HandlePenInRange(COrvGeneric* payload_I)
{
    const auto inRange = ExpectedValue<bool>(payload_I, "pPenInRange");
    if (!inRange) {
        return 0;
    }
    mPenInRange = *inRange;
    const int os = static_cast<int>(CSystemState::GetOSType());
    if (os >= kFirstWindows7Type && os <= kLastWindowsType && SensorFamilies::IsMultiTouchDisplay(mDevice.SensorIDValue())) {
        if (auto* hidEnabled = mDevice.OwnValue<bool>(CTouchDevice::kHidEnabledID)) {
            hidEnabled->SetVal(!mPenInRange);
        }
    }
    if (!mRejectionFromDown) {
        FollowPenState(mPenInRange);
    }
    return 0;
}

uint16_t CTouchDeviceConnection::HandlePenDown(COrvGeneric* payload_I)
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

void CTouchDeviceConnection::FollowPenState(bool penState_I)
{
    auto* rejectionState = mDevice.OwnValue<bool>(EParameterIDPenStateForRejection);
    if (rejectionState == nullptr || rejectionState->GetVal() == penState_I) {
        return;
    }
    rejectionState->SetVal(penState_I);
    // The mode may change only while the pen leaves the state it follows.
    if (!penState_I && mRejectionFromDownAllowed) {
        auto* request = mDevice.OwnValue<bool>(EParameterIDSetRejectionStateFromDown);
        mRejectionFromDown = request != nullptr && request->GetVal();
    }
}

uint16_t CTouchDeviceConnection::HandleSetRejectionStateFromDown(COrvGeneric* payload_I)
{
    const auto fromDown = ExpectedValue<bool>(payload_I, "pSetRejectionStateFromDown");
    auto* rejectionState = mDevice.OwnValue<bool>(EParameterIDPenStateForRejection);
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

// ---- The device -----------------------------------------------------------------------

void CTouchDevice::Start()
{
    ForgetContacts();
    mFramePath.Opened();
    mConnection.Start();
}

void CTouchDevice::WhenNotWaiting(std::function<void(CTouchDevice&)> work_I)
{
    if (!work_I) {
        return;
    }
    ReplyWait::RunWhenNotWaiting(mAlive, [this, work = std::move(work_I)]() { work(*this); });
}

uint16_t CTouchDevice::HandleTDUnplugged(COrvGeneric* payload_I)
{
    const auto path = ExpectedValue<std::string>(payload_I, "pPath");
    // A paused device's interface is closed but still its own: the unplug
    // releases it too, or a resume would open a path that is gone and a
    // quit would leave the interface behind.
    const auto holdsPath = [](CTouchDevice& device, const std::string& path_I) {
        return (device.IsConnected() || device.Connection().Paused()) &&
               StringUtilities::IEquals(path_I, device.GetDevicePath());
    };
    if (path && holdsPath(*this, *path)) {
        // Still this interface when the turn comes: a later one stays.
        WhenNotWaiting([holdsPath, unplugged = *path](CTouchDevice& device) {
            if (holdsPath(device, unplugged)) {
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

uint16_t CTouchDevice::ToggleDebugDraw(COrvGeneric*)
{
    return 0;
}

// ---- Pen state the model reports -------------------------------------------------------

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
