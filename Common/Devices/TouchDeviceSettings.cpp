// What a touch device saves and restores, and the defaults that depend on
// its sensor and the system: sensor sizes, side buttons, feature switches,
// gesture parameters and the jitter depth.

#include "Common/Devices/TouchDeviceSettings.h"

#include "Common/Devices/TouchDevice.h"

#include "Common/Devices/SensorFamilies.h"
#include "Common/Driver/SystemState.h"
#include "Common/Filters/JitterFilter.h"
#include "Common/Filters/NodeValue.h"
#include "Common/Foundation/MathUtilities.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Settings/OrvelDefaults.h"
#include "Common/Settings/SettingsMap.h"

#include <string>

namespace {

const char* const kDisableRejectionStateFromDown = "DisableRejectionStateFromDown";
const char* const kTabletOrientationLeftHanded = "TabletOrientationLeftHanded";

// What the saved preferences hold of a device, in this order, then what its
// gesture data map holds (a restore reads them back, so a value a peer set
// or a restore brought lasts past the next start).
constexpr EEventIdentifier kSavedValues[] = {
    CTouchDevice::kSensorIDID,     EParameterIDHIDInstanceID,  EParameterIDWLIdentifier,
    EParameterIDEnabled,           EParameterIDPenEnabled,     EParameterIDDisplayID,
    EParameterIDPhysicalExtents,   EParameterIDLogicalExtents, EParameterIDNumSidebuttons,
    EObjectIDFilterList,           EParameterIDTouchOrvelGestures, EParameterIDOrientation,
    EObjectIDSidebuttons,          EParameterIDLeftHandedMode};

// A model that keeps answering valid commands would otherwise never stop.
constexpr uint32_t kMaxSidebuttons = 64;

// The gesture parameters, in the order the gesture data map and a restore
// visit them: a new one is added here only.
constexpr EEventIdentifier kGestureParams[] = {
    EParameterIDDoubleClickAssistMultiplier,
    EParameterIDScrollingSpeed,
    EParameterIDGestureScrollDirection,
    EParameterIDGestureScrollBehavior,
    EParameterIDTapToClickEnabled,
    EParameterIDAddAFingerToLeftClickEnabled,
    EParameterIDTap2ToRightClickEnabled,
    EParameterIDAddAFingerToRightClickEnabled,
    EParameterIDDragEnabled,
    EParameterIDDragLockEnabled,
    EParameterIDGestureScrollEnabled,
    EParameterIDGestureZoomEnabled,
    EParameterIDGestureRotateEnabled,
    EParameterIDGestureSwipeEnabled,
    EParameterIDGesture1FEdgeSwipeEnabled,
    EParameterIDGesture2FSwipeFromRightEnabled,
    CTouchDevice::kGesture3FDragEnabledID,
    CTouchDevice::kGesture3FSwipeEnabledID,
    EParameterIDGesture3FSwipeUpEnabled,
    EParameterIDGesture3FSwipeDownEnabled,
    EParameterIDGesture3FTapEnabled,
    EParameterIDGesture3FDoubleTapEnabled,
    CTouchDevice::kGesture4FSwipeLeftRightEnabledID,
    EParameterIDGesture4FPinchEnabled,
    EParameterIDGesture4FSpreadEnabled,
    CTouchDevice::kGesture4FSwipeUpEnabledID,
    CTouchDevice::kGesture4FSwipeDownEnabledID,
    EParameterIDGesture5FTapEnabled,
    EParameterIDGesture5FSwipeDownEnabled,
    EParameterIDSmartZoomEnabled};

// The system the defaults are chosen for.
struct SSystem {
    int32_t type;

    // Windows before 8, and OS X 10.6.
    bool IsOld() const { return (20 <= type && type <= 59) || type == eOSX106; }
    bool IsWindows7OrLater() const { return 40 <= type && type <= 998; }
    bool IsWindows8OrLater() const { return 60 <= type && type <= 998; }
    bool IsOneOf(std::initializer_list<int32_t> types_I) const
    {
        for (int32_t t : types_I) {
            if (t == type) {
                return true;
            }
        }
        return false;
    }
    // OS X 10.8 to macOS 10.12.
    bool IsMountainLionOrLater() const
    {
        return IsOneOf({eOSX108, eOSX109, eOSX1010, eOSX1011, eOSX1012});
    }
};

bool DragDefault(SENSOR_ID_ sid, const SSystem& system)
{
    using namespace SensorFamilies;
    uint16_t product = 0;
    OwnProduct(sid, product);
    const bool ownPad = IsTouchPadA(sid) || (IsTouchPadB(sid) && product != 0x318 && product != 0x319);
    if (ownPad) {
        return true;
    }
    if (IsTouchPadB(sid)) {
        return system.IsOld() || system.IsOneOf({eOSX104, eOSX105, eOSX107});
    }
    return system.IsOneOf({eOSX104, eOSX105, eOSX106});
}

} // namespace

// ---- Saved preferences --------------------------------------------------------------

std::shared_ptr<CSettingsMap> CTouchDeviceSettings::ToSettings(bool verbose_I) const
{
    if (!mDevice.mNotCPLDeleted) {
        return nullptr;
    }
    auto inner = CSettingsMap::New();
    for (EEventIdentifier id : kSavedValues) {
        const COrvObservable* child = mDevice.FindChildX(id);
        if (child != nullptr) {
            inner->MergeMapObject(child->ToSettings(verbose_I));
        } else {
            ORV_ASSERT_TEXT(!verbose_I, "child || !defaultMap_I");
        }
    }
    // Every value of the gesture data map, a model's own among them (a pad's
    // cursor speed and curve): a restore reads each one back.
    if (const std::shared_ptr<CSettingsMap> params = mDevice.GetGestureDataParams()) {
        for (const std::string& name : params->GetKeys()) {
            if (const COrvObservable* child = mDevice.FindChildX(name)) {
                inner->MergeMapObject(child->ToSettings(verbose_I));
            }
        }
    }
    if (!mDevice.mConnection.RejectionFromDownAllowed()) {
        CTouchDevice::CValue<bool> disable(true, nullptr, kDisableRejectionStateFromDown, EParameterIDNothing);
        inner->MergeMapObject(disable.ToSettings(verbose_I));
    }
    auto result = CSettingsMap::New();
    result->SetKeyAndObject(mDevice.GetName(), inner);
    return result;
}

void CTouchDeviceSettings::FromSettings(const std::shared_ptr<CSettingsMap>& map_I)
{
    if (!map_I || map_I->ObjectCount() == 0) {
        return;
    }
    auto own = map_I->ObjectForKey<CSettingsMap>(mDevice.GetName());
    if (!own) {
        return;
    }
    // A restore applies the saved values but "SensorID", then the gesture
    // parameters.
    auto restore = [this, &own](EEventIdentifier id_I) {
        if (COrvObservable* child = mDevice.FindChildX(id_I)) {
            child->FromSettings(own);
        }
    };
    for (EEventIdentifier id : kSavedValues) {
        if (id != CTouchDevice::kSensorIDID) {
            restore(id);
        }
    }
    for (EEventIdentifier id : GestureParamIDs()) {
        restore(id);
    }
    CTouchDeviceConnection& connection = mDevice.mConnection;
    CTouchDevice::CValue<bool> disable(!connection.RejectionFromDownAllowed(), nullptr,
                                       kDisableRejectionStateFromDown, EParameterIDNothing);
    disable.FromSettings(own);
    connection.AllowRejectionFromDown(!disable.GetVal());
}

void CTouchDeviceSettings::DefaultFromSettings(const std::shared_ptr<CSettingsMap>& map_I)
{
    mDevice.COrvContainer::DefaultFromSettings(map_I);
    if (!map_I || !SensorFamilies::TakesLeftHandedOrientation(mDevice.SensorIDValue())) {
        return;
    }
    // Read twice, with both defaults, to tell "false" from "absent" (a
    // malformed entry counts as absent).
    CTouchDevice::CValue<bool> leftHanded(false, nullptr, kTabletOrientationLeftHanded, EParameterIDNothing);
    uint16_t orientation = kOrientationLandscape;
    if (leftHanded.ValFromSettings(map_I)) {
        orientation = kOrientationLandscapeFlipped;
    } else {
        CTouchDevice::CValue<bool> absentProbe(true, nullptr, kTabletOrientationLeftHanded, EParameterIDNothing);
        if (absentProbe.ValFromSettings(map_I)) {
            return;
        }
    }
    auto entry = CSettingsMap::New();
    entry->SetKeyAndInteger(kTabletOrientation, orientation);
    if (COrvObservable* node = mDevice.FindChildX(EParameterIDOrientation)) {
        node->DefaultFromSettings(entry);
    }
}

// ---- Side buttons and switches ------------------------------------------------------

void CTouchDeviceSettings::AddSidebuttonsAndSwitches(SENSOR_ID_ sid_I)
{
    if (!SensorFamilies::HasNoSidebuttons(sid_I)) {
        AddSidebuttons();
    }
    AddFeatureSwitches(sid_I);
}

void CTouchDeviceSettings::AddSidebuttons()
{
    auto buttons = std::make_unique<COrvContainer>(&mDevice, "Sidebuttons", EObjectIDSidebuttons);
    for (uint32_t i = 0; i < kMaxSidebuttons; ++i) {
        CCommand command = mDevice.GetDefaultCommandForSidebutton(i);
        if (!command.IsValid()) {
            break;
        }
        command.TakeDefaultsFromCurrentValues();
        auto node = std::make_unique<CTouchDevice::CCommandNode>(command, buttons.get(), "K" + std::to_string(i),
                                                                 EObjectIDCommand);
        if (buttons->AddChild(node.get())) {
            node.release();
        }
    }
    mDevice.Adopt(std::move(buttons));
}

void CTouchDeviceSettings::AddFeatureSwitches(SENSOR_ID_ sid_I)
{
    using namespace SensorFamilies;
    const SSystem system{CSystemState::GetOSType()};
    const bool multiTouchDisplay = IsMultiTouchDisplay(sid_I);
    const bool threeFingerSwipePad = IsTouchPadA(sid_I) || (IsTouchPadB(sid_I) && system.IsOld());
    const bool lionPad = IsTouchPadB(sid_I) && system.type == eOSX107;

    mDevice.AddValue("TapToClickEnabled", EParameterIDTapToClickEnabled, true);
    mDevice.AddValue("Tap2ToRightClickEnabled", EParameterIDTap2ToRightClickEnabled, true);
    mDevice.AddValue("AddAFingerToLeftClickEnabled", EParameterIDAddAFingerToLeftClickEnabled, false);
    mDevice.AddValue("AddAFingerToRightClickEnabled", EParameterIDAddAFingerToRightClickEnabled, false);
    mDevice.AddValue("DragEnabled", EParameterIDDragEnabled, DragDefault(sid_I, system));
    mDevice.AddValue("DragLockEnabled", EParameterIDDragLockEnabled, false);
    mDevice.AddValue("GestureZoomEnabled", EParameterIDGestureZoomEnabled, true);
    mDevice.AddValue("GestureRotateEnabled", EParameterIDGestureRotateEnabled, true);
    mDevice.AddValue("GestureScrollEnabled", EParameterIDGestureScrollEnabled, true);
    mDevice.AddValue("GestureScrollDirection", EParameterIDGestureScrollDirection, uint8_t{0});
    // 1 keeps the gesture's direction, which the poster then turns the way
    // the system's scroll-direction setting says: scrolling follows the
    // system's own trackpad. 0, the user's choice, reverses it.
    mDevice.AddValue("GestureScrollBehavior", EParameterIDGestureScrollBehavior, uint8_t{1});
    mDevice.AddValue("GestureSwipeEnabled", EParameterIDGestureSwipeEnabled, !multiTouchDisplay);
    mDevice.AddValue("Gesture3FDragEnabled", CTouchDevice::kGesture3FDragEnabledID, !multiTouchDisplay);
    mDevice.AddValue("Gesture3FSwipeEnabled", CTouchDevice::kGesture3FSwipeEnabledID,
                     multiTouchDisplay || threeFingerSwipePad || lionPad);
    mDevice.AddValue("Gesture3FSwipeUpEnabled", EParameterIDGesture3FSwipeUpEnabled, lionPad);
    mDevice.AddValue("Gesture3FSwipeDownEnabled", EParameterIDGesture3FSwipeDownEnabled, lionPad);
    mDevice.AddValue("Gesture3FTapHoldEnabled", EParameterIDGesture3FTapEnabled, !HasNoThreeFingerHold(sid_I));
    mDevice.AddValue("Gesture4FPinchEnabled", EParameterIDGesture4FPinchEnabled, true);
    mDevice.AddValue("Gesture4FSpreadEnabled", EParameterIDGesture4FSpreadEnabled, true);
    mDevice.AddValue("Gesture4FSwipeLeftRightEnabled", CTouchDevice::kGesture4FSwipeLeftRightEnabledID, true);
    mDevice.AddValue("Gesture4FSwipeUpEnabled", CTouchDevice::kGesture4FSwipeUpEnabledID, true);
    mDevice.AddValue("Gesture4FSwipeDownEnabled", CTouchDevice::kGesture4FSwipeDownEnabledID, true);
    mDevice.AddValue("Gesture5FTapHoldEnabled", EParameterIDGesture5FTapEnabled, true);
    mDevice.AddValue("Gesture5FSwipeDownEnabled", EParameterIDGesture5FSwipeDownEnabled, true);

    if (multiTouchDisplay || HasNoSidebuttons(sid_I)) {
        SwitchOffGestureHUD();
    }

    // A new device starts as the manager's global switch stands.
    bool enabled = true;
    if (auto* managerSwitch = dynamic_cast<CTouchDevice::CValue<bool>*>(
            mDevice.RequestDataX(CTouchDevice::ManagerPath("TouchEnabled")))) {
        enabled = managerSwitch->GetVal();
    }
    mDevice.AddValue("Enabled", EParameterIDEnabled, enabled);
    mDevice.AddValue("HidEnabled", CTouchDevice::kHidEnabledID, system.IsWindows7OrLater());
    mDevice.AddValue("GestureEdgeSwipeEnabled", EParameterIDGesture1FEdgeSwipeEnabled, system.IsWindows8OrLater());
    mDevice.AddValue("FingersSupported", EParameterIDFingersSupported, mDevice.GetMaxNumOfFingers());
    mDevice.AddValue("UseOrvelGestures", EParameterIDTouchOrvelGestures, true);
    mDevice.AddValue("GestureSmartZoomEnabled", EParameterIDSmartZoomEnabled,
                     system.type == eOSX107 || system.IsMountainLionOrLater());
    mDevice.AddValue("GestureSwipeFromRightEnabled", EParameterIDGesture2FSwipeFromRightEnabled,
                     system.IsMountainLionOrLater());
    mDevice.AddValue("Gesture3FDoubleTapHoldEnabled", EParameterIDGesture3FDoubleTapEnabled,
                     system.IsMountainLionOrLater() && !multiTouchDisplay);
}

// The value only: the publisher's own default stays, so a settings file may
// still turn the overlay on.
void CTouchDeviceSettings::SwitchOffGestureHUD()
{
    auto* publisher = mDevice.FindFilter<COrvContainer>(EFilterIDHIDPub);
    if (publisher == nullptr) {
        return;
    }
    if (auto* hud = publisher->FindChildT<CTouchDevice::CValue<bool>>(CTouchDevice::kEnableTouchGestureHUDID)) {
        hud->SetVal(false);
    }
}

void CTouchDeviceSettings::SetTabletAttributesBasedOnSID(SENSOR_ID_ sid_I)
{
    const SENSOR_INFO* row = GetSensorInfoFromList(sid_I, eSensorFlagsNone, eSensorFlagsNone);
    if (row == nullptr) {
        return;
    }
    mDevice.mSensorLogicalSize = SPoint(static_cast<int>(row->touchLogicalX), static_cast<int>(row->touchLogicalY));
    mDevice.mSensorPhysicalSize = SPoint(static_cast<int>(row->touchPhysicalX), static_cast<int>(row->touchPhysicalY));
    mDevice.mSensorPitch = SPoint(static_cast<int>(row->touchPitchX), static_cast<int>(row->touchPitchY));
}

std::string CTouchDeviceSettings::GetCustomSidebuttonName(uint32_t index_I)
{
    ORV_ASSERT_TEXT(index_I < CTouchDevice::MAX_NUM_OEM_SIDE_BUTTONS, "sidebuttonIndex_I < MAX_NUM_OEM_SIDE_BUTTONS");
    return "LeftTabletButton" + std::to_string(static_cast<uint64_t>(index_I) + 1);
}

void CTouchDeviceSettings::SetCustomSidebuttonDefaults()
{
    const CSettingsMapPtr oem = OrvelDefaults::GetOEMDefaults();
    if (!oem || !SensorFamilies::IsTouchPad(mDevice.SensorIDValue())) {
        return;
    }
    for (uint32_t i = 0; i < CTouchDevice::MAX_NUM_OEM_SIDE_BUTTONS; ++i) {
        const CSettingsMapPtr entry = oem->ObjectForKey<CSettingsMap>(GetCustomSidebuttonName(i));
        if (!entry) {
            continue;
        }
        const std::string function = entry->StringForKeyWithDefault("Function", std::string());
        if (function.empty()) {
            continue;
        }
        const std::string key = "K" + std::to_string(i);
        auto* pSidebuttonCommand = mDevice.RequestDataT<CTouchDevice::CCommandNode>("this/Sidebuttons/" + key);
        ORV_ASSERT(pSidebuttonCommand);
        if (pSidebuttonCommand == nullptr) {
            continue;
        }
        // A function that is no command type (or no number) leaves the button
        // as the model made it.
        const int64_t type = MathUtilities::StringToInteger(function, int64_t{-1});
        if (type < 0 || type >= EButtonTypeMax) {
            continue;
        }
        auto command = CSettingsMap::New();
        command->SetKeyAndInteger("commandID", type);
        const auto text = [&entry](const char* name) { return entry->StringForKeyWithDefault(name, std::string()); };
        switch (static_cast<ECommandType>(type)) {
        case ERunApplication:
            if (!text("Application").empty()) {
                command->SetKeyAndString("commandData", text("Application"));
                command->SetKeyAndString("commandDisplayName", "");
            }
            break;
        case EModifiers:
            if (!text("Modifiers").empty()) {
                command->SetKeyAndString("commandData", text("Modifiers"));
            }
            break;
        case EKeystrokes:
            if (!text("KeystrokeName").empty() && !text("Keystroke").empty()) {
                command->SetKeyAndString("commandDisplayName", text("KeystrokeName"));
                command->SetKeyAndString("commandData", text("Keystroke"));
            }
            break;
        default:
            break;
        }
        auto wrapped = CSettingsMap::New();
        wrapped->SetKeyAndObject(key, command);
        pSidebuttonCommand->DefaultFromSettings(wrapped);
    }
}

// ---- Gesture parameters -------------------------------------------------------------

std::span<const EEventIdentifier> CTouchDeviceSettings::GestureParamIDs()
{
    return kGestureParams;
}

std::shared_ptr<CSettingsMap> CTouchDeviceSettings::GetGestureDataParams() const
{
    auto params = CSettingsMap::New();
    for (EEventIdentifier id : kGestureParams) {
        const COrvObservable* child = mDevice.FindChildX(id);
        ORV_ASSERT_TEXT(child != nullptr, "child || !true");
        if (child != nullptr) {
            params->MergeMapObject(child->ToSettings(true));
        }
    }
    return params;
}

void CTouchDeviceSettings::SetGestureDataParams(const std::shared_ptr<CSettingsMap>& map_I)
{
    for (EEventIdentifier id : kGestureParams) {
        if (COrvObservable* child = mDevice.FindChildX(id)) {
            child->FromSettings(map_I);
        }
    }
}

// ---- Jitter depth -------------------------------------------------------------------

void CTouchDeviceSettings::SetJitterFilterDepth(uint16_t depth_I)
{
    COrvContainer* list = mDevice.mFilterList;
    auto* jitter = list != nullptr ? list->FindChildT<CJitterFilter>(Stages::kJitter.name) : nullptr;
    if (jitter == nullptr) {
        return;
    }
    // The manager's value, where it has one, wins over the model's.
    const auto managerDepth = PeekValue<uint16_t>(mDevice.RequestDataX(CTouchDevice::ManagerPath("JitterFilterDepth")));
    jitter->SetFilterDepth(managerDepth.value_or(depth_I));
}
