/*
 * Builds a touch device node and runs its life cycle. The constructor adopts the frame nodes,
 * "FilterList" and the value and setting nodes, then hands the frame path the nodes it reads and
 * writes. Init joins the notification bus and the manager's values and picks the initial display.
 * The destructor undoes this in a fixed order: deferred work, then bus and manager, interface,
 * value subscriptions, timers, display, and the chain last. Stages enter the chain through
 * PlaceFilter, which hands a stage over only when the list accepts it.
 */
#include "Common/Devices/TouchDevice.h"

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

// The bus notifications Init subscribes to one by one; LeaveBusAndManager withdraws exactly these,
// so the two lists have to stay in step.
constexpr ENotificationID kBusNotifications[] = {eNotifyTDUnplugged, eNotifyDriverPause, eNotifyDriverResume,
                                                 eNotifyToggleDebugDraw};

} // namespace

// ---- Construction and destruction ----------------------------------------------

CTouchDevice::CTouchDevice(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I)
    : COrvContainer(parent_I, std::move(name_I), id_I),
      mFramePath(*this),
      mConnection(*this),
      mSettings(*this),
      mTreeSubscriptions(*this)
{
    // Adopt returns null when the container refuses the child, and the node is then deleted,
    // leaving the member null.
    mUnfilteredData = Adopt(
        std::make_unique<CTouchFramePath::CUnfilteredNode>(mFramePath, this, EParameterIDUnfilteredData));
    // Kept only in a local: beyond the container, the frame path is the one holder of this
    // pointer.
    CFrameNode* filteredData = AddLockedValue("FilteredData", EParameterIDFilteredData, TouchData());
    mFilterList = Adopt(std::make_unique<COrvContainer>(this, "FilterList", EObjectIDFilterList));
    // Each setting's node where the tree has always had it, with its row's
    // start value; the model chooses its own after.
    mDisplayID = AddSetting<std::string>("DisplayID");
    AddSetting<uint32_t>("Version");
    mRate = AddValue("Rate", EParameterIDRate, uint16_t{0});
    AddSetting<int16_t>("PenEnabled");
    AddValue("PenInRange", EParameterIDPenInRange, false);
    AddValue("PenDown", EParameterIDPenDown, false);
    AddValue("PenStateForRejection", EParameterIDPenStateForRejection, false);
    AddValue("SetRejectionStateFromDown", EParameterIDSetRejectionStateFromDown, false);
    AddSetting<std::string>("HIDInstanceID");
    // Starts at -1, which GetDeviceId casts to 0xFFFF, the same answer as when the node is
    // missing.
    mTabletSystemID = AddValue("TabletSystemID", EParameterIDTabletSystemID, int16_t{-1});
    mSensorID = AddSetting<SENSOR_ID_>("SensorID");
    mPhysicalExtents = AddSetting<SPoint, ThreadPolicySemaphore>("PhysicalExtents");
    mLogicalExtents = AddSetting<SPoint, ThreadPolicySemaphore>("LogicalExtents");
    AddSetting<uint32_t>("NumSidebuttons");
    AddValue("Connected", EParameterIDConnectionStatus, false);
    AddValue("BlobsSupported", EParameterIDBlobsSupported, uint32_t{0});
    AddValue("TouchOverride", EParameterIDTouchOverride, false);
    AddSetting<std::string>("WLModuleID");
    AddLockedValue("RawPenPoint", EParameterIDRawPenPointMM, SPoint());
    AddLockedValue("TabletTiltAngles", EParameterIDTabletTiltAngles, SDeviceOrientation());
    AddSetting<uint16_t>(CTouchDeviceSettings::kTabletOrientation);
    AddSetting<uint8_t>("LeftHandedMode");
    AddSetting<double>("DoubleClickAssistMultiplier");
    AddSetting<double>("ScrollingSpeed");
    AddValue("ForegroundIsConsumer", kForegroundIsConsumerID, false);
    // These are raw pointers to children the container owns; DeleteFilterList tells the frame path
    // when "FilterList" goes.
    mFramePath.Attach({mUnfilteredData, filteredData, mFilterList, mRate, mLogicalExtents, mPhysicalExtents});
    // The model's own count is known from Init on.
    mFramePath.Reserve(1);
}

CTouchDevice::~CTouchDevice()
{
    *mAlive = false;
    // mAlive went false just before, so work deferred past a reply wait is dropped; from here on,
    // stages leave the device timers to the device.
    mGoingAway = true;
    LeaveBusAndManager();
    // No lift-all frame here: the model part of the device is gone already.
    mConnection.ReleaseInterface();
    // The values Connect follows go with the device: leave them first.
    for (EEventIdentifier id : {EParameterIDEnabled, kHidEnabledID, EParameterIDPenInRange, EParameterIDPenDown,
                                EParameterIDSetRejectionStateFromDown}) {
        // An identifier with no child is skipped.
        if (COrvObservable* node = FindChildX(id)) {
            node->Unsubscribe(this, node->Name());
        }
    }
    while (!mTimers.empty()) {
        // Each timer is cancelled before pop_back destroys the entry that owns it.
        mTimers.back().timer->CancelTimer();
        mTimers.pop_back();
    }
    // An empty path means there is no display subscription to leave.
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
        // Every stage withdraws before any is deleted; children that are not CDataFilter are
        // skipped by the cast.
        for (int i = 0; i < mFilterList->GetChildCount(); ++i) {
            if (auto* stage = dynamic_cast<CDataFilter*>(mFilterList->GetChildX(static_cast<unsigned>(i)))) {
                stage->WithdrawSubscriptions();
            }
        }
    }
    DeleteChild(EObjectIDFilterList);
    // Both the member and the frame path's pointer are nulled after the delete, so neither keeps
    // the freed list.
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
    // Tree subscriptions are removed whether or not the bus was left.
    mTreeSubscriptions.RemoveAll();
}

// ---- Tree ----------------------------------------------------------------------

CEventPacketRouter* CTouchDevice::GetChild(const OBJECT_KEY& key_I)
{
    const EEventIdentifier id = key_I.Identifier();
    // Lookups for these two keys never reach a child, even though "Connected" is a child made in
    // the constructor.
    if (id == EParameterIDFirmwareVersion || id == EParameterIDConnectionStatus) {
        return nullptr;
    }
    return COrvContainer::GetChild(key_I);
}

void CTouchDevice::Init()
{
    // The container's own Init runs before any subscription below.
    COrvContainer::Init();

    CNotificationManager* bus = CNotificationManager::GetInstance();
    // Each handler captures this; LeaveBusAndManager removes them through kBusNotifications, gated
    // on the mOnBus set just below.
    bus->Subscribe(eNotifyTDUnplugged, [this](COrvGeneric* payload) { return HandleTDUnplugged(payload); }, this);
    bus->Subscribe(eNotifyDriverPause, [this](COrvGeneric* payload) { return PauseDevice(payload); }, this);
    bus->Subscribe(eNotifyDriverResume, [this](COrvGeneric* payload) { return ResumeDevice(payload); }, this);
    bus->Subscribe(eNotifyToggleDebugDraw, [this](COrvGeneric* payload) { return ToggleDebugDraw(payload); }, this);
    mOnBus = true;

    // Subscribed before the SetVal at the end of Init, which chooses the initial display.
    mDisplayID->Subscribe([this](COrvGeneric* node) { return HandleDisplayID(node); }, this, mDisplayID->Name());
    mTreeSubscriptions.Add(ManagerPath(kTouchEnabled), [this](COrvGeneric* node) { return HandleTouchEnabled(node); });
    // Followed rather than looked up by path whenever the silence timer
    // starts or fires, which would build strings on the frame path. A device
    // outside a manager keeps the default.
    const std::string deadManPath = ManagerPath("DeadManTimeout");
    // The node is only probed here; the handler then follows it for as long as the subscription
    // lasts.
    if (RequestDataX(deadManPath) != nullptr) {
        mTreeSubscriptions.Add(deadManPath, [this](COrvGeneric* node) { return mFramePath.HandleDeadManTimeout(node); });
    }

    mDisplayID->SetVal(SensorFamilies::IsVeltra(SensorIDValue()) ? MapToVeltra() : MapToPrimaryDisplay());
    // During construction a virtual call reaches only the base, so the model's real finger count
    // replaces the Reserve(1) the constructor made.
    mFramePath.Reserve(GetMaxNumOfFingers());
}

// ---- Identity ------------------------------------------------------------------

SENSOR_ID_ CTouchDevice::GetSensorID() const
{
    const SENSOR_ID_ sid = SensorIDValue();
    // An invalid ID asserts but is still returned.
    ORV_ASSERT_TEXT(sid != SID_INVALID, "FindChildT<COrvSensorID>(EParameterIDSensorID)->GetVal() != SID_INVALID");
    return sid;
}

uint16_t CTouchDevice::GetDeviceId() const
{
    // A missing node gives 0xFFFF, and a value of -1 casts to the same 0xFFFF.
    return mTabletSystemID != nullptr ? static_cast<uint16_t>(mTabletSystemID->GetVal()) : 0xFFFF;
}

std::string CTouchDevice::GetWLModuleID() const
{
    const auto* node = FindChildT<CValue<std::string>>(EParameterIDWLIdentifier);
    // Returns an empty string when no string value node has that identifier.
    return node != nullptr ? node->GetVal() : std::string();
}

std::string CTouchDevice::ManagerPath(const std::string& valueName_I)
{
    // Two levels up from the device; for example, ManagerPath("TouchEnabled") gives
    // "this/../../TouchEnabled".
    return "this/../../" + valueName_I;
}

// ---- Chain ---------------------------------------------------------------------

CDataFilter* CTouchDevice::AppendFilter(std::unique_ptr<CDataFilter> stage_I)
{
    // The three placing calls differ only in the list operation they pass to PlaceFilter.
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
    // place_I runs only when the list exists and the stage is not null.
    if (mFilterList == nullptr || stage == nullptr || !place_I(stage)) {
        return nullptr;
    }
    // Ownership passes to the list only after it has accepted the stage; on any early return,
    // stage_I deletes the stage.
    stage_I.release();
    return stage;
}
