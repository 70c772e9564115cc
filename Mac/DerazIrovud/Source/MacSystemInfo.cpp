/*
 * Keeps the display list and the full-desktop record in step with the window server, and serves
 * the pen-tablet driver's mouse-button packets. Init registers DisplayReconfigurationCallBack with
 * this object as user data and builds the list once. Each later reconfiguration comes back through
 * the callback into HandleDisplayChange. It drops nodes of displays no longer active, adds or
 * updates one CDisplayInfoNode per active display, named by its numeric id, and recomputes the
 * desktop union when anything differed. Mouse-button packets reach the static recorder that every
 * instance shares, set through SetMouseButtonRecorder.
 */
#include "Mac/DerazIrovud/Source/MacSystemInfo.h"

#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OSUtils.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvVariantBase.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/StringUtilities.h"
#include "Common/Settings/PrefsLocations.h"
#include "Common/Settings/SettingsMap.h"
#include "Platform/Bundle.h"
#include "Platform/Displays.h"

#include <algorithm>
#include <memory>
#include <new>
#include <set>
#include <utility>

// Empty until SetMouseButtonRecorder is called; while it is empty, PerformEventCommand still
// reports success but records nothing.
CMacSystemInfo::MouseButtonRecorder CMacSystemInfo::sMouseButtonRecorder;

namespace {

constexpr EDisplayType kDisplayTypeDisplay = static_cast<EDisplayType>(1);
constexpr EDisplayType kDisplayTypeDesktop = static_cast<EDisplayType>(-1);
constexpr int32_t kLowestMouseButton = 0;
constexpr int32_t kHighestMouseButton = 5;

// Gives false when the bundle is null, the key is absent or not a boolean, or the boolean is
// false; only a present true gives true.
bool InfoBool(const plat::Bundle* bundle_I, const std::string& key_I)
{
    if (!bundle_I) {
        return false;
    }
    const plat::PlistValue* value = bundle_I->InfoValue(key_I);
    return value && value->AsBool() && *value->AsBool();
}

SRect RectOfBounds(const plat::DisplayBounds& bounds_I)
{
    return SRect::FromEdges(bounds_I.Left(), bounds_I.Top(), bounds_I.Right(), bounds_I.Bottom(), 0);
}

} // namespace

CMacSystemInfo::CMacSystemInfo(COrvObservable* parent_I) : CSystemInfo(parent_I)
{
    mPrefLocation.clear();
    mOEMDLocation.clear();
    mUserDefaultsLocation.clear();
    mRunningAsSystem = false;
    mSysDoubleClickTime = OSUtils::GetDoubleClickTime();
    InitFileLocations();
    mDriverVersion = OSUtils::GetMainBundleVersion();
    // The preference code reads the locations fixed here from now on.
    PrefsLocations::InstallSource(PrefsLocations::SSource{&CSystemInfo::GetOEMDLocation,
                                                          &CSystemInfo::GetUserDefaultsLocation,
                                                          &CSystemInfo::IsRunningAsSystem});
}

CMacSystemInfo::~CMacSystemInfo()
{
    // Only a successful registration in Init is undone; an object never initialised, or whose
    // registration failed, has nothing to remove.
    if (mRegistered) {
        plat::RemoveDisplayReconfigurationCallback(&DisplayReconfigurationCallBack, this);
    }
}

void CMacSystemInfo::Init()
{
    // Registration comes before the first build, so a reconfiguration arriving after it still
    // triggers a rebuild; the base Init runs only once the display list exists.
    mRegistered = plat::RegisterDisplayReconfigurationCallback(&DisplayReconfigurationCallBack, this) ==
                  plat::kDisplaySuccess;
    HandleDisplayChange(nullptr);
    CSystemInfo::Init();
}

void CMacSystemInfo::InitFileLocations()
{
    mPrefLocation = PrefsLocations::ComputeTouchPrefsLocation();
    mOEMDLocation = PrefsLocations::ComputeOEMDefaultsLocation();
    mUserDefaultsLocation = PrefsLocations::ComputeUserDefaultsLocation();
}

void CMacSystemInfo::DisplayReconfigurationCallBack(uint32_t, uint32_t flags_I, void* userInfo_I)
{
    // Calls in the begin phase are ignored; only the calls that follow it rebuild the list.
    if (flags_I == plat::kDisplayBeginConfiguration) {
        return;
    }
    ORV_ASSERT_TEXT(userInfo_I, "userInfo");
    if (userInfo_I) {
        static_cast<CMacSystemInfo*>(userInfo_I)->HandleDisplayChange(nullptr);
    }
}

uint16_t CMacSystemInfo::HandleDisplayChange(COrvGeneric*)
{
    COrvContainer* displayList = DisplayList();

    uint32_t displayCount = 0;
    // The first call, with a null array, only counts. The array is sized count + 1 so a zero count
    // still allocates. The second call passes the count as the capacity, so displayCount after it
    // never exceeds the array.
    plat::GetActiveDisplayList(plat::kMaxDisplays, nullptr, &displayCount);
    std::unique_ptr<plat::DisplayID[]> displays(new (std::nothrow) plat::DisplayID[displayCount + 1]);
    if (!displays) {
        ORV_ASSERT_MSG("Out of Memory?");
        return ORVSTATUS_FAILURE;
    }
    plat::GetActiveDisplayList(displayCount, displays.get(), &displayCount);

    bool changed = false;

    // Every node of a display that is no longer active goes, however many
    // displays there are now: a display swapped for another must not linger.
    std::set<std::string> activeNames;
    for (uint32_t i = 0; i < displayCount; ++i) {
        activeNames.insert(std::to_string(displays[i]));
    }
    // Walked from the end so that removing a child does not shift the indices still to be visited.
    for (int i = displayList->GetChildCount() - 1; i >= 0; --i) {
        COrvObservable* node = displayList->GetChildX(static_cast<unsigned>(i));
        if (node && activeNames.count(node->GetName()) == 0) {
            displayList->RemoveChild_(node);
            // Unplugged: no fault, so those following it are told without a line.
            if (auto* display = dynamic_cast<COrvVariantBase*>(node)) {
                display->LetSubscribersGo();
            }
            // The node leaves the container and is released by its subscribers before it is
            // deleted.
            delete node;
            changed = true;
        }
    }

    bool haveUnion = false;
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    for (uint32_t i = 0; i < displayCount; ++i) {
        const plat::DisplayBounds bounds = plat::GetDisplayBounds(displays[i]);
        const std::string name = std::to_string(displays[i]);
        const SRect rect = RectOfBounds(bounds);
        // The record flags the display at index 0 of the active list, and it holds that display's
        // orientation and bounds.
        const SDisplayInfo record(name, i == 0, kDisplayTypeDisplay, OrientationOfDisplayID(displays[i], rect), rect);

        // The union of all bounds: displays spanning left to right 0..1920 and 1920..3200, with
        // tops 0 and -200 and bottoms 1080 and 1240, give left 0, top -200, right 3200, bottom
        // 1240.
        if (!haveUnion) {
            left = bounds.Left();
            top = bounds.Top();
            right = bounds.Right();
            bottom = bounds.Bottom();
            haveUnion = true;
        } else {
            left = std::min(left, bounds.Left());
            top = std::min(top, bounds.Top());
            right = std::max(right, bounds.Right());
            bottom = std::max(bottom, bounds.Bottom());
        }

        // Compared with this display's own node only, and as a whole: a
        // rotation in place or a new main display is a change too.
        auto* node = displayList->FindChildT<CDisplayInfoNode>(name);
        if (node && node->GetVal() == record) {
            continue;
        }
        if (!node) {
            node = new CDisplayInfoNode(record, displayList, name, EParameterIDDisplayInfo);
            // When the container refuses the child, the node is freed and the display skipped
            // without marking a change; the next reconfiguration tries again.
            if (!displayList->AddChild(node)) {
                delete node;
                continue;
            }
        }
        node->SetVal(record);
        changed = true;
    }
    displays.reset();

    if (changed) {
        // The desktop record has an empty name and keeps SRect(0) unless some display is active;
        // it is rewritten only when a node was removed, added or updated.
        SDisplayInfo desktop(std::string(), false, kDisplayTypeDesktop, static_cast<EDisplayOrientation>(0), SRect(0));
        if (haveUnion) {
            // The far corner is one short of the union's right and bottom edges: with the union
            // above, the corners are (0, -200) and (3199, 1239).
            desktop.displayRect = SRect::FromCorners(SPoint(left, top), SPoint(right - 1, bottom - 1), 0);
        }
        FullDesktopNode()->SetVal(desktop);
    }

    // Subscribers hear of every reconfiguration, whether or not it changed
    // the list.
    if (auto* count = displayList->FindChildT<COrvVariant<int, ThreadPolicyUnsafeAccess>>(EParameterIDCount)) {
        count->SetNotifyState(true);
        count->NotifyChange();
    }
    return ORVSTATUS_SUCCESS;
}

EDisplayOrientation CMacSystemInfo::OrientationOfDisplayID(uint32_t displayID_I, const SRect& bounds_I)
{
    // A transform the platform reports wins; only its 0xF0 bits are looked at, and any other value
    // there gives orientation 0.
    if (const std::optional<int32_t> transform = plat::GetDisplayTransform(displayID_I)) {
        switch (*transform & 0xF0) {
        case 0x30:   // 90 degrees
            return static_cast<EDisplayOrientation>(1);
        case 0x50:   // 270 degrees
            return static_cast<EDisplayOrientation>(3);
        case 0x60:   // 180 degrees
            return static_cast<EDisplayOrientation>(2);
        default:
            return static_cast<EDisplayOrientation>(0);
        }
    }
    // Without a transform the shape decides. Taller than wide gives 1, or 3 when the bundle's
    // portrait invert key is true; otherwise 0, or 2 with the landscape key. A 1080 by 1920
    // display with no keys gives 1, and a square display counts as landscape.
    const std::shared_ptr<const plat::Bundle> bundle = plat::Bundle::Main();
    if (bounds_I.Width() < bounds_I.Height()) {
        return static_cast<EDisplayOrientation>(InfoBool(bundle.get(), "ZTKInvertDisplayPortrait") ? 3 : 1);
    }
    return static_cast<EDisplayOrientation>(InfoBool(bundle.get(), "ZTKInvertDisplayLandscape") ? 2 : 0);
}

std::string CMacSystemInfo::GetNameOfDisplayID(uint32_t displayID_I)
{
    const auto names = plat::GetDisplayProductNames(displayID_I);
    if (!names || names->empty()) {
        return "Unknown";
    }
    // Only the first entry of the name map is used, trimmed; a missing or empty map gives
    // "Unknown".
    return StringUtilities::Trim_Copy(names->begin()->second);
}

uint16_t CMacSystemInfo::HandleSettingsChange(COrvGeneric*)
{
    // Nothing is done here; both this handler and HandleSavePrefs report success.
    return ORVSTATUS_SUCCESS;
}

uint16_t CMacSystemInfo::HandleSavePrefs(COrvGeneric*)
{
    return ORVSTATUS_SUCCESS;
}

void CMacSystemInfo::SetSubscriptions()
{
    HandleSettingsChange(nullptr);
}

void CMacSystemInfo::PerformEventCommand(CEventPacket& event_IO)
{
    // Only the pen-tablet driver's mouse-button reports are served here.
    const OBJECT_KEY* key = event_IO.CurrentKey();
    if (!key || key->Identifier() != EParameterIDMouseState || event_IO.Command() != ECommandSet) {
        event_IO.SetStatus(ORVSTATUS_METHOD_NOT_IMPLEMENTED);
        return;
    }
    std::shared_ptr<CSettingsMap> report;
    if (!event_IO.TryUnPackData_(report) || !report) {
        // An empty packet is told apart from one whose data does not unpack into a settings map,
        // or unpacks to null.
        event_IO.SetStatus(event_IO.DataSize() == 0 ? ORVSTATUS_PACKET_NO_DATA : ORVSTATUS_API_BAD_PARAMETER);
        return;
    }
    // Missing keys read as 0, so a report with neither key records button 0 released.
    const int64_t button = report->IntegerForKeyWithDefault("buttonNumber", int64_t{0});
    const int64_t state = report->IntegerForKeyWithDefault("buttonState", int64_t{0});
    // Buttons 0 to 5 inclusive pass; 6 or -1 is a bad parameter, and nothing is recorded.
    if (button < kLowestMouseButton || button > kHighestMouseButton) {
        event_IO.SetStatus(ORVSTATUS_API_BAD_PARAMETER);
        return;
    }
    if (sMouseButtonRecorder) {
        // Any non-zero state, such as 2 or -1, is recorded as 1.
        sMouseButtonRecorder(static_cast<int32_t>(button), state != 0 ? 1 : 0);
    }
    event_IO.SetStatus(ORVSTATUS_SUCCESS);
}

void CMacSystemInfo::SetMouseButtonRecorder(MouseButtonRecorder recorder_I)
{
    sMouseButtonRecorder = std::move(recorder_I);
}
