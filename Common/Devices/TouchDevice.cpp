#include "Common/Devices/TouchDevice.h"

#include "Common/Devices/RangedValue.h"
#include "Common/Devices/SensorFamilies.h"
#include "Common/Foundation/NotificationManager.h"
#include "Common/Filters/NodeValue.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvStatus.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

namespace {

// Straight up to the manager rather than through the root by name: the
// path must still resolve while the tree above is being taken down.
const char* const kTouchEnabled = "TouchEnabled";
const char* const kTouchDeviceDisplayList = "this/../../../SystemInfo/DisplayList/";

constexpr ENotificationID kBusNotifications[] = {eNotifyTDUnplugged, eNotifyDriverPause, eNotifyDriverResume,
                                                 eNotifyToggleDebugDraw};

// The ranged settings every model has, made as a device's own or apart.
std::unique_ptr<COrvObservable> PenEnabled(COrvObservable* parent_I)
{
    // -1 until the pen side tells; handlers act on -1, 0 and 1 only.
    return std::make_unique<CRangedValue<int16_t>>(-1, -1, 1, parent_I, "PenEnabled", EParameterIDPenEnabled);
}

std::unique_ptr<COrvObservable> TabletOrientation(COrvObservable* parent_I)
{
    // Stages turn frames by it; only the four orientations are taken.
    return std::make_unique<CRangedValue<uint16_t>>(
        CTouchDeviceSettings::kOrientationLandscape, 0, CTouchDeviceSettings::kOrientationLandscapeFlipped, parent_I,
        CTouchDeviceSettings::kTabletOrientation, EParameterIDOrientation);
}

std::unique_ptr<COrvObservable> DoubleClickAssistMultiplier(COrvObservable* parent_I)
{
    return std::make_unique<CRangedValue<double>>(1.0, 0.0, kNoUpperLimit, parent_I, "DoubleClickAssistMultiplier",
                                                  EParameterIDDoubleClickAssistMultiplier);
}

std::unique_ptr<COrvObservable> ScrollingSpeed(COrvObservable* parent_I)
{
    return std::make_unique<CRangedValue<double>>(0.0, kSpeedSettingMin, kSpeedSettingMax, parent_I,
                                                  "ScrollingSpeed", EParameterIDScrollingSpeed);
}

// Whether a peer's Set of the node may go ahead: a status refuses it and
// leaves the value as it is. A Set of this process goes through unchecked.
template <class Node>
class CPeerCheckedValue : public Node {
public:
    using Check = std::function<uint16_t(const Node&, const typename Node::ValueType&)>;

    CPeerCheckedValue(typename Node::ValueType initial_I, COrvObservable* parent_I, std::string name_I,
                      EEventIdentifier id_I, Check check_I)
        : Node(std::move(initial_I), parent_I, std::move(name_I), id_I), mCheck(std::move(check_I))
    {
    }

    void PerformEventCommand(CEventPacket& event_IO) override
    {
        if (event_IO.Command() == ECommandSet && event_IO.IsRemote()) {
            if (!this->TakesCurrentKey(event_IO)) {
                return;
            }
            event_IO.SetStatus(ORVSTATUS_SUCCESS);
            typename Node::ValueType value = this->GetVal();
            if (!Node::Traits::TryUnpack(event_IO, value)) {
                if (event_IO.Status() == ORVSTATUS_SUCCESS) {
                    event_IO.SetStatus(ORVSTATUS_API_BAD_DATA_SIZE);
                }
                return;
            }
            if (const uint16_t refused = mCheck(*this, value); refused != ORVSTATUS_SUCCESS) {
                event_IO.SetStatus(refused);
                return;
            }
            this->SetVal(std::move(value));
            return;
        }
        Node::PerformEventCommand(event_IO);
    }

private:
    Check mCheck;
};

template <class Node>
std::unique_ptr<Node> MakePeerCheckedValue(typename Node::ValueType initial_I, COrvObservable* parent_I,
                                           const char* name_I, EEventIdentifier id_I,
                                           typename CPeerCheckedValue<Node>::Check check_I)
{
    return std::make_unique<CPeerCheckedValue<Node>>(std::move(initial_I), parent_I, name_I, id_I,
                                                     std::move(check_I));
}

// What the sensor and its interface say of themselves (its id, its path,
// its wireless module) names the device in the saved preferences: a peer
// may read it, never set it.
template <class T>
uint16_t TouchDeviceIdentityCheck(const COrvVariant<T, ThreadPolicyUnsafeAccess>&, const T&)
{
    return ORVSTATUS_RESOURCE_ACCESS_DENIED;
}

// Stages divide by the sensor's size: both components must be positive.
uint16_t TouchDeviceExtentsCheck(const COrvVariant<SPoint, ThreadPolicySemaphore>&, const SPoint& extents_I)
{
    return extents_I.x > 0 && extents_I.y > 0 ? ORVSTATUS_SUCCESS : ORVSTATUS_API_BAD_PARAMETER;
}

// Only a display of the list can be followed: any other name would be
// taken back to the primary display at once.
uint16_t TouchDeviceDisplayCheck(const COrvVariant<std::string, ThreadPolicyUnsafeAccess>& node_I,
                                 const std::string& name_I)
{
    COrvObservable* device = node_I.GetParent();
    if (name_I.empty() || name_I.find('/') != std::string::npos || device == nullptr) {
        return ORVSTATUS_API_BAD_PARAMETER;
    }
    const COrvObservable* display = device->RequestDataX(kTouchDeviceDisplayList + name_I);
    return dynamic_cast<const CDisplayInfoNode*>(display) != nullptr ? ORVSTATUS_SUCCESS : ORVSTATUS_API_BAD_PARAMETER;
}

} // namespace

// ---- Construction and destruction ----------------------------------------------

CTouchDevice::CTouchDevice(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I)
    : COrvContainer(parent_I, std::move(name_I), id_I),
      mFramePath(*this),
      mConnection(*this),
      mSettings(*this),
      mTreeSubscriptions(*this)
{
    mUnfilteredData = Adopt(
        std::make_unique<CTouchFramePath::CUnfilteredNode>(mFramePath, this, EParameterIDUnfilteredData));
    CFrameNode* filteredData = AddLockedValue("FilteredData", EParameterIDFilteredData, TouchData());
    mFilterList = Adopt(std::make_unique<COrvContainer>(this, "FilterList", EObjectIDFilterList));
    mDisplayID = Adopt(MakePeerCheckedValue<CValue<std::string>>(std::string(), this, "DisplayID",
                                                                 EParameterIDDisplayID, &TouchDeviceDisplayCheck));
    AddValue("Version", EParameterIDFirmwareVersion, uint32_t{0});
    mRate = AddValue("Rate", EParameterIDRate, uint16_t{0});
    Adopt(PenEnabled(this));
    AddValue("PenInRange", EParameterIDPenInRange, false);
    AddValue("PenDown", EParameterIDPenDown, false);
    AddValue("PenStateForRejection", EParameterIDPenStateForRejection, false);
    AddValue("SetRejectionStateFromDown", EParameterIDSetRejectionStateFromDown, false);
    Adopt(MakePeerCheckedValue<CValue<std::string>>(std::string(), this, "HIDInstanceID",
                                                    EParameterIDHIDInstanceID, &TouchDeviceIdentityCheck<std::string>));
    mTabletSystemID = AddValue("TabletSystemID", EParameterIDTabletSystemID, int16_t{-1});
    mSensorID = Adopt(MakePeerCheckedValue<CValue<SENSOR_ID_>>(SID_INVALID, this, "SensorID", kSensorIDID,
                                                               &TouchDeviceIdentityCheck<SENSOR_ID_>));
    mPhysicalExtents = Adopt(MakePeerCheckedValue<CLockedValue<SPoint>>(
        SPoint(), this, "PhysicalExtents", EParameterIDPhysicalExtents, &TouchDeviceExtentsCheck));
    mLogicalExtents = Adopt(MakePeerCheckedValue<CLockedValue<SPoint>>(
        SPoint(), this, "LogicalExtents", EParameterIDLogicalExtents, &TouchDeviceExtentsCheck));
    AddValue("NumSidebuttons", EParameterIDNumSidebuttons, uint32_t{0});
    AddValue("Connected", EParameterIDConnectionStatus, false);
    AddValue("BlobsSupported", EParameterIDBlobsSupported, uint32_t{0});
    AddValue("TouchOverride", EParameterIDTouchOverride, false);
    Adopt(MakePeerCheckedValue<CValue<std::string>>(std::string(), this, "WLModuleID", EParameterIDWLIdentifier,
                                                    &TouchDeviceIdentityCheck<std::string>));
    AddLockedValue("RawPenPoint", EParameterIDRawPenPointMM, SPoint());
    AddLockedValue("TabletTiltAngles", EParameterIDTabletTiltAngles, SDeviceOrientation());
    Adopt(TabletOrientation(this));
    AddValue("LeftHandedMode", EParameterIDLeftHandedMode, uint8_t{0});
    Adopt(DoubleClickAssistMultiplier(this));
    Adopt(ScrollingSpeed(this));
    AddValue("ForegroundIsConsumer", kForegroundIsConsumerID, false);
    mFramePath.Attach({mUnfilteredData, filteredData, mFilterList, mRate, mLogicalExtents, mPhysicalExtents});
    // The model's own count is known from Init on.
    mFramePath.Reserve(1);
}

std::vector<std::unique_ptr<COrvObservable>> CTouchDevice::RangedSettings()
{
    std::vector<std::unique_ptr<COrvObservable>> settings;
    for (auto make : {&PenEnabled, &TabletOrientation, &DoubleClickAssistMultiplier, &ScrollingSpeed}) {
        settings.push_back(make(nullptr));
    }
    return settings;
}

CTouchDevice::~CTouchDevice()
{
    *mAlive = false;
    mGoingAway = true;
    LeaveBusAndManager();
    // No lift-all frame here: the model part of the device is gone already.
    mConnection.ReleaseInterface();
    // The values Connect follows go with the device: leave them first.
    for (EEventIdentifier id : {EParameterIDEnabled, kHidEnabledID, EParameterIDPenInRange, EParameterIDPenDown,
                                EParameterIDSetRejectionStateFromDown}) {
        if (COrvObservable* node = FindChildX(id)) {
            node->Unsubscribe(this, node->Name());
        }
    }
    while (!mTimers.empty()) {
        mTimers.back().timer->CancelTimer();
        mTimers.pop_back();
    }
    if (!mDisplayPath.empty()) {
        Unsubscribe(this, mDisplayPath);
        mDisplayPath.clear();
    }
    mDisplayID->Unsubscribe(this, mDisplayID->Name());
    // The chain goes before the values its stages subscribed to.
    DeleteFilterList();
}

void CTouchDevice::DeleteFilterList()
{
    // Stages follow values of stages before and after them: every one lets
    // go while the whole chain stands.
    if (mFilterList != nullptr) {
        for (int i = 0; i < mFilterList->GetChildCount(); ++i) {
            if (auto* stage = dynamic_cast<CDataFilter*>(mFilterList->GetChildX(static_cast<unsigned>(i)))) {
                stage->WithdrawSubscriptions();
            }
        }
    }
    DeleteChild(EObjectIDFilterList);
    mFilterList = nullptr;
    mFramePath.SetFilterList(nullptr);
}

void CTouchDevice::LeaveBusAndManager()
{
    // After the driver quit the bus is gone, and with it every registration.
    if (mOnBus && !GetQuitInProcess()) {
        CNotificationManager* bus = CNotificationManager::GetInstance();
        for (ENotificationID id : kBusNotifications) {
            bus->Unsubscribe(id, this);
        }
    }
    mOnBus = false;
    mTreeSubscriptions.RemoveAll();
}

// ---- Tree ----------------------------------------------------------------------

CEventPacketRouter* CTouchDevice::GetChild(const OBJECT_KEY& key_I)
{
    const EEventIdentifier id = key_I.Identifier();
    if (id == EParameterIDFirmwareVersion || id == EParameterIDConnectionStatus) {
        return nullptr;
    }
    return COrvContainer::GetChild(key_I);
}

void CTouchDevice::Init()
{
    COrvContainer::Init();

    CNotificationManager* bus = CNotificationManager::GetInstance();
    bus->Subscribe(eNotifyTDUnplugged, [this](COrvGeneric* payload) { return HandleTDUnplugged(payload); }, this);
    bus->Subscribe(eNotifyDriverPause, [this](COrvGeneric* payload) { return PauseDevice(payload); }, this);
    bus->Subscribe(eNotifyDriverResume, [this](COrvGeneric* payload) { return ResumeDevice(payload); }, this);
    bus->Subscribe(eNotifyToggleDebugDraw, [this](COrvGeneric* payload) { return ToggleDebugDraw(payload); }, this);
    mOnBus = true;

    mDisplayID->Subscribe([this](COrvGeneric* node) { return HandleDisplayID(node); }, this, mDisplayID->Name());
    mTreeSubscriptions.Add(ManagerPath(kTouchEnabled), [this](COrvGeneric* node) { return HandleTouchEnabled(node); });
    // Followed rather than looked up by path whenever the silence timer
    // starts or fires, which would build strings on the frame path. A device
    // outside a manager keeps the default.
    const std::string deadManPath = ManagerPath("DeadManTimeout");
    if (RequestDataX(deadManPath) != nullptr) {
        mTreeSubscriptions.Add(deadManPath, [this](COrvGeneric* node) { return mFramePath.HandleDeadManTimeout(node); });
    }

    mDisplayID->SetVal(SensorFamilies::IsVeltra(SensorIDValue()) ? MapToVeltra() : MapToPrimaryDisplay());
    mFramePath.Reserve(GetMaxNumOfFingers());
}

// ---- Identity ------------------------------------------------------------------

SENSOR_ID_ CTouchDevice::GetSensorID() const
{
    const SENSOR_ID_ sid = SensorIDValue();
    ORV_ASSERT_TEXT(sid != SID_INVALID, "FindChildT<COrvSensorID>(EParameterIDSensorID)->GetVal() != SID_INVALID");
    return sid;
}

uint16_t CTouchDevice::GetDeviceId() const
{
    return mTabletSystemID != nullptr ? static_cast<uint16_t>(mTabletSystemID->GetVal()) : 0xFFFF;
}

std::string CTouchDevice::GetWLModuleID() const
{
    const auto* node = FindChildT<CValue<std::string>>(EParameterIDWLIdentifier);
    return node != nullptr ? node->GetVal() : std::string();
}

std::string CTouchDevice::ManagerPath(const std::string& valueName_I)
{
    return "this/../../" + valueName_I;
}

// ---- Chain ---------------------------------------------------------------------

CDataFilter* CTouchDevice::AppendFilter(std::unique_ptr<CDataFilter> stage_I)
{
    return PlaceFilter(std::move(stage_I), [this](CDataFilter* stage) { return mFilterList->AddChild(stage); });
}

CDataFilter* CTouchDevice::InsertFilterAfter(std::unique_ptr<CDataFilter> stage_I, EEventIdentifier anchor_I)
{
    return PlaceFilter(std::move(stage_I),
                       [this, anchor_I](CDataFilter* stage) { return mFilterList->InsertAfter(stage, anchor_I); });
}

CDataFilter* CTouchDevice::InsertFilterBefore(std::unique_ptr<CDataFilter> stage_I, EEventIdentifier anchor_I)
{
    return PlaceFilter(std::move(stage_I),
                       [this, anchor_I](CDataFilter* stage) { return mFilterList->InsertBefore(stage, anchor_I); });
}

CDataFilter* CTouchDevice::PlaceFilter(std::unique_ptr<CDataFilter> stage_I,
                                       const std::function<bool(CDataFilter*)>& place_I)
{
    CDataFilter* stage = stage_I.get();
    if (mFilterList == nullptr || stage == nullptr || !place_I(stage)) {
        return nullptr;
    }
    stage_I.release();
    return stage;
}
