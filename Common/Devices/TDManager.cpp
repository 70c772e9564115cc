/*
 * Keeps the list of touch devices and pairs each opened sensor interface with one device record.
 * Interfaces arrive as an array at start, one at a time on plug-in, or from peer commands that
 * open wireless or override connections. ChooseDevice tries an exact path or module match, then a
 * record left by a pad that another pad took over, then a free record of the same model, and
 * otherwise creates one. Place then connects the interface, or retries after a delay while the
 * record still holds an older interface. The manager also reads and writes its own and its
 * devices' preferences, and can find the first refused value in a preference map.
 */
#include "Common/Devices/TDManager.h"

#include "Common/Devices/ClassFactory.h"
#include "Common/Devices/SettingValue.h"
#include "Common/Devices/TouchDevice.h"
#include "Common/Driver/DeviceInterface.h"
#include "Common/Driver/DeviceInterfaceArray.h"
#include "Common/Driver/HIDInterface.h"
#include "Common/Driver/SystemInfo.h"
#include "Common/Driver/TabletDriverInterface.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/NotificationManager.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvNotice.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/ReplyWait.h"
#include "Common/Foundation/Timer.h"
#include "Common/Foundation/TouchData.h"
#include "Common/Foundation/VendorID.h"
#include "Common/Settings/OrvelDefaults.h"
#include "Common/Settings/PrefsManager.h"
#include "Common/Settings/SettingsInteger.h"
#include "Common/Settings/SettingsMap.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

// Typed setting node, used below to reach the OEMDefaultsExist flag.
template <class T>
using CValue = COrvVariant<T, ThreadPolicyUnsafeAccess>;


// The manager's settings: those the preference file keeps, in this order,
// then the tuning the defaults files and peers set for the run, each with
// its start value. Times, lengths, angles, tolerances and factors are never
// negative.
constexpr SSetting kManagerSettings[] = {
    Setting("GesturesEnabled", EParameterIDGesturesEnabled, ESettingType::eFlag, ESettingLife::eSaved).Default(1),
    Setting("AdvancedGesturesEnabled", CTDManager::kAdvancedGesturesEnabledID, ESettingType::eFlag, ESettingLife::eSaved).Default(1),
    Setting("GesturesF1F2TimeoutMS", EParameterIDGesturesF1F2TimeoutMS, ESettingType::eUInt16, ESettingLife::eSaved).Default(400),
    Setting("GesturesPanScrollHysteresisMM", EParameterIDGesturesPanScrollHysteresisMM, ESettingType::eUInt16, ESettingLife::eSaved).Default(3),
    Setting("GesturesZoomHysteresisMM", EParameterIDGesturesZoomHysteresisMM, ESettingType::eUInt16, ESettingLife::eSaved).Default(10),
    Setting("GesturesRotateHysteresisDeg", EParameterIDGesturesRotateHysteresisDeg, ESettingType::eUInt16, ESettingLife::eSaved).Default(5),
    Setting("TAFClickF1F2TimeoutMS", EParameterIDTAFClickF1F2TimeoutMS, ESettingType::eUInt16, ESettingLife::eSaved).Default(500),
    Setting("PHRCEnabled", EParameterIDPHRCEnabled, ESettingType::eFlag, ESettingLife::eSaved).Default(1),
    Setting("PHRCLevel", EParameterIDPHRCLevel, ESettingType::eUInt16, ESettingLife::eSaved).Default(1),

    Setting("PHRCAnimationDelay", EParameterIDPHRCAnimationDelay, ESettingType::eDouble, ESettingLife::eRun).Ranged(0.0, kSettingNoUpperLimit).Default(0.5),
    Setting("AllowMultipleGestures", EParameterIDAllowMultipleGestures, ESettingType::eFlag, ESettingLife::eRun),
    Setting("PanScrollHysteresis", EParameterIDPanScrollHysteresis, ESettingType::eDouble, ESettingLife::eRun).Ranged(0.0, kSettingNoUpperLimit).Default(5.0),
    Setting("MaxGestureTime", EParameterIDMaxGestureTime, ESettingType::eDouble, ESettingLife::eRun).Ranged(0.0, kSettingNoUpperLimit).Default(0.3),
    Setting("MaxAngleChange", EParameterIDMaxAngleChange, ESettingType::eDouble, ESettingLife::eRun).Ranged(0.0, kSettingNoUpperLimit).Default(15.0),
    // An angle between two directions, in degrees.
    Setting("ParallelMovementTolerance", EParameterIDParallelMovementTolerance, ESettingType::eDouble, ESettingLife::eRun)
        .Ranged(0.0, 180.0).Default(30.0),
    // The greater speed over the smaller.
    Setting("SameSpeedTolerance", EParameterIDSameSpeedTolerance, ESettingType::eDouble, ESettingLife::eRun).Ranged(1.0, kSettingNoUpperLimit).Default(1.5),
    Setting("ThrowStepInterval", EParameterIDThrowStepInterval, ESettingType::eDouble, ESettingLife::eRun).Ranged(0.0, kSettingNoUpperLimit).Default(0.01),
    Setting("FastScrollingFactor", EParameterIDFastScrollingFactor, ESettingType::eDouble, ESettingLife::eRun)
        .Ranged(0.0, kSettingNoUpperLimit).Default(3.0),
    Setting("ContinuousAppSwitchGranularity", CTDManager::kContinuousAppSwitchGranularityID, ESettingType::eDouble, ESettingLife::eRun)
        .Ranged(0.0, kSettingNoUpperLimit).Default(5.0),
    Setting("MaxTapLength", EParameterIDMaxTapLength, ESettingType::eDouble, ESettingLife::eRun).Ranged(0.0, kSettingNoUpperLimit).Default(0.15),
    // Shares the identifier: reached by name only.
    Setting("MinTapLength", EParameterIDMaxTapLength, ESettingType::eDouble, ESettingLife::eRun).Ranged(0.0, kSettingNoUpperLimit),
    Setting("MaxTapDistance", EParameterIDMaxTapDistance, ESettingType::eDouble, ESettingLife::eRun).Ranged(0.0, kSettingNoUpperLimit).Default(5.0),
    Setting("TapClickDelayWithDrag", EParameterIDTapClickDelayWithDrag, ESettingType::eDouble, ESettingLife::eRun)
        .Ranged(0.0, kSettingNoUpperLimit).Default(0.19),
    Setting("DeadManTimeout", EParameterIDDeadManTimeout, ESettingType::eDouble, ESettingLife::eRun).Ranged(0.0, kSettingNoUpperLimit).Default(10.0),
    Setting("StickyDragReleaseTime", EParameterIDStickyDragReleaseTime, ESettingType::eDouble, ESettingLife::eRun)
        .Ranged(0.0, kSettingNoUpperLimit).Default(0.25),
    Setting("ForceMultiCal", EParameterIDForceMultiCal, ESettingType::eFlag, ESettingLife::eRun),
    Setting("ComPortName", EParameterIDCommName, ESettingType::eText, ESettingLife::eRun),
    Setting("DebugForceTDType", EParameterIDForceTDType, ESettingType::eText, ESettingLife::eRun).DefaultText("Undefined"),
    Setting("DoubleTapTime", EParameterIDDoubleTime, ESettingType::eDouble, ESettingLife::eRun).Ranged(0.0, kSettingNoUpperLimit).ChosenByDevice(),
    Setting("PenInCalibration", CTDManager::kPenInCalibrationID, ESettingType::eFlag, ESettingLife::eRun),
    Setting("OEMDefaultsExist", EParameterIDOEMDefaultsExist, ESettingType::eFlag, ESettingLife::eRun),
    Setting("TouchEnabled", EParameterIDTouchEnabled, ESettingType::eFlag, ESettingLife::eRun).Default(1),
    Setting("ThreshRotationDegrees", CTDManager::kThreshRotationDegreesID, ESettingType::eDouble, ESettingLife::eRun)
        .Ranged(0.0, kSettingNoUpperLimit),
};

// Unsubscribed by the destructor; Init subscribes to these three one by one, so a notice added
// there belongs here too.
constexpr ENotificationID kBusNotifications[] = {eNotifyTDInit, eNotifyTDPlugged, eNotifyAppSwitch};

// Products whose pen and touch sit at one place whatever the location says.
constexpr uint16_t kSamePathProducts[] = {0x30A, 0x30C, 0x325, 0x326, 0x34A, 0x34B, 0x34D,
                                          0x34E, 0x34F, 0x350, 0x351, 0x352, 0x353, 0x354};

// The receiver passes IsConnectableSensor without any model of its own; behind it the peer names
// the sensor.
constexpr SENSOR_ID_ kWirelessReceiverSID = SensorIDFromVendorProduct(ORVEL_VENDOR_ID, 0x0084);

bool IsMakersSensor(SENSOR_ID_ sid_I)
{
    // The vendor is the upper 16 bits of a sensor id and the product the lower 16.
    return (static_cast<uint32_t>(sid_I) >> 16) == ORVEL_VENDOR_ID;
}

// A path names what the wireless and override commands may open only when
// it is a supported touch sensor of the maker, or the maker's receiver.
bool IsConnectableSensor(SENSOR_ID_ sid_I)
{
    // Invalid ids and other vendors' sensors are refused before any table lookup.
    if (sid_I == SID_INVALID || !IsMakersSensor(sid_I)) {
        return false;
    }
    if (sid_I == kWirelessReceiverSID) {
        return true;
    }
    const SENSOR_INFO* row = GetSensorInfoFromList(sid_I, eSensorFlagsNone, eSensorFlagsNone);
    // The info row must be for exactly this id and report a touch usage, and the class factory
    // must have a model for it.
    return row != nullptr && row->sid == sid_I && row->touchUsage != 0 && CClassFactory::HasModel(sid_I);
}

// The interface's sensor id for the model matches; SID_INVALID, reported,
// for none.
SENSOR_ID_ ModelOf(CDeviceInterface* interface_I)
{
    if (interface_I == nullptr) {
        ORV_ASSERT_MSG("pInterface_I");
        return SID_INVALID;
    }
    const SENSOR_ID_ sid = interface_I->GetSensorID();
    ORV_ASSERT_TEXT(sid != SID_INVALID, "pInterface_I->GetSensorID() != SID_INVALID");
    return sid;
}

// A sensor that no model takes (a pen-only sensor of the maker, say) is
// plugged in all the same: it is none of the touch driver's, so its
// interface is closed and passed over without a word. One whose sensor id
// the interface cannot tell is the program's own fault, reported further on.
bool PassesOver(CDeviceInterface& interface_I)
{
    const SENSOR_ID_ sid = interface_I.GetSensorID();
    return sid != SID_INVALID && !CClassFactory::HasModel(sid);
}

// Saved devices the driver makes nothing for: each kind said once, in the
// words of the first met.
constinit OrvNotice::Kind sSavedDeviceWithoutSensor("A device of the touch preferences has no SensorID.");
constinit OrvNotice::Kind sSavedDeviceOfNoModel("A device of the touch preferences names no touch sensor known here.");

// What a saved device the driver cannot read leaves, as a line names it.
constexpr const char* kDeviceNotRead = "(none: the device is not read, nor saved again)";

// A saved device's SensorID, judged as every setting is.
const SSetting& SensorRow()
{
    return *SettingTable::Find(CTouchDevice::Settings(), "SensorID");
}

} // namespace

// ---- Construction --------------------------------------------------------------

CTDManager::CTDManager(COrvObservable* parent_I) : COrvContainer(parent_I, "TDManager", EObjectIDTDMgr)
{
    // In the order the tree has always had them, each from its row.
    const auto add = [this](const char* name) { AddSettingOfRow(*this, kManagerSettings, name); };
    add("PHRCLevel");
    add("PHRCEnabled");
    add("PHRCAnimationDelay");
    add("AllowMultipleGestures");
    add("PanScrollHysteresis");
    add("MaxGestureTime");
    add("MaxAngleChange");
    add("ParallelMovementTolerance");
    add("SameSpeedTolerance");
    add("ThrowStepInterval");
    add("FastScrollingFactor");
    add("ContinuousAppSwitchGranularity");
    add("MaxTapLength");
    add("MinTapLength");
    add("MaxTapDistance");
    add("TapClickDelayWithDrag");
    add("DeadManTimeout");
    add("StickyDragReleaseTime");
    add("ForceMultiCal");
    add("ComPortName");
    add("DebugForceTDType");
    // The system's double-click interval.
    AddSetting(*this, kManagerSettings, "DoubleTapTime", CSystemInfo::GetDoubleClickTime());
    add("PenInCalibration");
    // The device list sits between PenInCalibration and OEMDefaultsExist in the child order, and
    // CreateTD adds every device under it.
    AddChild(new COrvContainer(this, "TDList", EObjectIDTDList));
    add("OEMDefaultsExist");
    add("GesturesEnabled");
    add("AdvancedGesturesEnabled");
    add("GesturesF1F2TimeoutMS");
    add("GesturesPanScrollHysteresisMM");
    add("GesturesZoomHysteresisMM");
    add("GesturesRotateHysteresisDeg");
    add("TAFClickF1F2TimeoutMS");
    add("TouchEnabled");
    add("ThreshRotationDegrees");

    // Cached once; each later use checks it for null, so a failed lookup leaves the manager
    // without devices rather than crashing.
    mCachedTDList = FindChildT<COrvContainer>(EObjectIDTDList);
    ORV_ASSERT(mCachedTDList);
}

CTDManager::~CTDManager()
{
    *mAlive = false;
    // After a driver-quit notice (a byte-protocol peer may post one) the bus
    // holds nobody any more.
    if (mSubscribed && !GetQuitInProcess()) {
        for (ENotificationID id : kBusNotifications) {
            CNotificationManager::GetInstance()->Unsubscribe(id, this);
        }
    }
    // Waiting interfaces never reach a device now: close them.
    DropRetries();
    // The devices go first: they leave the manager's values they follow.
    if (mCachedTDList != nullptr) {
        // Detached from the manager and with notification off before deletion, so taking down the
        // list and its devices sends no change notices through the manager.
        RemoveChild_(mCachedTDList);
        mCachedTDList->SetNotifyState(false);
        delete mCachedTDList;
        mCachedTDList = nullptr;
    }
    // The defaults maps are released only after the devices built from them are gone.
    mOEMDefaults.reset();
    mUserDefaults.reset();
}

void CTDManager::Init()
{
    COrvContainer::Init();
    mOEMDefaults = OrvelDefaults::GetOEMDefaults();
    if (auto* exist = FindChildT<CValue<bool>>(EParameterIDOEMDefaultsExist)) {
        // False when GetOEMDefaults returned null.
        exist->SetVal(mOEMDefaults != nullptr);
    }
    // OEM defaults are applied before user defaults, the same order CreateTD uses for each device.
    DefaultFromSettings(mOEMDefaults);
    mUserDefaults = OrvelDefaults::GetUserDefaults();
    DefaultFromSettings(mUserDefaults);

    CNotificationManager* bus = CNotificationManager::GetInstance();
    // Subscriptions come only after every default is in place; mSubscribed tells the destructor to
    // unsubscribe.
    bus->Subscribe(eNotifyTDInit, [this](COrvGeneric* payload) { return HandleTDInit(payload); }, this);
    bus->Subscribe(eNotifyTDPlugged, [this](COrvGeneric* payload) { return HandleTDPlugged(payload); }, this);
    bus->Subscribe(eNotifyAppSwitch, [this](COrvGeneric* payload) { return HandleAppSwitch(payload); }, this);
    mSubscribed = true;
}

// ---- Lookups -------------------------------------------------------------------

template <class Pred>
CTouchDevice* CTDManager::FirstDevice(Pred pred_I)
{
    // With no device list nothing is found. Children that are not touch devices are skipped. A
    // predicate that always returns false turns this into a visit of every device.
    if (mCachedTDList == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < mCachedTDList->GetChildCount(); ++i) {
        auto* device = dynamic_cast<CTouchDevice*>(mCachedTDList->GetChildX(static_cast<unsigned>(i)));
        if (device != nullptr && pred_I(device)) {
            return device;
        }
    }
    return nullptr;
}

CEventPacketRouter* CTDManager::GetChild(const OBJECT_KEY& key_I)
{
    // Only touch-device keys are resolved here; every other identifier goes to the container's own
    // lookup.
    if (key_I.Identifier() != EObjectIDTD) {
        return COrvContainer::GetChild(key_I);
    }
    switch (key_I.AddressMode()) {
    case EAddrModeByIndex:
        // Only the low 16 bits are used: a reference of 0x1FFFF becomes 0xFFFF and so asks for the
        // last tablet used.
        return GetDeviceFromId(static_cast<uint16_t>(key_I.ReferenceInt() & 0xFFFF));
    case EAddrModeByString:
        return GetDeviceFromPath(key_I.ReferenceString());
    default:
        // Other address modes find nothing.
        return nullptr;
    }
}

CTouchDevice* CTDManager::GetDeviceFromId(uint16_t id_I)
{
    // 0xFFFF never names a device id here; it means the most recently used device.
    if (id_I == 0xFFFF) {
        return LastTabletUsed(nullptr);
    }
    return FirstDevice([id_I](CTouchDevice* device) { return device->GetDeviceId() == id_I; });
}

CTouchDevice* CTDManager::GetDeviceFromPath(const std::string& path_I)
{
    // Devices deleted in the control panel are not found, even when their path still matches.
    return FirstDevice(
        [&path_I](CTouchDevice* device) { return device->IsNotCPLDeleted() && device->GetDevicePath() == path_I; });
}

CTouchDevice* CTDManager::LastTabletUsed(double* timestamp_O)
{
    // Visits every device and compares the timestamp of its unfiltered frame, counting 0.0 without
    // one. The first device is kept as a fallback. With stamps 0, 2.5 and 1.0 the second device
    // wins with 2.5. With all zeros the first device comes back with 0.0. With no devices the
    // result is nullptr.
    CTouchDevice* last = nullptr;
    double greatest = 0.0;
    bool first = true;
    FirstDevice([&](CTouchDevice* device) {
        const auto* frame = device->FindChildT<CTouchDevice::CFrameNode>(EParameterIDUnfilteredData);
        const double stamp = frame != nullptr ? frame->GetVal().timestamp() : 0.0;
        if (first) {
            last = device;
            first = false;
        }
        // Strictly greater, so on a tie the earlier device stays.
        if (stamp > greatest) {
            greatest = stamp;
            last = device;
        }
        return false;
    });
    if (timestamp_O != nullptr) {
        *timestamp_O = greatest;
    }
    return last;
}

std::string CTDManager::FindDeviceOnSamePath(const std::string& path_I, SENSOR_ID_ sid_I)
{
    // A maker's product listed in kSamePathProducts lets any non-deleted device of the same sensor
    // id match whatever its location; otherwise the candidate must share a location with path_I.
    bool anyLocation = false;
    if (IsMakersSensor(sid_I)) {
        const auto product = static_cast<uint16_t>(sid_I & 0xFFFF);
        for (uint16_t same : kSamePathProducts) {
            anyLocation = anyLocation || product == same;
        }
    }
    CTouchDevice* device = FirstDevice([&](CTouchDevice* candidate) {
        return candidate->GetSensorID() == sid_I && candidate->IsNotCPLDeleted() &&
               (anyLocation || candidate->TDSharesLocationWithDevicePath(path_I));
    });
    // Empty when no device matches.
    return device != nullptr ? device->GetDevicePath() : std::string();
}

// ---- Matching ------------------------------------------------------------------

CTouchDevice* CTDManager::MatchDeviceWLIdentifier(CDeviceInterface* interface_I)
{
    if (interface_I == nullptr) {
        ORV_ASSERT_MSG("pInterface_I");
        return nullptr;
    }
    // An interface without a wireless module id matches nothing here, so wired pads fall through
    // to the path match.
    const std::string moduleID = interface_I->GetWLModuleID();
    if (moduleID.empty()) {
        return nullptr;
    }
    return FirstDevice(
        [&](CTouchDevice* device) { return device->IsNotCPLDeleted() && device->GetWLModuleID() == moduleID; });
}

CTouchDevice* CTDManager::MatchDevicePath(CDeviceInterface* interface_I)
{
    if (interface_I == nullptr) {
        ORV_ASSERT_MSG("pInterface_I");
        return nullptr;
    }
    const std::string path = interface_I->GetDevicePath();
    return FirstDevice([&](CTouchDevice* device) { return device->IsNotCPLDeleted() && device->GetDevicePath() == path; });
}

CTouchDevice* CTDManager::MatchDeviceExact(CDeviceInterface* interface_I)
{
    CTouchDevice* device = MatchDeviceWLIdentifier(interface_I);
    // The module id is tried before the path, so a wireless pad whose path changed still finds its
    // record.
    return device != nullptr ? device : MatchDevicePath(interface_I);
}

CTouchDevice* CTDManager::MatchDeviceModelNotConnected(CDeviceInterface* interface_I)
{
    const SENSOR_ID_ sid = ModelOf(interface_I);
    if (sid == SID_INVALID) {
        return nullptr;
    }
    // A paused device is still its pad's, its interface kept for the resume.
    return FirstDevice([sid](CTouchDevice* device) {
        return device->GetSensorID() == sid && !device->IsConnected() && !device->IsPaused() &&
               device->IsNotCPLDeleted();
    });
}

CTouchDevice* CTDManager::MatchDeviceNamed(CDeviceInterface* interface_I, std::span<CTouchDevice* const> reserved_I)
{
    // An exact match is returned even when its device is connected; ChooseDevice decides what that
    // means at start.
    if (CTouchDevice* exact = MatchDeviceExact(interface_I)) {
        return exact;
    }
    const std::string path = interface_I->GetDevicePath();
    const std::string moduleID = interface_I->GetWLModuleID();
    // Looks for a record this pad left when another pad took over its device, matched by a
    // non-empty path or module id.
    const auto taken = std::find_if(mTakenOver.begin(), mTakenOver.end(), [&](const STakenOver& entry) {
        return (!path.empty() && entry.path == path) || (!moduleID.empty() && entry.moduleID == moduleID);
    });
    if (taken == mTakenOver.end()) {
        return nullptr;
    }
    const STakenOver entry = *taken;
    // The record is removed whether or not it is used below, so each one is offered only once.
    mTakenOver.erase(taken);
    // A different sensor id means this is not the pad that owned the record: nothing is returned,
    // and the record is gone.
    if (entry.device->GetSensorID() != interface_I->GetSensorID()) {
        return nullptr;
    }
    // The device is in use if it is connected, paused, or reserved by an exact match at start.
    const bool plays = entry.device->IsConnected() || entry.device->IsPaused() ||
                       std::find(reserved_I.begin(), reserved_I.end(), entry.device) != reserved_I.end();
    if (!plays && entry.device->IsNotCPLDeleted()) {
        return entry.device;
    }
    // The other pad plays on; it keeps the device, and this one gets its
    // settings back on a device of its own.
    CTouchDevice* device = CreateTD(interface_I->GetSensorID());
    // The saved settings are keyed by the old device's name; they are re-keyed under the new
    // device's name so FromSettings finds them. A record of TD_1, for example, is restored onto
    // TD_4.
    if (device != nullptr && entry.settings) {
        auto rekeyed = CSettingsMap::New();
        rekeyed->SetKeyAndObject(device->GetName(), entry.settings);
        device->FromSettings(rekeyed);
    }
    return device;
}

CTouchDevice* CTDManager::TakeDeviceOfModel(CDeviceInterface* interface_I, std::span<CTouchDevice* const> reserved_I,
                                            std::span<CDeviceInterface* const> present_I)
{
    const SENSOR_ID_ sid = ModelOf(interface_I);
    if (sid == SID_INVALID) {
        return nullptr;
    }
    // The pads present: those of the devices played on or paused, and those
    // the caller names (at start, every pad found).
    std::vector<std::string> paths;
    std::vector<std::string> modules;
    // Empty names are never collected, so an interface without a module id never blocks a device
    // that has none either.
    const auto add = [&paths, &modules](const std::string& path_I, const std::string& module_I) {
        if (!path_I.empty()) {
            paths.push_back(path_I);
        }
        if (!module_I.empty()) {
            modules.push_back(module_I);
        }
    };
    for (CDeviceInterface* present : present_I) {
        if (present != nullptr) {
            add(present->GetDevicePath(), present->GetWLModuleID());
        }
    }
    // Visits every device and adds the names of those connected or paused.
    FirstDevice([&add](CTouchDevice* device) {
        if (device->IsConnected() || device->IsPaused()) {
            add(device->GetDevicePath(), device->GetWLModuleID());
        }
        return false;
    });
    // True only for a non-empty name found in the list.
    const auto names = [](const std::vector<std::string>& list_I, const std::string& name_I) {
        return !name_I.empty() && std::find(list_I.begin(), list_I.end(), name_I) != list_I.end();
    };
    const auto free = [&](CTouchDevice* candidate) {
        // A paused device is still its pad's; a record that names a pad
        // present is that pad's, the first of two naming one as much as the
        // second.
        return candidate->GetSensorID() == sid && !candidate->IsConnected() && !candidate->IsPaused() &&
               candidate->IsNotCPLDeleted() &&
               std::find(reserved_I.begin(), reserved_I.end(), candidate) == reserved_I.end() &&
               !names(paths, candidate->GetDevicePath()) && !names(modules, candidate->GetWLModuleID());
    };
    // One that a wireless pad had first: the same pad on a cable, say.
    CTouchDevice* device =
        FirstDevice([&free](CTouchDevice* candidate) { return free(candidate) && !candidate->GetWLModuleID().empty(); });
    // When no free device of the model had a module id, any free device of the model is taken.
    if (device == nullptr) {
        device = FirstDevice(free);
    }
    if (device == nullptr) {
        return nullptr;
    }
    // The pad it named may come back while this one plays on it: its record
    // is kept for it as it is now.
    const std::string named = device->GetDevicePath();
    const std::string namedModule = device->GetWLModuleID();
    // A record is kept only when the taken device's path or module id names a different pad; a
    // device that already names this pad needs none.
    if ((!named.empty() && named != interface_I->GetDevicePath()) ||
        (!namedModule.empty() && namedModule != interface_I->GetWLModuleID())) {
        // An older record for the same names is dropped first, so each pad has at most one record.
        std::erase_if(mTakenOver, [&](const STakenOver& entry) {
            return (!named.empty() && entry.path == named) || (!namedModule.empty() && entry.moduleID == namedModule);
        });
        // Snapshots the settings before this pad changes them. The stored map is the one under the
        // device's name, or null when ToSettings gave nothing.
        const std::shared_ptr<CSettingsMap> saved = device->ToSettings(false);
        mTakenOver.push_back({named, namedModule, device,
                              saved ? saved->ObjectForKey<CSettingsMap>(device->GetName()) : nullptr});
    }
    return device;
}

CTouchDevice* CTDManager::ChooseDevice(CDeviceInterface* interface_I, EPlace place_I,
                                       std::span<CTouchDevice* const> reserved_I,
                                       std::span<CDeviceInterface* const> present_I)
{
    CTouchDevice* device = MatchDeviceNamed(interface_I, reserved_I);
    // At start a device still played on is no pad's to take; later it is
    // this pad's own, still holding its old interface, and waited for.
    if (device != nullptr && place_I == EPlace::Start && device->IsConnected()) {
        device = nullptr;
    }
    if (device == nullptr) {
        device = TakeDeviceOfModel(interface_I, reserved_I, present_I);
    }
    // A new record is the last resort; the result is null only if CreateTD fails.
    if (device == nullptr) {
        device = CreateTD(interface_I->GetSensorID());
    }
    return device;
}

// ---- Devices -------------------------------------------------------------------

CTouchDevice* CTDManager::CreateTD(SENSOR_ID_ sid_I)
{
    if (mCachedTDList == nullptr) {
        return nullptr;
    }
    // Named after the current child count: with three devices listed, the new one is TD_3.
    const std::string name = "TD_" + std::to_string(mCachedTDList->GetChildCount());
    std::unique_ptr<CTouchDevice> device = CClassFactory::GetTouchDevice(sid_I, mCachedTDList, name, EObjectIDTD);
    if (!device) {
        ORV_ASSERT_MSG("pKnownTouchDevice");
        return nullptr;
    }
    // Init runs first. Then come OEM defaults, the model's side-button defaults and user defaults.
    // When running as the system, the saved system-mode preferences of this name follow. Each is
    // applied over the one before.
    device->Init();
    device->DefaultFromSettings(mOEMDefaults);
    device->SetCustomSidebuttonDefaults();
    device->DefaultFromSettings(mUserDefaults);
    if (CSystemInfo::IsRunningAsSystem()) {
        if (auto saved = CSettingsMap::CastToMap(CSystemInfo::GetSystemModePrefs(name))) {
            device->FromSettings(saved);
        }
    }
    // If the list refuses the child, the unique_ptr still owns the device and deletes it on
    // return.
    if (!mCachedTDList->AddChild(device.get())) {
        return nullptr;
    }
    // Ownership passes to the list once the device is added.
    return device.release();
}

void CTDManager::CloseAndDelete(std::unique_ptr<CDeviceInterface> interface_I)
{
    // A null interface is ignored; otherwise it is closed, and the by-value unique_ptr deletes it
    // when the function returns.
    if (interface_I) {
        interface_I->CloseDevice();
    }
}

void CTDManager::Place(CTouchDevice* device_I, std::unique_ptr<CDeviceInterface> interface_I)
{
    // With no device the interface is closed. A device still connected, and so holding an older
    // interface, gets this one after a retry delay. Otherwise the interface is connected and the
    // device started.
    if (device_I == nullptr) {
        CloseAndDelete(std::move(interface_I));
    } else if (device_I->IsConnected()) {
        StartRetry(std::move(interface_I));
    } else {
        device_I->Connect(std::move(interface_I));
        device_I->Start();
    }
}

uint16_t CTDManager::HandleTDInit(COrvGeneric* payload_I)
{
    // Other payloads skip the pairing, but init-complete is still sent below.
    if (auto* array = dynamic_cast<CDeviceInterfaceArray*>(payload_I)) {
        // Every exact match is decided before any interface is connected, and
        // a device that names a pad present is that pad's alone: the pads no
        // saved device names take, in order, the devices of their model that
        // no pad present is matched to, then new ones.
        std::vector<std::pair<std::unique_ptr<CDeviceInterface>, CTouchDevice*>> pairs;
        std::vector<CTouchDevice*> reserved;
        std::vector<CDeviceInterface*> present;
        for (size_t i = 0; i < array->Count(); ++i) {
            CDeviceInterface* interface = array->Item(i);
            if (interface == nullptr) {
                ORV_ASSERT_MSG("CTDManager::HandleTDInit - NULL CDeviceInterface* ...");
                continue;
            }
            if (PassesOver(*interface)) {
                // ZeroItem hands the interface out of the array, so this function owns it from
                // here on.
                CloseAndDelete(array->ZeroItem(i));
                continue;
            }
            CTouchDevice* exact = MatchDeviceExact(interface);
            // A connected exact match is reported and dropped, so this pad is paired in the second
            // pass like an unmatched one.
            if (exact != nullptr && exact->IsConnected()) {
                ORV_ASSERT_MSG("Found an exact touch device but is is still connected");
                exact = nullptr;
            }
            if (exact != nullptr) {
                reserved.push_back(exact);
            }
            // Every pad kept counts as present, matched or not, so TakeDeviceOfModel leaves
            // records naming any of them alone.
            present.push_back(interface);
            pairs.emplace_back(array->ZeroItem(i), exact);
        }
        for (auto& [interface, exact] : pairs) {
            // A pad whose sensor id is invalid is reported and deleted by resetting its pointer.
            if (interface->GetSensorID() == SID_INVALID) {
                ORV_ASSERT_MSG("CTDManager::HandleTDInit - invalid tablet model while searching for matched devices!");
                interface.reset();
                continue;
            }
            // Two pads never share a device (two exact matches of one): the
            // second finds it played on.
            CTouchDevice* device = exact != nullptr && !exact->IsConnected()
                                       ? exact
                                       : ChooseDevice(interface.get(), EPlace::Start, reserved, present);
            if (device == nullptr) {
                interface.reset();
                continue;
            }
            // Connect takes ownership of the interface, and each connect is followed by Start.
            device->Connect(std::move(interface));
            device->Start();
        }
    }

    // Sent whatever the payload was. Without a driver link the packet only gets a lost-connection
    // status, which the assertion below does not treat as a failure with the pen driver.
    CEventPacket initComplete;
    initComplete.SetCommand(ECommandSet);
    initComplete.AddKey(EObjectIDDriver).AddKey(EParameterIDDerazIrovudTDInitComplete);
    if (std::shared_ptr<CDriverInterface> link = CTabletDriverInterface::Instance()) {
        link->SendEvent(initComplete, true);
    } else {
        initComplete.SetStatus(ORVSTATUS_TABLET_LOST_CONNECTION);
    }
    ORV_ASSERT_TEXT(!CTabletDriverInterface::FailedWithPenDriver(initComplete),
                    "initComplete.Status() != ORVSTATUS_FAILURE");
    // Every path returns 0.
    return 0;
}

uint16_t CTDManager::HandleTDPlugged(COrvGeneric* payload_I)
{
    // Anything other than an interface is ignored and not taken over.
    auto* raw = dynamic_cast<CDeviceInterface*>(payload_I);
    if (raw == nullptr) {
        return 0;
    }
    // The poster hands the interface over with the notice.
    std::unique_ptr<CDeviceInterface> interface(raw);
    if (PassesOver(*raw)) {
        CloseAndDelete(std::move(interface));
        return 0;
    }
    // Placed later than start: an exact match still connected keeps its record, and this interface
    // waits through a retry.
    Place(ChooseDevice(raw, EPlace::Later), std::move(interface));
    return 0;
}

uint16_t CTDManager::HandleAppSwitch(COrvGeneric*)
{
    // The multi-touch API client manager follows the foreground application
    // once it exists.
    return 0;
}

void CTDManager::StartRetry(std::unique_ptr<CDeviceInterface> interface_I)
{
    // The entry is pushed first so the timer callback can carry its address. If no timer could be
    // made, the interface is closed and the entry removed at once.
    mRetries.push_back(SRetry{CTimer::New(false), std::move(interface_I)});
    SRetry* retry = &mRetries.back();
    if (!retry->timer) {
        CloseAndDelete(std::move(retry->interface));
        mRetries.pop_back();
        return;
    }
    // The callback keeps only a weak reference to mAlive and does nothing once that reference has
    // expired.
    std::weak_ptr<bool> alive = mAlive;
    retry->timer->Init([this, retry, alive]() {
        if (alive.lock()) {
            ConnectDelayCallback(retry);
        }
    });
    retry->timer->SetAutoDeletesOnFire(true);
    // After kConnectRetryDelay the callback looks the entry up again and, if it is still listed,
    // chooses and places a device for its interface.
    retry->timer->StartTimer(kConnectRetryDelay);
}

void CTDManager::DropRetries()
{
    // Each timer is cancelled before its interface is closed and its entry removed.
    while (!mRetries.empty()) {
        SRetry& retry = mRetries.front();
        retry.timer->CancelTimer();
        CloseAndDelete(std::move(retry.interface));
        mRetries.pop_front();
    }
}

void CTDManager::LetGoOfInterfaces()
{
    // Pending retries go first. Then every device's current interface is set to be disconnected
    // when that device's turn comes, not at once.
    DropRetries();
    FirstDevice([](CTouchDevice* device) {
        // Still that interface when the turn comes: a later one stays.
        if (CDeviceInterface* held = device->DevIf()) {
            device->WhenNotWaiting([held](CTouchDevice& still) {
                if (still.DevIf() == held) {
                    still.Disconnect();
                }
            });
        }
        return false;
    });
}

void CTDManager::ConnectDelayCallback(SRetry* retry_I)
{
    // The retry is found by address; if DropRetries already removed it, nothing is done.
    auto found = mRetries.begin();
    while (found != mRetries.end() && &*found != retry_I) {
        ++found;
    }
    if (found == mRetries.end()) {
        return;
    }
    // The timer deletes itself after this call.
    (void)found->timer.release();
    std::unique_ptr<CDeviceInterface> interface = std::move(found->interface);
    mRetries.erase(found);

    // The interface is then chosen for and placed as on a plug-in.
    CTouchDevice* device = ChooseDevice(interface.get(), EPlace::Later);
    Place(device, std::move(interface));
}

// ---- Commands ------------------------------------------------------------------

void CTDManager::PerformEventCommand(CEventPacket& event_IO)
{
    const OBJECT_KEY* key = event_IO.CurrentKey();
    // A missing key maps to -1 and falls to the container's handler.
    switch (key != nullptr ? static_cast<int>(key->Identifier()) : -1) {
    // A connection is made or taken away; there is nothing to read or set.
    case EParameterIDBase:
        if (event_IO.Command() == ECommandCreate) {
            PerformConnectionOverride(event_IO);
        } else {
            event_IO.SetStatus(ORVSTATUS_METHOD_NOT_IMPLEMENTED);
        }
        return;
    case EParameterIDWLConnection:
        // Create connects and destroy disconnects; any other command is refused.
        if (event_IO.Command() == ECommandCreate || event_IO.Command() == ECommandDestroy) {
            PerformWirelessConnection(event_IO);
        } else {
            event_IO.SetStatus(ORVSTATUS_METHOD_NOT_IMPLEMENTED);
        }
        return;
    case EParameterIDLastTabletUsed:
    case EParameterIDLastTabletUsedTimestamp:
        PerformLastTabletUsedEventCommand(event_IO);
        return;
    case EParameterIDDovodOdavarID:
        PerformDovodOdavarIDEventCommand(event_IO);
        return;
    default:
        COrvContainer::PerformEventCommand(event_IO);
        return;
    }
}

void CTDManager::PerformLastTabletUsedEventCommand(CEventPacket& event_IO)
{
    // Repeats the dispatch check, so a direct call with another key fails with an internal status.
    const EEventIdentifier id = event_IO.CurrentKey()->Identifier();
    if (id != EParameterIDLastTabletUsed && id != EParameterIDLastTabletUsedTimestamp) {
        event_IO.SetStatus(ORVSTATUS_INTERNAL_UNEXPECTED);
        return;
    }
    // Kept by the devices' own use: read only.
    if (event_IO.Command() != ECommandGet) {
        event_IO.SetStatus(ORVSTATUS_METHOD_NOT_IMPLEMENTED);
        return;
    }
    double timestamp = 0.0;
    CTouchDevice* device = LastTabletUsed(&timestamp);
    if (device == nullptr) {
        // With no device at all, the request fails as missing.
        event_IO.SetStatus(ORVSTATUS_RESOURCE_MISSING);
        return;
    }
    if (id == EParameterIDLastTabletUsed) {
        event_IO.PackString(device->GetDevicePath());
    } else {
        // The timestamp is scaled by 1000 and floored: 12.3456 is sent as 12345.
        event_IO.PackData_(static_cast<uint32_t>(std::floor(timestamp * 1000.0)));
    }
}

void CTDManager::PerformDovodOdavarIDEventCommand(CEventPacket& event_IO)
{
    if (event_IO.Command() != ECommandGet) {
        event_IO.SetStatus(ORVSTATUS_METHOD_NOT_IMPLEMENTED);
        return;
    }
    // The pen's path comes from the packet data and the sensor id from the key's reference. The
    // reply is the path of a device of the partner sensor on the same path, or empty.
    const std::string penPath = event_IO.UnPackString(std::string());
    const auto sid = static_cast<SENSOR_ID_>(event_IO.CurrentKey()->ReferenceInt());
    event_IO.PackString(FindDeviceOnSamePath(penPath, PartnerSIDForSID(sid)));
}

// What a peer asks for here it describes in the packet's data: a request
// without the description it needs is refused with the status alone.
void CTDManager::PerformConnectionOverride(CEventPacket& event_IO)
{
    std::shared_ptr<CSettingsMap> info;
    // The map must be present and must carry a true ConnectionOverride flag.
    if (!event_IO.TryUnPackData_(info) || !info || !info->BoolForKeyWithDefault("ConnectionOverride", false)) {
        event_IO.SetStatus(ORVSTATUS_API_BAD_PARAMETER);
        return;
    }
    // A missing SensorID reads as -1, which the check below refuses.
    const auto model = static_cast<SENSOR_ID_>(info->IntegerForKeyWithDefault("SensorID", int64_t{-1}));
    // Only a touch sensor of the maker is ever connected this way: the
    // receiver is no model of its own.
    if (!IsConnectableSensor(model) || model == kWirelessReceiverSID) {
        event_IO.SetStatus(ORVSTATUS_FAILURE);
        return;
    }
    const std::string matchName = info->StringForKeyWithDefault("CommName", std::string());
    // Connecting may take the interface of a device whose frame waits for
    // the pen-tablet driver: then it is accepted now and done afterwards.
    if (ReplyWait::MustDefer()) {
        ReplyWait::RunWhenNotWaiting(mAlive, [this, model, matchName]() { ConnectOverride(model, matchName); });
        // Success is reported before the connection is tried, so a later failure of the deferred
        // call never reaches the peer.
        event_IO.SetStatus(ORVSTATUS_SUCCESS);
        return;
    }
    event_IO.SetStatus(ConnectOverride(model, matchName));
}

uint16_t CTDManager::ConnectOverride(SENSOR_ID_ model_I, const std::string& matchName_I)
{
    // A fresh HID interface is given the model's sensor id. It goes to the first unconnected
    // device of that model, or to a new one.
    std::unique_ptr<CDeviceInterface> interface = CDeviceInterface::NewHIDIF();
    if (!interface) {
        return ORVSTATUS_FAILURE;
    }
    interface->SetWLSensorID(model_I);
    CTouchDevice* device = MatchDeviceModelNotConnected(interface.get());
    if (device == nullptr) {
        device = CreateTD(interface->GetSensorID());
    }
    if (device == nullptr) {
        return ORVSTATUS_FAILURE;
    }
    // The override name is paired with the chosen device's path before Connect takes the
    // interface.
    interface->SetOverrideName(matchName_I, device->GetDevicePath());
    device->Connect(std::move(interface));
    return ORVSTATUS_SUCCESS;
}

void CTDManager::PerformWirelessConnection(CEventPacket& event_IO)
{
    std::shared_ptr<CSettingsMap> info;
    // Both create and destroy need a settings map in the data.
    if (!event_IO.TryUnPackData_(info) || !info) {
        event_IO.SetStatus(ORVSTATUS_API_BAD_PARAMETER);
        return;
    }
    // Names the peer left out match no device.
    const std::string hidID = info->StringForKeyWithDefault("CommName", std::string());
    const std::string wlID = info->StringForKeyWithDefault("WLModuleID", std::string());

    if (event_IO.Command() == ECommandDestroy) {
        // A path with no device fails at once; the disconnect itself is deferred and reported as
        // success before it happens.
        if (GetDeviceFromPath(hidID) == nullptr) {
            event_IO.SetStatus(ORVSTATUS_OBJECT_NOT_FOUND);
            return;
        }
        // A frame of this device may be waiting on the pen-tablet driver;
        // the device is looked up again when its turn comes.
        ReplyWait::RunWhenNotWaiting(mAlive, [this, hidID]() {
            if (CTouchDevice* still = GetDeviceFromPath(hidID)) {
                still->Disconnect();
            }
        });
        event_IO.SetStatus(ORVSTATUS_SUCCESS);
        return;
    }

    // A missing SensorID reads as -1; it is used only when the sensor opened is the receiver.
    const auto sensorID = static_cast<SENSOR_ID_>(info->IntegerForKeyWithDefault("SensorID", int64_t{-1}));
    if (ReplyWait::MustDefer()) {
        ReplyWait::RunWhenNotWaiting(mAlive,
                                     [this, hidID, wlID, sensorID]() { ConnectWireless(hidID, wlID, sensorID); });
        event_IO.SetStatus(ORVSTATUS_SUCCESS);
        return;
    }
    event_IO.SetStatus(ConnectWireless(hidID, wlID, sensorID));
}

uint16_t CTDManager::ConnectWireless(const std::string& hidID_I, const std::string& wlID_I, SENSOR_ID_ sensorID_I)
{
    // A device already connected at this path makes the request succeed without opening anything.
    if (CTouchDevice* existing = GetDeviceFromPath(hidID_I); existing != nullptr && existing->IsConnected()) {
        return ORVSTATUS_SUCCESS;
    }
    std::unique_ptr<CDeviceInterface> interface = CDeviceInterface::NewHIDIF();
    if (!interface) {
        return ORVSTATUS_FAILURE;
    }
    // The path must be opened before the interface can report its sensor id.
    if (!interface->OpenDevice(hidID_I)) {
        CloseAndDelete(std::move(interface));
        return ORVSTATUS_FAILURE;
    }
    // Only the maker's supported sensors and its receiver stay open.
    if (!IsConnectableSensor(interface->GetSensorID())) {
        CloseAndDelete(std::move(interface));
        return ORVSTATUS_FAILURE;
    }
    // For the receiver, the peer's module id and sensor id are set on the interface.
    if (interface->GetSensorID() == kWirelessReceiverSID) {
        interface->SetWLModuleID(wlID_I);
        interface->SetWLSensorID(sensorID_I);
    }
    // The sensor is the one opened, or, behind the receiver, the one the
    // peer names: that one may name no model at all.
    if (!CClassFactory::HasModel(interface->GetSensorID())) {
        CloseAndDelete(std::move(interface));
        return ORVSTATUS_API_BAD_PARAMETER;
    }
    Place(ChooseDevice(interface.get(), EPlace::Later), std::move(interface));
    return ORVSTATUS_SUCCESS;
}

// ---- Settings ------------------------------------------------------------------

std::span<const SSetting> CTDManager::Settings()
{
    // The whole table, saved rows and run-only rows alike.
    return kManagerSettings;
}

std::shared_ptr<CSettingsMap> CTDManager::ToSettings(bool verbose_I) const
{
    // Only saved rows are written. Each node's map is merged into one, then the device list's map
    // is added, and the result is wrapped under the manager's name.
    auto merged = CSettingsMap::New();
    for (const SSetting& row : kManagerSettings) {
        if (!row.Saved()) {
            continue;
        }
        if (COrvObservable* node = FindChildX(std::string(row.name))) {
            merged->MergeMapObject(node->ToSettings(verbose_I));
        }
    }
    if (mCachedTDList != nullptr) {
        merged->MergeMapObject(mCachedTDList->ToSettings(verbose_I));
    }
    auto result = CSettingsMap::New();
    result->SetKeyAndObject(GetName(), merged);
    return result;
}

void CTDManager::FromSettings(std::shared_ptr<CSettingsMap> map_I)
{
    if (!map_I) {
        return;
    }
    using EState = SettingTable::SVerdict::EState;
    const std::string ownPlace = GetName();
    // SayNoMap returns true only after reporting a refusal, and then nothing is read.
    if (SayNoMap(*map_I, ownPlace, ownPlace, "(the manager's defaults, and no saved device)")) {
        return;
    }
    auto own = map_I->ObjectForKey<CSettingsMap>(GetName());
    // Without a manager entry everything stays at its defaults.
    if (!own) {
        return;
    }
    const CSettingsPlace place(*this, ownPlace);
    for (const SSetting& row : kManagerSettings) {
        // Run-only rows are never read from the file.
        if (!row.Saved()) {
            continue;
        }
        if (COrvObservable* node = FindChildX(std::string(row.name))) {
            node->FromSettings(own);
        }
    }
    const std::string listPlace = ownPlace + "/TDList";
    if (SayNoMap(*own, "TDList", listPlace, "(no saved device)")) {
        return;
    }
    auto list = own->ObjectForKey<CSettingsMap>("TDList");
    if (!list) {
        return;
    }
    const SSetting& sensorRow = SensorRow();
    // Each key is a saved device. One that is no map, has an unfit or unknown SensorID, or cannot
    // be created is skipped, and the rest are still read.
    for (const std::string& key : list->KeysWithLeftOut()) {
        const std::string devicePlace = listPlace + "/" + key;
        if (SayNoMap(*list, key, devicePlace, kDeviceNotRead)) {
            continue;
        }
        auto entry = list->ObjectForKey<CSettingsMap>(key);
        if (!entry) {
            continue;
        }
        // A SensorID it cannot read is said as what it holds, not as none.
        if (const SettingTable::SVerdict sensor = SettingTable::Judge(sensorRow, *entry, sensorRow.name);
            sensor.state == EState::eUnfit) {
            COrvVariantBase::ReportOutOfRange(devicePlace + "/" + sensorRow.name, sensor.shown,
                             SettingTable::Reason(sensorRow, sensor), kDeviceNotRead);
            continue;
        }
        const std::optional<SENSOR_ID_> sid = SavedDeviceSensor(entry);
        if (!sid) {
            SayDeviceNotRead(key, entry);
            continue;
        }
        // A new device with its defaults already applied; the saved entry is then read over them.
        CTouchDevice* device = CreateTD(*sid);
        if (device == nullptr) {
            continue;
        }
        // Saved under its old name, restored under the one it has now; its
        // lines name the place in the file.
        const CSettingsPlace saved(*device, devicePlace);
        auto rekeyed = CSettingsMap::New();
        rekeyed->SetKeyAndObject(device->GetName(), entry);
        device->FromSettings(rekeyed);
    }
}

bool CTDManager::SayNoMap(const CSettingsMap& parent_I, const std::string& key_I, const std::string& place_I,
                          const char* used_I)
{
    // Returns true only when a refusal was reported, naming used_I as what is used instead.
    const std::optional<SettingTable::SRefused> refused = SettingTable::NoMap(parent_I, key_I, place_I);
    if (!refused) {
        return false;
    }
    COrvVariantBase::ReportOutOfRange(refused->place, refused->shown, refused->reason, used_I);
    return true;
}

// Damage within a file that still reads is read past, but the person whose
// device settings these were should know they are gone.
void CTDManager::SayDeviceNotRead(const std::string& key_I, const std::shared_ptr<CSettingsMap>& entry_I) const
{
    // The file name is left out when unknown, giving for example "The touch preferences keep the
    // settings of a device (TD_2) without a SensorID; they are not read, nor saved again."
    const std::string file = PrefsFileName();
    const std::string prefix = "The touch preferences" + (file.empty() ? std::string() : " " + file) +
                               " keep the settings of a device (" + key_I + ")";
    const char* const suffix = "; they are not read, nor saved again.";
    const SettingTable::SVerdict sensor =
        entry_I ? SettingTable::Judge(SensorRow(), *entry_I, "SensorID") : SettingTable::SVerdict();
    // A SensorID that fits but names no model gets the message with its number; a missing or unfit
    // one, or a null entry, gets the other.
    if (sensor.state == SettingTable::SVerdict::EState::eFits) {
        sSavedDeviceOfNoModel.SayAs([&] {
            return prefix + " whose SensorID " + std::to_string(sensor.integer) +
                   " names no touch sensor this driver has a model for" + suffix;
        });
    } else {
        sSavedDeviceWithoutSensor.SayAs([&] { return prefix + " without a SensorID" + suffix; });
    }
}

std::optional<SENSOR_ID_> CTDManager::SavedDeviceSensor(const std::shared_ptr<CSettingsMap>& entry_I)
{
    if (!entry_I) {
        return std::nullopt;
    }
    // Judged as every setting is: a number of 32 bits, exactly as written.
    const SettingTable::SVerdict sensor = SettingTable::Judge(SensorRow(), *entry_I, "SensorID");
    // Null when the id is missing or unfit, or names no model the factory has.
    if (sensor.state != SettingTable::SVerdict::EState::eFits ||
        !CClassFactory::HasModel(static_cast<SENSOR_ID_>(sensor.integer))) {
        return std::nullopt;
    }
    return static_cast<SENSOR_ID_>(sensor.integer);
}

std::optional<SettingTable::SRefused> CTDManager::FirstRefused(const std::shared_ptr<CSettingsMap>& prefs_I)
{
    using EState = SettingTable::SVerdict::EState;
    using SRefused = SettingTable::SRefused;
    using SettingTable::NoMap;
    // Walks the same tree FromSettings reads and returns the first refusal without reporting it.
    // Beyond what FromSettings checks, it also judges the manager's rows, each device's tables,
    // the FilterList and Sidebuttons maps, the side-button commands and the model's stages.
    const std::string ownPlace = "TDManager";
    if (!prefs_I) {
        // Null preferences have nothing to refuse.
        return std::nullopt;
    }
    if (auto refused = NoMap(*prefs_I, ownPlace, ownPlace)) {
        return refused;
    }
    const auto own = prefs_I->ObjectForKey<CSettingsMap>(ownPlace);
    if (!own) {
        return std::nullopt;
    }
    if (auto refused = SettingTable::Refused(kManagerSettings, *own, ownPlace, true)) {
        return refused;
    }
    const std::string listPlace = ownPlace + "/TDList";
    if (auto refused = NoMap(*own, "TDList", listPlace)) {
        return refused;
    }
    const auto list = own->ObjectForKey<CSettingsMap>("TDList");
    if (!list) {
        return std::nullopt;
    }
    const SSetting& sensorRow = SensorRow();
    for (const std::string& key : list->KeysWithLeftOut()) {
        const std::string place = listPlace + "/" + key;
        if (auto refused = NoMap(*list, key, place)) {
            return refused;
        }
        const auto entry = list->ObjectForKey<CSettingsMap>(key);
        if (!entry) {
            continue;
        }
        if (const SettingTable::SVerdict sensor = SettingTable::Judge(sensorRow, *entry, sensorRow.name);
            sensor.state == EState::eUnfit) {
            return SRefused{place + "/" + sensorRow.name, sensor.shown, SettingTable::Reason(sensorRow, sensor)};
        }
        const std::optional<SENSOR_ID_> sid = SavedDeviceSensor(entry);
        if (!sid) {
            // A device of no known model is skipped here, as FromSettings skips it.
            continue;
        }
        // The common device table first, then the model's own.
        for (const std::span<const SSetting> table : {CTouchDevice::Settings(), CClassFactory::ModelSettings(*sid)}) {
            if (auto refused = SettingTable::Refused(table, *entry, place, true)) {
                return refused;
            }
        }
        if (auto refused = NoMap(*entry, "FilterList", place + "/FilterList")) {
            return refused;
        }
        // The side buttons the device has, "K0" on; a file's others it
        // reads nothing of, saying so, and loses nothing anybody set.
        const uint32_t sidebuttons = CClassFactory::ModelSidebuttons(*sid);
        // The Sidebuttons entry must be a map only when the model has buttons. For a model with
        // three buttons, K0, K1 and K2 are checked and any others ignored.
        if (auto refused = sidebuttons > 0 ? NoMap(*entry, "Sidebuttons", place + "/Sidebuttons") : std::nullopt) {
            return refused;
        }
        if (const auto buttons = entry->ObjectForKey<CSettingsMap>("Sidebuttons")) {
            for (uint32_t index = 0; index < sidebuttons; ++index) {
                const std::string button = "K" + std::to_string(index);
                const std::string buttonPlace = place + "/Sidebuttons/" + button;
                if (auto refused = NoMap(*buttons, button, buttonPlace)) {
                    return refused;
                }
                const auto command = buttons->ObjectForKey<CSettingsMap>(button);
                if (!command) {
                    continue;
                }
                // Without a commandID the type is the model's, which only a
                // device knows: its data is judged by the device alone.
                const CTouchDeviceSettings::SCommandEntry judged =
                    CTouchDeviceSettings::JudgeCommand(*command, std::nullopt, buttonPlace);
                if (!judged.refused.empty()) {
                    return judged.refused.front();
                }
            }
        }
        // Each stage of the model checks its own part of the entry.
        for (const SettingTable::SPlace& stage : CClassFactory::ModelPlaces(*sid)) {
            if (auto refused = SettingTable::Refused(stage, *entry, place)) {
                return refused;
            }
        }
    }
    // No refusal anywhere in the map.
    return std::nullopt;
}

std::string CTDManager::PrefsFileName() const
{
    // The driver's root hands out its preference file's manager by identifier.
    auto* root = dynamic_cast<CEventPacketRouter*>(GetParent());
    // Empty when the parent is no router or no preferences manager answers.
    if (root == nullptr) {
        return std::string();
    }
    const OBJECT_KEY key(EObjectIDPrefsMgr, nullptr, EAddrModeByIndex);
    const auto* prefs = dynamic_cast<const CPrefsManager*>(root->GetChild(key));
    return prefs != nullptr ? prefs->GetPrefsLocation() : std::string();
}
