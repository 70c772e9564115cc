// What a touch device saves and restores, and the defaults that depend on
// its sensor and the system: sensor sizes, side buttons, feature switches,
// gesture parameters and the jitter depth.

#include "Common/Devices/TouchDeviceSettings.h"

#include "Common/Devices/TouchDevice.h"

#include "Common/Devices/SettingValue.h"

#include "Common/Devices/SensorFamilies.h"
#include "Common/Driver/SystemState.h"
#include "Common/Filters/JitterFilter.h"
#include "Common/Filters/NodeValue.h"
#include "Common/Foundation/MathUtilities.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Settings/OrvelDefaults.h"
#include "Common/Settings/SettingsMap.h"
#include "Platform/Diagnostics.h"

#include <limits>
#include <string>
#include <vector>

namespace {

// Key of the one row kept by the connection rather than by a node; ToSettings writes it only when
// rejection from down is disallowed, and FromSettings hands what it reads back to the connection.
constexpr const char* kDisableRejectionStateFromDown = "DisableRejectionStateFromDown";
// No row of the table carries this key, so it is never saved under this name; DefaultFromSettings
// reads it only for sensors that take a left-handed orientation and turns it into an orientation
// default.
const char* const kTabletOrientationLeftHanded = "TabletOrientationLeftHanded";


// Every touch device's settings. The saved ones, in the order a restore
// reads them back, then the gesture parameters in the order of the gesture
// data map (saved too, so that what a peer sets or a restore brings lasts
// past the next start), then those kept for the run. A model's own follow
// in its table (CTouchDevice::ModelSettings).
constexpr SSetting kDeviceSettings[] = {
    // What the sensor and its interface say of themselves names the device
    // in the saved preferences: a peer may read it, never set it.
    Setting("SensorID", CTouchDevice::kSensorIDID, ESettingType::eSensorID, ESettingLife::eSaved).SetBy(ESettingSetter::eSensor),
    Setting("HIDInstanceID", EParameterIDHIDInstanceID, ESettingType::eText, ESettingLife::eSaved).SetBy(ESettingSetter::eSensor),
    Setting("WLModuleID", EParameterIDWLIdentifier, ESettingType::eText, ESettingLife::eSaved).SetBy(ESettingSetter::eSensor),
    Setting("Enabled", EParameterIDEnabled, ESettingType::eFlag, ESettingLife::eSaved).Default(1).ChosenByDevice(),
    // -1 until the pen side tells; handlers act on -1, 0 and 1 only.
    Setting("PenEnabled", EParameterIDPenEnabled, ESettingType::eInt16, ESettingLife::eSaved).Ranged(-1, 1).Default(-1),
    Setting("DisplayID", EParameterIDDisplayID, ESettingType::eText, ESettingLife::eSaved).NamingADisplay(),
    // Stages divide by the sensor's size.
    Setting("PhysicalExtents", EParameterIDPhysicalExtents, ESettingType::eSize, ESettingLife::eSaved),
    Setting("LogicalExtents", EParameterIDLogicalExtents, ESettingType::eSize, ESettingLife::eSaved),
    // The model's count, which its stages read once when they are made.
    Setting("NumSidebuttons", EParameterIDNumSidebuttons, ESettingType::eUInt32, ESettingLife::eSaved)
        .SetBy(ESettingSetter::eSensor)
        .ChosenByDevice(),
    Setting("FilterList", EObjectIDFilterList, ESettingType::eList, ESettingLife::eSaved),
    Setting("UseOrvelGestures", EParameterIDTouchOrvelGestures, ESettingType::eFlag, ESettingLife::eSaved).Default(1),
    // Stages turn frames by it; only the four orientations are taken.
    Setting(CTouchDeviceSettings::kTabletOrientation, EParameterIDOrientation, ESettingType::eUInt16, ESettingLife::eSaved)
        .Ranged(0, CTouchDeviceSettings::kOrientationLandscapeFlipped)
        .Default(CTouchDeviceSettings::kOrientationLandscape),
    Setting("Sidebuttons", EObjectIDSidebuttons, ESettingType::eList, ESettingLife::eSaved),
    Setting("LeftHandedMode", EParameterIDLeftHandedMode, ESettingType::eUInt8, ESettingLife::eSaved),
    // Kept by the connection rather than a node; the driver writes it.
    Setting(kDisableRejectionStateFromDown, EParameterIDNothing, ESettingType::eFlag, ESettingLife::eSaved)
        .SetBy(ESettingSetter::eDriver),

    Setting("DoubleClickAssistMultiplier", EParameterIDDoubleClickAssistMultiplier, ESettingType::eDouble, ESettingLife::eSaved)
        .Ranged(0.0, kSettingNoUpperLimit).InGestureMap().Default(1.0),
    // From -1 (slowest) to 1 (fastest).
    Setting("ScrollingSpeed", EParameterIDScrollingSpeed, ESettingType::eDouble, ESettingLife::eSaved).Ranged(-1.0, 1.0).InGestureMap(),
    Setting("GestureScrollDirection", EParameterIDGestureScrollDirection, ESettingType::eUInt8, ESettingLife::eSaved).InGestureMap(),
    Setting("GestureScrollBehavior", EParameterIDGestureScrollBehavior, ESettingType::eUInt8, ESettingLife::eSaved).InGestureMap().Default(1),
    Setting("TapToClickEnabled", EParameterIDTapToClickEnabled, ESettingType::eFlag, ESettingLife::eSaved).InGestureMap().Default(1),
    Setting("AddAFingerToLeftClickEnabled", EParameterIDAddAFingerToLeftClickEnabled, ESettingType::eFlag, ESettingLife::eSaved)
        .InGestureMap(),
    Setting("Tap2ToRightClickEnabled", EParameterIDTap2ToRightClickEnabled, ESettingType::eFlag, ESettingLife::eSaved).InGestureMap().Default(1),
    Setting("AddAFingerToRightClickEnabled", EParameterIDAddAFingerToRightClickEnabled, ESettingType::eFlag, ESettingLife::eSaved)
        .InGestureMap(),
    Setting("DragEnabled", EParameterIDDragEnabled, ESettingType::eFlag, ESettingLife::eSaved).InGestureMap().ChosenByDevice(),
    Setting("DragLockEnabled", EParameterIDDragLockEnabled, ESettingType::eFlag, ESettingLife::eSaved).InGestureMap(),
    Setting("GestureScrollEnabled", EParameterIDGestureScrollEnabled, ESettingType::eFlag, ESettingLife::eSaved).InGestureMap().Default(1),
    Setting("GestureZoomEnabled", EParameterIDGestureZoomEnabled, ESettingType::eFlag, ESettingLife::eSaved).InGestureMap().Default(1),
    Setting("GestureRotateEnabled", EParameterIDGestureRotateEnabled, ESettingType::eFlag, ESettingLife::eSaved).InGestureMap().Default(1),
    Setting("GestureSwipeEnabled", EParameterIDGestureSwipeEnabled, ESettingType::eFlag, ESettingLife::eSaved).InGestureMap().Default(1).ChosenByDevice(),
    Setting("GestureEdgeSwipeEnabled", EParameterIDGesture1FEdgeSwipeEnabled, ESettingType::eFlag, ESettingLife::eSaved)
        .InGestureMap().ChosenByDevice(),
    Setting("GestureSwipeFromRightEnabled", EParameterIDGesture2FSwipeFromRightEnabled, ESettingType::eFlag, ESettingLife::eSaved)
        .InGestureMap().ChosenByDevice(),
    Setting("Gesture3FDragEnabled", CTouchDevice::kGesture3FDragEnabledID, ESettingType::eFlag, ESettingLife::eSaved).InGestureMap().Default(1).ChosenByDevice(),
    Setting("Gesture3FSwipeEnabled", CTouchDevice::kGesture3FSwipeEnabledID, ESettingType::eFlag, ESettingLife::eSaved)
        .InGestureMap().ChosenByDevice(),
    Setting("Gesture3FSwipeUpEnabled", EParameterIDGesture3FSwipeUpEnabled, ESettingType::eFlag, ESettingLife::eSaved)
        .InGestureMap().ChosenByDevice(),
    Setting("Gesture3FSwipeDownEnabled", EParameterIDGesture3FSwipeDownEnabled, ESettingType::eFlag, ESettingLife::eSaved)
        .InGestureMap().ChosenByDevice(),
    Setting("Gesture3FTapHoldEnabled", EParameterIDGesture3FTapEnabled, ESettingType::eFlag, ESettingLife::eSaved).InGestureMap().Default(1).ChosenByDevice(),
    Setting("Gesture3FDoubleTapHoldEnabled", EParameterIDGesture3FDoubleTapEnabled, ESettingType::eFlag, ESettingLife::eSaved)
        .InGestureMap().ChosenByDevice(),
    Setting("Gesture4FSwipeLeftRightEnabled", CTouchDevice::kGesture4FSwipeLeftRightEnabledID, ESettingType::eFlag,
            ESettingLife::eSaved)
        .InGestureMap().Default(1),
    Setting("Gesture4FPinchEnabled", EParameterIDGesture4FPinchEnabled, ESettingType::eFlag, ESettingLife::eSaved).InGestureMap().Default(1),
    Setting("Gesture4FSpreadEnabled", EParameterIDGesture4FSpreadEnabled, ESettingType::eFlag, ESettingLife::eSaved).InGestureMap().Default(1),
    Setting("Gesture4FSwipeUpEnabled", CTouchDevice::kGesture4FSwipeUpEnabledID, ESettingType::eFlag, ESettingLife::eSaved)
        .InGestureMap().Default(1),
    Setting("Gesture4FSwipeDownEnabled", CTouchDevice::kGesture4FSwipeDownEnabledID, ESettingType::eFlag, ESettingLife::eSaved)
        .InGestureMap().Default(1),
    Setting("Gesture5FTapHoldEnabled", EParameterIDGesture5FTapEnabled, ESettingType::eFlag, ESettingLife::eSaved).InGestureMap().Default(1),
    Setting("Gesture5FSwipeDownEnabled", EParameterIDGesture5FSwipeDownEnabled, ESettingType::eFlag, ESettingLife::eSaved)
        .InGestureMap().Default(1),
    Setting("GestureSmartZoomEnabled", EParameterIDSmartZoomEnabled, ESettingType::eFlag, ESettingLife::eSaved).InGestureMap().ChosenByDevice(),

    Setting("Version", EParameterIDFirmwareVersion, ESettingType::eUInt32, ESettingLife::eRun).SetBy(ESettingSetter::eSensor),
    Setting("HidEnabled", CTouchDevice::kHidEnabledID, ESettingType::eFlag, ESettingLife::eRun).ChosenByDevice(),
    // The model's greatest number of fingers.
    Setting("FingersSupported", EParameterIDFingersSupported, ESettingType::eUInt32, ESettingLife::eRun)
        .Default(1)
        .SetBy(ESettingSetter::eSensor)
        .ChosenByDevice(),
};

// A side button's map as a file holds it.
constexpr SSetting kCommandFields[] = {
    Setting("commandID", EParameterIDFunction, ESettingType::eInt32, ESettingLife::eSaved),
    Setting("commandDisplayName", EParameterIDKeyboardShortcutNameString, ESettingType::eText, ESettingLife::eSaved),
    Setting("commandData", EParameterIDKeystrokeString, ESettingType::eText, ESettingLife::eSaved),
};

// A button's node: its map judged field by field before the command reads
// what fits.
class CSidebuttonNode : public CTouchDevice::CCommandNode {
public:
    using CTouchDevice::CCommandNode::CCommandNode;

    // Judges in three steps: the button's whole entry, then each field through JudgeCommand, then
    // the base class reads a fresh map holding only the fields that fit. A refused field never
    // reaches the command.
    void FromSettings(std::shared_ptr<CSettingsMap> map_I) override
    {
        // A null map leaves the command as it is, with nothing reported.
        if (!map_I) {
            return;
        }
        // The node's place in the settings tree; JudgeCommand appends field names to it, such as
        // place + "/commandID", and the refusal loop below compares against those same strings.
        const std::string place = CSettingsPlace::Of(*this);
        const SettingTable::SVerdict verdict = SettingTable::JudgeMap(*map_I, Name());
        // An unfit entry is reported once for the whole button, shown with the type the command
        // keeps, and none of its fields is read.
        if (verdict.state == SettingTable::SVerdict::EState::eUnfit) {
            ReportOutOfRange(place, verdict.shown, SettingTable::MapReason(verdict), TypeShown());
            return;
        }
        const CSettingsMapPtr button = map_I->ObjectForKey<CSettingsMap>(Name());
        // No map under the button's name means the command keeps its current value.
        if (!button) {
            return;
        }
        // The command's current type goes in so that commandData can be judged against it when the
        // file gives no fitting commandID.
        const CTouchDeviceSettings::SCommandEntry entry =
            CTouchDeviceSettings::JudgeCommand(*button, GetVal().GetType(), place);
        // Wrapped again under the button's name because the base FromSettings looks its entry up
        // by Name() in the map it is given, just as in map_I.
        const CSettingsMapPtr wrapped = CSettingsMap::New();
        wrapped->SetKeyAndObject(Name(), entry.taken);
        CTouchDevice::CCommandNode::FromSettings(wrapped);
        // Refusals are reported only after the base read, so each line can show the value the
        // command actually kept.
        for (const SettingTable::SRefused& refused : entry.refused) {
            // Read inside the loop, after the base read, so it is the kept command and not the one
            // before.
            const CCommand command = GetVal();
            // The default shown value is the kept data, which is what a refused commandData shows
            // when its command type holds data.
            std::string used = SettingsNumber::Shown(command.GetData());
            // A refused commandID shows the kept type number instead.
            if (refused.place == place + "/commandID") {
                used = TypeShown();
            } else if (refused.place == place + "/commandDisplayName") {
                used = SettingsNumber::Shown(command.GetDisplayName());
            } else if (!command.ShouldHaveData()) {
                used = "(none)";
            }
            ReportOutOfRange(refused.place, refused.shown, refused.reason, used);
        }
    }

private:
    // The kept command type as its signed number; a type of 3, for instance, is shown as "3".
    std::string TypeShown() const { return std::to_string(static_cast<int32_t>(GetVal().GetType())); }
};

// A model that keeps answering valid commands would otherwise never stop.
constexpr uint32_t kMaxSidebuttons = 64;

// The system the defaults are chosen for.
struct SSystem {
    // The value CSystemState::GetOSType gives; the predicates below test it either by inclusive
    // numeric ranges or by membership in a list of enumerators.
    int32_t type;

    // Windows before 8, and OS X 10.6.
    bool IsOld() const { return (20 <= type && type <= 59) || type == eOSX106; }
    // Inclusive at both ends: 40 and 998 pass, 39 and 999 do not.
    bool IsWindows7OrLater() const { return 40 <= type && type <= 998; }
    // Starts 20 above IsWindows7OrLater, so a type from 40 to 59 passes IsWindows7OrLater and
    // IsOld but not this one.
    bool IsWindows8OrLater() const { return 60 <= type && type <= 998; }
    // A linear scan of the given list; an empty list gives false.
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
        // Exact members only: a type outside these five enumerators gives false, whatever its
        // number.
        return IsOneOf({eOSX108, eOSX109, eOSX1010, eOSX1011, eOSX1012});
    }
};

// Start value of DragEnabled. It is true for every TouchPadA sensor and for each TouchPadB sensor
// whose product is neither 0x318 nor 0x319. Those two products, and sensors of neither family, are
// decided by the system type alone.
bool DragDefault(SENSOR_ID_ sid, const SSystem& system)
{
    using namespace SensorFamilies;
    // Starts at 0, so if OwnProduct does not write it, the sensor counts as neither of the two
    // excluded products.
    uint16_t product = 0;
    OwnProduct(sid, product);
    const bool ownPad = IsTouchPadA(sid) || (IsTouchPadB(sid) && product != 0x318 && product != 0x319);
    if (ownPad) {
        return true;
    }
    // Reached only by the two excluded TouchPadB products: true on an IsOld type or one of the
    // three listed.
    if (IsTouchPadB(sid)) {
        return system.IsOld() || system.IsOneOf({eOSX104, eOSX105, eOSX107});
    }
    // Any sensor of neither family gets true only on these three system types.
    return system.IsOneOf({eOSX104, eOSX105, eOSX106});
}

} // namespace

// ---- Saved preferences --------------------------------------------------------------

std::span<const SSetting> CTouchDeviceSettings::Table()
{
    // The shared rows only; a model's extra rows come from ModelSettings and are joined to these
    // by ForEachRow.
    return kDeviceSettings;
}

// Visits the shared table first, then the model's, each in its own order. Saving, restoring and
// both gesture-map methods walk rows through it, so all of them see the same rows in the same
// order.
template <class Visit>
void CTouchDeviceSettings::ForEachRow(Visit&& visit_I) const
{
    // A list of two spans. Each element is a span by value, so the loop copies only two
    // pointer-and-length pairs.
    for (const std::span<const SSetting> table : {Table(), mDevice.ModelSettings()}) {
        for (const SSetting& row : table) {
            visit_I(row);
        }
    }
}

// Builds { device name: { entries } }. Each saved row's node merges its own entry into one inner
// map, which is then wrapped under the device's name.
std::shared_ptr<CSettingsMap> CTouchDeviceSettings::ToSettings(bool verbose_I) const
{
    // Returns null rather than an empty map, so a caller can tell "nothing to save" from "saved
    // with no entries".
    if (!mDevice.mNotCPLDeleted) {
        return nullptr;
    }
    auto inner = CSettingsMap::New();
    ForEachRow([&](const SSetting& row) {
        // Run-only rows and the connection's row are skipped; the connection's row is written
        // separately after the loop.
        if (!row.Saved() || IsKeptByTheConnection(row)) {
            return;
        }
        // A row without a node is left out; the assertion fires for it only when verbose_I is
        // true.
        if (const COrvObservable* child = mDevice.FindChildX(std::string(row.name))) {
            inner->MergeMapObject(child->ToSettings(verbose_I));
        } else {
            ORV_ASSERT_TEXT(!verbose_I, "child || !defaultMap_I");
        }
    });
    // Written only as true, when the connection disallows rejection from down. When it is allowed
    // the key is absent, and a restore then leaves the connection as it stands.
    if (!mDevice.mConnection.RejectionFromDownAllowed()) {
        // A temporary node built from the row, so the entry has the same key and form as any flag
        // row. Find's result is used unchecked, so the row must stay in kDeviceSettings.
        CSettingValue<bool> disable(*SettingTable::Find(Table(), kDisableRejectionStateFromDown), true, nullptr);
        inner->MergeMapObject(disable.ToSettings(verbose_I));
    }
    auto result = CSettingsMap::New();
    // The device's name is also the key FromSettings looks up, which keeps the two methods each
    // other's inverse.
    result->SetKeyAndObject(mDevice.GetName(), inner);
    return result;
}

void CTouchDeviceSettings::FromSettings(const std::shared_ptr<CSettingsMap>& map_I)
{
    // A null or empty map, or one with no entry under the device's name, changes nothing.
    if (!map_I || map_I->ObjectCount() == 0) {
        return;
    }
    auto own = map_I->ObjectForKey<CSettingsMap>(mDevice.GetName());
    if (!own) {
        return;
    }
    // Every value a file gives but "SensorID", which names the device and
    // comes from its creator; what the model says of itself is read to say
    // a file's other value.
    ForEachRow([&](const SSetting& row) {
        // The connection's row is read after the loop instead, and SensorID is never read from a
        // file.
        if (!row.ReadFromFile() || row.type == ESettingType::eSensorID || IsKeptByTheConnection(row)) {
            return;
        }
        // A row whose node the device lacks, for instance a feature the model never added, is
        // passed over.
        COrvObservable* child = mDevice.FindChildX(std::string(row.name));
        if (child == nullptr) {
            return;
        }
        // A container reads only after SayMapsNotRead has checked its own map and reported unfit
        // maps below it. If its entry is unfit or missing, the container is not read at all.
        if (const auto* list = dynamic_cast<const COrvContainer*>(child); list != nullptr && !SayMapsNotRead(*list, *own)) {
            return;
        }
        // Each node looks up its own key in the device's map, so it is handed the whole map rather
        // than its entry.
        child->FromSettings(own);
    });
    // Runs after the nodes have read, and only logs: unknown button keys change nothing.
    SaySidebuttonsNotOwn(*own);
    // Read as a node of its row reads it, then handed to the connection: an
    // element of a type the format does not know is there too, and gives
    // the default with its line, as any other entry that does not fit.
    const SSetting& disableRow = *SettingTable::Find(Table(), kDisableRejectionStateFromDown);
    // An absent key leaves the connection alone. A present but unfit value still goes through the
    // node, which then holds its default false and so allows rejection from down.
    if (SettingTable::Judge(disableRow, *own, disableRow.name).state != SettingTable::SVerdict::EState::eAbsent) {
        CSettingValue<bool> disable(disableRow, false, nullptr);
        disable.FromSettings(own);
        // The stored flag is the inverse of the connection's: a saved true disallows it.
        mDevice.mConnection.AllowRejectionFromDown(!disable.GetVal());
    }
}

// Returns true only when the node's entry in parent_I is a map. It recurses into child containers
// only to report unfit maps deeper down and ignores their results, so one bad inner map does not
// stop the outer node from reading.
bool CTouchDeviceSettings::SayMapsNotRead(const COrvContainer& node_I, const CSettingsMap& parent_I)
{
    const SettingTable::SVerdict verdict = SettingTable::JudgeMap(parent_I, node_I.GetName());
    if (verdict.state == SettingTable::SVerdict::EState::eUnfit) {
        // Shown against a fixed phrase, because the whole subtree keeps its defaults.
        COrvVariantBase::ReportOutOfRange(CSettingsPlace::Of(node_I), verdict.shown, SettingTable::MapReason(verdict),
                                          "(what it holds at its defaults)");
        return false;
    }
    const CSettingsMapPtr own = parent_I.ObjectForKey<CSettingsMap>(node_I.GetName());
    if (!own) {
        // A missing entry is not reported, but the node still does not read.
        return false;
    }
    // The maps of its stages; a value node says its own entry.
    for (int i = 0; i < node_I.GetChildCount(); ++i) {
        // Only child containers are visited; a value child reports its own entry when it reads.
        if (const auto* inner = dynamic_cast<const COrvContainer*>(node_I.GetChildX(static_cast<unsigned>(i)))) {
            SayMapsNotRead(*inner, *own);
        }
    }
    return true;
}

// Logs one error for each saved key shaped like a button name that matches no node of the device.
// The message also says which buttons the device does have.
void CTouchDeviceSettings::SaySidebuttonsNotOwn(const CSettingsMap& own_I) const
{
    const CSettingsMapPtr buttons = own_I.ObjectForKey<CSettingsMap>("Sidebuttons");
    if (!buttons) {
        return;
    }
    const auto* container = dynamic_cast<const COrvContainer*>(mDevice.FindChildX(std::string("Sidebuttons")));
    // A device without a Sidebuttons container counts as having none, so container is dereferenced
    // below only when count is above zero.
    const int count = container != nullptr ? container->GetChildCount() : 0;
    std::string has = "it has no side buttons";
    if (count == 1) {
        has = "its one side button is " + container->GetChildX(0)->GetName();
    } else if (count > 1) {
        // With K0 to K3 the text reads "its side buttons are K0 to K3"; with exactly two it reads
        // "K0 and K1".
        has = "its side buttons are " + container->GetChildX(0)->GetName() + (count == 2 ? " and " : " to ") +
              container->GetChildX(static_cast<unsigned>(count - 1))->GetName();
    }
    for (const std::string& key : buttons->KeysWithLeftOut()) {
        // Keys that are no button name, or that match a node, are passed over silently.
        if (!NamesASidebutton(key) || (container != nullptr && container->FindChildX(key) != nullptr)) {
            continue;
        }
        plat::Syslog(plat::LogLevel::Error, "The saved value " + SettingTable::Held(*buttons, key) + " of " +
                                                CSettingsPlace::OfOwner(mDevice) + "/Sidebuttons/" + key +
                                                " is not the device's own; " + has +
                                                ", and it is not read, nor saved again.");
    }
}

bool CTouchDeviceSettings::NamesASidebutton(const std::string& key_I)
{
    // K0 and K12 pass; a lone K, k3 and K1a do not.
    return key_I.size() > 1 && key_I.front() == 'K' && key_I.find_first_not_of("0123456789", 1) == std::string::npos;
}

bool CTouchDeviceSettings::IsKeptByTheConnection(const SSetting& row_I)
{
    // Among the shared rows only kDisableRejectionStateFromDown matches: it is set by the driver
    // and has no parameter ID.
    return row_I.setter == ESettingSetter::eDriver && row_I.id == EParameterIDNothing;
}

void CTouchDeviceSettings::DefaultFromSettings(const std::shared_ptr<CSettingsMap>& map_I)
{
    // The container takes its ordinary defaults first, so the orientation default set below
    // replaces whatever the map gave that node.
    mDevice.COrvContainer::DefaultFromSettings(map_I);
    // For other sensors, or with no map, the left-handed key is ignored.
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
    // Given to the orientation node as a one-entry map, so it reads its default exactly as it
    // would from a file.
    auto entry = CSettingsMap::New();
    entry->SetKeyAndInteger(kTabletOrientation, orientation);
    if (COrvObservable* node = mDevice.FindChildX(EParameterIDOrientation)) {
        node->DefaultFromSettings(entry);
    }
}

// ---- Side buttons and switches ------------------------------------------------------

void CTouchDeviceSettings::AddSidebuttonsAndSwitches(SENSOR_ID_ sid_I)
{
    // A sensor family with no side buttons gets no Sidebuttons container at all; the switches are
    // added either way.
    if (!SensorFamilies::HasNoSidebuttons(sid_I)) {
        AddSidebuttons();
    }
    AddFeatureSwitches(sid_I);
}

// Asks the device for a default command at each index from 0 upward, stopping at the first invalid
// one or at kMaxSidebuttons. Each becomes node K<index> in one container that the device then
// owns.
void CTouchDeviceSettings::AddSidebuttons()
{
    auto buttons = std::make_unique<COrvContainer>(&mDevice, "Sidebuttons", EObjectIDSidebuttons);
    for (uint32_t i = 0; i < kMaxSidebuttons; ++i) {
        CCommand command = mDevice.GetDefaultCommandForSidebutton(i);
        if (!command.IsValid()) {
            break;
        }
        command.TakeDefaultsFromCurrentValues();
        std::unique_ptr<COrvObservable> node = NewSidebuttonNode(command, buttons.get(), "K" + std::to_string(i));
        // Ownership passes to the container only when AddChild accepts the node; a refused node is
        // freed when node goes out of scope.
        if (buttons->AddChild(node.get())) {
            node.release();
        }
    }
    mDevice.Adopt(std::move(buttons));
}

// Creates the switch nodes in the order written. add takes the row's start value; choose gives one
// worked out from the sensor family and the system type.
void CTouchDeviceSettings::AddFeatureSwitches(SENSOR_ID_ sid_I)
{
    using namespace SensorFamilies;
    const SSystem system{CSystemState::GetOSType()};
    const bool multiTouchDisplay = IsMultiTouchDisplay(sid_I);
    // A TouchPadB sensor on a type from 20 to 59 has this true, so Gesture3FSwipeEnabled starts
    // on.
    const bool threeFingerSwipePad = IsTouchPadA(sid_I) || (IsTouchPadB(sid_I) && system.IsOld());
    // True only for TouchPadB on eOSX107; it alone turns on the three-finger swipe up and down.
    const bool lionPad = IsTouchPadB(sid_I) && system.type == eOSX107;

    // Each from its row: the row's start value, or the one chosen here for
    // the sensor and the system.
    const auto add = [this](const char* name) { AddSettingOfRow(mDevice, Table(), name); };
    // chosen is generic, so a bool or a uint32 reaches AddSetting with its own type.
    const auto choose = [this](const char* name, auto chosen) { mDevice.AddSetting(name, chosen); };
    add("TapToClickEnabled");
    add("Tap2ToRightClickEnabled");
    add("AddAFingerToLeftClickEnabled");
    add("AddAFingerToRightClickEnabled");
    choose("DragEnabled", DragDefault(sid_I, system));
    add("DragLockEnabled");
    add("GestureZoomEnabled");
    add("GestureRotateEnabled");
    add("GestureScrollEnabled");
    add("GestureScrollDirection");
    // 1 keeps the gesture's direction, which the poster then turns the way
    // the system's scroll-direction setting says: scrolling follows the
    // system's own trackpad. 0, the user's choice, reverses it.
    add("GestureScrollBehavior");
    choose("GestureSwipeEnabled", !multiTouchDisplay);
    choose("Gesture3FDragEnabled", !multiTouchDisplay);
    choose("Gesture3FSwipeEnabled", multiTouchDisplay || threeFingerSwipePad || lionPad);
    choose("Gesture3FSwipeUpEnabled", lionPad);
    choose("Gesture3FSwipeDownEnabled", lionPad);
    choose("Gesture3FTapHoldEnabled", !HasNoThreeFingerHold(sid_I));
    add("Gesture4FPinchEnabled");
    add("Gesture4FSpreadEnabled");
    add("Gesture4FSwipeLeftRightEnabled");
    add("Gesture4FSwipeUpEnabled");
    add("Gesture4FSwipeDownEnabled");
    add("Gesture5FTapHoldEnabled");
    add("Gesture5FSwipeDownEnabled");

    // Only the HUD's value changes, and only when a publisher filter and its HUD node exist.
    if (multiTouchDisplay || HasNoSidebuttons(sid_I)) {
        SwitchOffGestureHUD();
    }

    // A new device starts as the manager's global switch stands.
    bool enabled = true;
    // If the manager has no such node, or it is not a bool value, a new device starts enabled.
    if (auto* managerSwitch = dynamic_cast<CTouchDevice::CValue<bool>*>(
            mDevice.RequestDataX(CTouchDevice::ManagerPath("TouchEnabled")))) {
        enabled = managerSwitch->GetVal();
    }
    choose("Enabled", enabled);
    // Both start by the numeric ranges: type 50 gives HidEnabled on and edge swipe off, while type
    // 60 gives both on.
    choose("HidEnabled", system.IsWindows7OrLater());
    choose("GestureEdgeSwipeEnabled", system.IsWindows8OrLater());
    // Set from the device's own maximum, not from the row's start value of 1.
    choose("FingersSupported", mDevice.GetMaxNumOfFingers());
    add("UseOrvelGestures");
    // eOSX107 is added on top of the five IsMountainLionOrLater types, so smart zoom starts on for
    // six types.
    choose("GestureSmartZoomEnabled", system.type == eOSX107 || system.IsMountainLionOrLater());
    choose("GestureSwipeFromRightEnabled", system.IsMountainLionOrLater());
    choose("Gesture3FDoubleTapHoldEnabled", system.IsMountainLionOrLater() && !multiTouchDisplay);
}

// The value only: the publisher's own default stays, so a settings file may
// still turn the overlay on.
void CTouchDeviceSettings::SwitchOffGestureHUD()
{
    // With no publisher filter, or no HUD node under it, the method does nothing.
    auto* publisher = mDevice.FindFilter<COrvContainer>(EFilterIDHIDPub);
    if (publisher == nullptr) {
        return;
    }
    if (auto* hud = publisher->FindChildT<CTouchDevice::CValue<bool>>(CTouchDevice::kEnableTouchGestureHUDID)) {
        hud->SetVal(false);
    }
}

// Copies the sensor table's logical, physical and pitch sizes into the device; an unknown sensor
// ID changes none of them.
void CTouchDeviceSettings::SetTabletAttributesBasedOnSID(SENSOR_ID_ sid_I)
{
    const SENSOR_INFO* row = GetSensorInfoFromList(sid_I, eSensorFlagsNone, eSensorFlagsNone);
    if (row == nullptr) {
        return;
    }
    mDevice.mSensorLogicalSize = SPoint(static_cast<int>(row->touchLogicalX), static_cast<int>(row->touchLogicalY));
    mDevice.mSensorPhysicalSize = SPoint(static_cast<int>(row->touchPhysicalX), static_cast<int>(row->touchPhysicalY));
    // The size the sensor gives at every connect is the device's own from
    // the start: a saved file's other size is no longer read in its place.
    const auto own = [](const SPoint& size, CSettingValue<SPoint, ThreadPolicySemaphore>* node) {
        // A size that is zero on either axis, or a missing extents node, is not held.
        if (size.x > 0 && size.y > 0 && node != nullptr) {
            node->HoldAsOwn(size);
        }
    };
    own(mDevice.mSensorLogicalSize, mDevice.mLogicalExtents);
    own(mDevice.mSensorPhysicalSize, mDevice.mPhysicalExtents);
    // The pitch is stored on the device only; no node holds it.
    mDevice.mSensorPitch = SPoint(static_cast<int>(row->touchPitchX), static_cast<int>(row->touchPitchY));
}

std::unique_ptr<COrvObservable> CTouchDeviceSettings::NewSidebuttonNode(const CCommand& command_I,
                                                                       COrvContainer* parent_I, std::string name_I)
{
    // The only node type that judges its file map field by field before reading; AddSidebuttons
    // makes every button node through here.
    return std::make_unique<CSidebuttonNode>(command_I, parent_I, std::move(name_I), EObjectIDCommand);
}

// Walks commandID, commandDisplayName and commandData in table order. Each field that fits is
// copied into taken, each unfit one is listed in refused, and absent fields are skipped silently.
CTouchDeviceSettings::SCommandEntry CTouchDeviceSettings::JudgeCommand(const CSettingsMap& button_I,
                                                                       std::optional<int32_t> currentType_I,
                                                                       const std::string& place_I)
{
    using EState = SettingTable::SVerdict::EState;
    SCommandEntry entry{CSettingsMap::New(), {}};
    // Starts from the command's current type; a fitting commandID replaces it before commandData
    // is judged, which needs commandID first in kCommandFields.
    std::optional<int32_t> type = currentType_I;
    for (const SSetting& field : kCommandFields) {
        const SettingTable::SVerdict verdict = SettingTable::Judge(field, button_I, field.name);
        const std::string place = place_I + "/" + field.name;
        if (verdict.state == EState::eUnfit) {
            entry.refused.push_back({place, verdict.shown, SettingTable::Reason(field, verdict)});
            continue;
        }
        if (verdict.state != EState::eFits) {
            continue;
        }
        // If commandID 5 fits, type becomes 5; if TypeTakesData(5) is false, a fitting commandData
        // is then refused with "the command 5 takes no data".
        if (field.type == ESettingType::eInt32) {
            type = static_cast<int32_t>(verdict.integer);
            entry.taken->SetKeyAndInteger(field.name, verdict.integer);
        } else if (field.id == EParameterIDKeystrokeString && type &&
                   !CCommand::TypeTakesData(static_cast<ECommandType>(*type))) {
            // Data the type has no field for would be lost.
            entry.refused.push_back(
                {place, SettingsNumber::Shown(verdict.text), "the command " + std::to_string(*type) + " takes no data"});
        } else {
            // A fitting display name is always taken, and so is data whose type takes it or when
            // no type is known.
            entry.taken->SetKeyAndString(field.name, verdict.text);
        }
    }
    return entry;
}

std::string CTouchDeviceSettings::GetCustomSidebuttonName(uint32_t index_I)
{
    // Precondition: the index must be below MAX_NUM_OEM_SIDE_BUTTONS.
    ORV_ASSERT_TEXT(index_I < CTouchDevice::MAX_NUM_OEM_SIDE_BUTTONS, "sidebuttonIndex_I < MAX_NUM_OEM_SIDE_BUTTONS");
    // Index 0 gives LeftTabletButton1; it is widened before the increment so the addition cannot
    // wrap.
    return "LeftTabletButton" + std::to_string(static_cast<uint64_t>(index_I) + 1);
}

// For touch pads only, turns each OEM entry LeftTabletButtonN into a default for button K(N-1).
// Entries with no Function, or whose Function is not a number from 0 below EButtonTypeMax, are
// skipped.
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
        // Needs the K node AddSidebuttons made; a missing one asserts and is skipped.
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
        // The type is always set; data and display name are added below only when their OEM texts
        // are present.
        command->SetKeyAndInteger("commandID", type);
        const auto text = [&entry](const char* name) { return entry->StringForKeyWithDefault(name, std::string()); };
        switch (static_cast<ECommandType>(type)) {
        // An application entry also clears the display name.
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
            // A keystroke entry needs both its name and its keystroke, or neither is set.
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
        // Given as a one-entry map keyed by the button's name, because the node looks up its own
        // key, as in the orientation default.
        pSidebuttonCommand->DefaultFromSettings(wrapped);
    }
}

// ---- Gesture parameters -------------------------------------------------------------

std::shared_ptr<CSettingsMap> CTouchDeviceSettings::GetGestureDataParams() const
{
    // Collects every gesture row's entry, in row order, into one flat map keyed by row name, the
    // same form SetGestureDataParams reads.
    auto params = CSettingsMap::New();
    ForEachRow([&](const SSetting& row) {
        if (!row.gesture) {
            return;
        }
        const COrvObservable* child = mDevice.FindChildX(std::string(row.name));
        // Every gesture row is expected to have a node; a missing one asserts and is left out.
        ORV_ASSERT_TEXT(child != nullptr, "child || !true");
        if (child != nullptr) {
            params->MergeMapObject(child->ToSettings(true));
        }
    });
    return params;
}

// Returns ORVSTATUS_API_BAD_PARAMETER when the map is null, names no gesture row with a node, or
// holds any value that does not fit. For example, {TapToClickEnabled: 1, ScrollingSpeed: 2} sets
// nothing, since 2 is outside -1 to 1.
uint16_t CTouchDeviceSettings::SetGestureDataParams(const std::shared_ptr<CSettingsMap>& map_I)
{
    // Judged whole before anything changes: every parameter the map names
    // must take its value, or none is set.
    std::vector<COrvObservable*> named;
    bool fits = true;
    ForEachRow([&](const SSetting& row) {
        // Keys that name no gesture row are ignored and do not count as named.
        if (!row.gesture || !map_I || !map_I->IsKeyPresent(row.name)) {
            return;
        }
        COrvObservable* child = mDevice.FindChildX(std::string(row.name));
        if (child == nullptr) {
            return;
        }
        named.push_back(child);
        // After the first unfit value the && short-circuits, so later rows are still collected but
        // not judged.
        fits = fits && SettingTable::Judge(row, *map_I, row.name).state == SettingTable::SVerdict::EState::eFits;
    });
    if (named.empty() || !fits) {
        return ORVSTATUS_API_BAD_PARAMETER;
    }
    for (COrvObservable* child : named) {
        child->FromSettings(map_I);
    }
    return ORVSTATUS_SUCCESS;
}

// ---- Jitter depth -------------------------------------------------------------------

void CTouchDeviceSettings::SetJitterFilterDepth(uint16_t depth_I)
{
    // Without a filter list, or a jitter stage in it, the call does nothing.
    COrvContainer* list = mDevice.mFilterList;
    auto* jitter = list != nullptr ? list->FindChildT<CJitterFilter>(Stages::kJitter.name) : nullptr;
    if (jitter == nullptr) {
        return;
    }
    // The manager's value, where it has one, wins over the model's.
    const auto managerDepth = PeekValue<uint16_t>(mDevice.RequestDataX(CTouchDevice::ManagerPath("JitterFilterDepth")));
    jitter->SetFilterDepth(managerDepth.value_or(depth_I));
}
