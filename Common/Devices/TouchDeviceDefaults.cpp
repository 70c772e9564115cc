// A touch device's sensor attributes, side buttons, feature switches and
// gesture parameters: what depends on the sensor and the system.

#include "Common/Devices/TouchDevice.h"

#include "Common/Devices/SensorFamilies.h"
#include "Common/Driver/SystemState.h"
#include "Common/Foundation/MathUtilities.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Settings/OrvelDefaults.h"
#include "Common/Settings/SettingsMap.h"

#include <string>

namespace {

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
    // The value from CSystemState::GetOSType, compared against numeric ranges and named OS values
    // by the members below.
    int32_t type;

    // Windows before 8, and OS X 10.6.
    bool IsOld() const { return (20 <= type && type <= 59) || type == eOSX106; }
    // Both Windows checks share the upper bound 998, so a type above 998 passes neither.
    bool IsWindows7OrLater() const { return 40 <= type && type <= 998; }
    bool IsWindows8OrLater() const { return 60 <= type && type <= 998; }
    // A linear scan of the given values; an empty list gives false.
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

// Drag defaults on for the model's own pads: every A pad, and B pads except products 0x318 and
// 0x319. Other B pads get it only on old systems or OS X 10.4, 10.5 and 10.7, and any other sensor
// only on 10.4 to 10.6. For example, a B pad with product 0x318 on eOSX106 is not an own pad, but
// IsOld is true, so drag is on.
bool DragDefault(SENSOR_ID_ sid, const SSystem& system)
{
    using namespace SensorFamilies;
    uint16_t product = 0;
    // OwnProduct's result is ignored. If it leaves product at 0, that is neither excluded value,
    // so a B pad then counts as an own pad.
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

// ---- Side buttons and switches ------------------------------------------------------

CCommand CTouchDevice::GetDefaultCommandForSidebutton(uint32_t)
{
    // The index is ignored here. AddSidebuttons checks the returned command with IsValid to decide
    // whether button i exists.
    return CCommand();
}

void CTouchDevice::PostConstructPreInit(SENSOR_ID_ sid_I)
{
    // Models without side buttons get no Sidebuttons container at all, not an empty one.
    if (!SensorFamilies::HasNoSidebuttons(sid_I)) {
        AddSidebuttons();
    }
    AddFeatureSwitches(sid_I);
}

// Buttons are K0, K1, ... in index order. The loop ends at the first invalid command or after
// kMaxSidebuttons, so the numbering never has gaps.
void CTouchDevice::AddSidebuttons()
{
    auto buttons = std::make_unique<COrvContainer>(this, "Sidebuttons", EObjectIDSidebuttons);
    for (uint32_t i = 0; i < kMaxSidebuttons; ++i) {
        CCommand command = GetDefaultCommandForSidebutton(i);
        if (!command.IsValid()) {
            break;
        }
        // The model's command becomes the default, so a later reset returns the button to it.
        command.TakeDefaultsFromCurrentValues();
        auto node = std::make_unique<CCommandNode>(command, buttons.get(), "K" + std::to_string(i), EObjectIDCommand);
        // The container takes the node only when AddChild succeeds. Otherwise the unique_ptr still
        // owns it and deletes it at the end of the iteration.
        if (buttons->AddChild(node.get())) {
            node.release();
        }
    }
    // The container is adopted even when the first command was invalid and it holds no buttons.
    Adopt(std::move(buttons));
}

void CTouchDevice::AddFeatureSwitches(SENSOR_ID_ sid_I)
{
    using namespace SensorFamilies;
    // The OS type is read once, so every default below is judged against the same system.
    const SSystem system{CSystemState::GetOSType()};
    const bool multiTouchDisplay = IsMultiTouchDisplay(sid_I);
    // A pads always count. B pads count only on the old systems.
    const bool threeFingerSwipePad = IsTouchPadA(sid_I) || (IsTouchPadB(sid_I) && system.IsOld());
    const bool lionPad = IsTouchPadB(sid_I) && system.type == eOSX107;

    AddValue("TapToClickEnabled", EParameterIDTapToClickEnabled, true);
    AddValue("Tap2ToRightClickEnabled", EParameterIDTap2ToRightClickEnabled, true);
    AddValue("AddAFingerToLeftClickEnabled", EParameterIDAddAFingerToLeftClickEnabled, false);
    AddValue("AddAFingerToRightClickEnabled", EParameterIDAddAFingerToRightClickEnabled, false);
    AddValue("DragEnabled", EParameterIDDragEnabled, DragDefault(sid_I, system));
    AddValue("DragLockEnabled", EParameterIDDragLockEnabled, false);
    AddValue("GestureZoomEnabled", EParameterIDGestureZoomEnabled, true);
    AddValue("GestureRotateEnabled", EParameterIDGestureRotateEnabled, true);
    AddValue("GestureScrollEnabled", EParameterIDGestureScrollEnabled, true);
    AddValue("GestureScrollDirection", EParameterIDGestureScrollDirection, uint8_t{0});
    // 1 keeps the gesture's direction, which the poster then turns the way
    // the system's scroll-direction setting says: scrolling follows the
    // system's own trackpad. 0, the user's choice, reverses it.
    AddValue("GestureScrollBehavior", EParameterIDGestureScrollBehavior, uint8_t{1});
    AddValue("GestureSwipeEnabled", EParameterIDGestureSwipeEnabled, !multiTouchDisplay);
    AddValue("Gesture3FDragEnabled", kGesture3FDragEnabledID, !multiTouchDisplay);
    AddValue("Gesture3FSwipeEnabled", kGesture3FSwipeEnabledID, multiTouchDisplay || threeFingerSwipePad || lionPad);
    AddValue("Gesture3FSwipeUpEnabled", EParameterIDGesture3FSwipeUpEnabled, lionPad);
    AddValue("Gesture3FSwipeDownEnabled", EParameterIDGesture3FSwipeDownEnabled, lionPad);
    AddValue("Gesture3FTapHoldEnabled", EParameterIDGesture3FTapEnabled, !HasNoThreeFingerHold(sid_I));
    AddValue("Gesture4FPinchEnabled", EParameterIDGesture4FPinchEnabled, true);
    AddValue("Gesture4FSpreadEnabled", EParameterIDGesture4FSpreadEnabled, true);
    AddValue("Gesture4FSwipeLeftRightEnabled", kGesture4FSwipeLeftRightEnabledID, true);
    AddValue("Gesture4FSwipeUpEnabled", kGesture4FSwipeUpEnabledID, true);
    AddValue("Gesture4FSwipeDownEnabled", kGesture4FSwipeDownEnabledID, true);
    AddValue("Gesture5FTapHoldEnabled", EParameterIDGesture5FTapEnabled, true);
    AddValue("Gesture5FSwipeDownEnabled", EParameterIDGesture5FSwipeDownEnabled, true);

    // Displays and button-less models get no gesture overlay by default.
    if (multiTouchDisplay || HasNoSidebuttons(sid_I)) {
        SwitchOffGestureHUD();
    }

    // A new device starts as the manager's global switch stands.
    bool enabled = true;
    // If the manager node is missing or is not a bool value, the dynamic_cast gives null and the
    // device starts enabled.
    if (auto* managerSwitch = dynamic_cast<CValue<bool>*>(RequestDataX(ManagerPath("TouchEnabled")))) {
        enabled = managerSwitch->GetVal();
    }
    AddValue("Enabled", EParameterIDEnabled, enabled);
    AddValue("HidEnabled", kHidEnabledID, system.IsWindows7OrLater());
    AddValue("GestureEdgeSwipeEnabled", EParameterIDGesture1FEdgeSwipeEnabled, system.IsWindows8OrLater());
    AddValue("FingersSupported", EParameterIDFingersSupported, GetMaxNumOfFingers());
    AddValue("UseOrvelGestures", EParameterIDTouchOrvelGestures, true);
    // Smart zoom is on only for eOSX107 and 10.8 to 10.12. Any other type, including every Windows
    // type, gets false.
    AddValue("GestureSmartZoomEnabled", EParameterIDSmartZoomEnabled,
             system.type == eOSX107 || system.IsMountainLionOrLater());
    AddValue("GestureSwipeFromRightEnabled", EParameterIDGesture2FSwipeFromRightEnabled,
             system.IsMountainLionOrLater());
    AddValue("Gesture3FDoubleTapHoldEnabled", EParameterIDGesture3FDoubleTapEnabled,
             system.IsMountainLionOrLater() && !multiTouchDisplay);
}

// The value only: the publisher's own default stays, so a settings file may
// still turn the overlay on.
void CTouchDevice::SwitchOffGestureHUD()
{
    auto* publisher = FindFilter<COrvContainer>(EFilterIDHIDPub);
    // Without the HID publisher filter there is no overlay switch to turn off.
    if (publisher == nullptr) {
        return;
    }
    if (auto* hud = publisher->FindChildT<CValue<bool>>(kEnableTouchGestureHUDID)) {
        hud->SetVal(false);
    }
}

void CTouchDevice::SetTabletAttributesBasedOnSID(SENSOR_ID_ sid_I)
{
    const SENSOR_INFO* row = GetSensorInfoFromList(sid_I, eSensorFlagsNone, eSensorFlagsNone);
    // With no row for the sensor, the logical size, physical size and pitch keep whatever values
    // they already had.
    if (row == nullptr) {
        return;
    }
    mSensorLogicalSize = SPoint(static_cast<int>(row->touchLogicalX), static_cast<int>(row->touchLogicalY));
    mSensorPhysicalSize = SPoint(static_cast<int>(row->touchPhysicalX), static_cast<int>(row->touchPhysicalY));
    mSensorPitch = SPoint(static_cast<int>(row->touchPitchX), static_cast<int>(row->touchPitchY));
}

std::string CTouchDevice::GetCustomSidebuttonName(uint32_t index_I)
{
    ORV_ASSERT_TEXT(index_I < MAX_NUM_OEM_SIDE_BUTTONS, "sidebuttonIndex_I < MAX_NUM_OEM_SIDE_BUTTONS");
    // The index is widened before adding one, so the sum cannot wrap in 32 bits. Index 0 gives
    // "LeftTabletButton1", which matches the 1-based names in the OEM defaults.
    return "LeftTabletButton" + std::to_string(static_cast<uint64_t>(index_I) + 1);
}

void CTouchDevice::SetCustomSidebuttonDefaults()
{
    const CSettingsMapPtr oem = OrvelDefaults::GetOEMDefaults();
    // Only touch pads take OEM side-button defaults. Nothing happens without an OEM defaults map.
    if (!oem || !SensorFamilies::IsTouchPad(SensorIDValue())) {
        return;
    }
    // OEM entry i (name i+1) configures button Ki. Entries that are missing or have no Function
    // are skipped.
    for (uint32_t i = 0; i < MAX_NUM_OEM_SIDE_BUTTONS; ++i) {
        const CSettingsMapPtr entry = oem->ObjectForKey<CSettingsMap>(GetCustomSidebuttonName(i));
        if (!entry) {
            continue;
        }
        const std::string function = entry->StringForKeyWithDefault("Function", std::string());
        if (function.empty()) {
            continue;
        }
        const std::string key = "K" + std::to_string(i);
        auto* pSidebuttonCommand = RequestDataT<CCommandNode>("this/Sidebuttons/" + key);
        ORV_ASSERT(pSidebuttonCommand);
        if (pSidebuttonCommand == nullptr) {
            continue;
        }
        // A function that is no command type (or no number) leaves the button
        // as the model made it.
        const int64_t type = MathUtilities::StringToInteger(function, int64_t{-1});
        // The range is checked before the cast to ECommandType, so the switch only sees valid
        // command types.
        if (type < 0 || type >= EButtonTypeMax) {
            continue;
        }
        // commandID is always set. The data and display keys are added only when their OEM text is
        // present, so a partial entry still changes the command type.
        auto command = CSettingsMap::New();
        command->SetKeyAndInteger("commandID", type);
        // Each call reads the entry again; a missing key gives an empty string.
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
            // A keystroke needs both its name and its keys. With either missing, only the command
            // type is applied.
            if (!text("KeystrokeName").empty() && !text("Keystroke").empty()) {
                command->SetKeyAndString("commandDisplayName", text("KeystrokeName"));
                command->SetKeyAndString("commandData", text("Keystroke"));
            }
            break;
        default:
            break;
        }
        // DefaultFromSettings expects the command under the button's own key, as in {"K2": {...}},
        // so the command map is wrapped once more.
        auto wrapped = CSettingsMap::New();
        wrapped->SetKeyAndObject(key, command);
        pSidebuttonCommand->DefaultFromSettings(wrapped);
    }
}

// ---- Gesture parameters -------------------------------------------------------------

std::span<const EEventIdentifier> CTouchDevice::GestureParamIDs()
{
    // A span over the static array, so callers see the same order that GetGestureDataParams and
    // SetGestureDataParams use.
    return kGestureParams;
}

std::shared_ptr<CSettingsMap> CTouchDevice::GetGestureDataParams()
{
    // Each child's settings are merged into one flat map, so keys must not collide between
    // parameters.
    auto params = CSettingsMap::New();
    for (EEventIdentifier id : kGestureParams) {
        const COrvObservable* child = FindChildX(id);
        // A listed parameter without a child is a fault in debug builds. Release builds skip it,
        // leaving its keys out of the map.
        ORV_ASSERT_TEXT(child != nullptr, "child || !true");
        if (child != nullptr) {
            params->MergeMapObject(child->ToSettings(true));
        }
    }
    return params;
}

void CTouchDevice::SetGestureDataParams(std::shared_ptr<CSettingsMap> map_I)
{
    for (EEventIdentifier id : kGestureParams) {
        if (COrvObservable* child = FindChildX(id)) {
            // Every child gets the whole map and picks out its own keys. Unlike the getter, a
            // missing child is skipped here without an assertion.
            child->FromSettings(map_I);
        }
    }
}
