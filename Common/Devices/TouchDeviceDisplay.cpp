// Which display of the system's display list a touch device follows, and
// what it takes from it: the tablet orientation and, for the touch layer of
// a pen display, the output rectangle.

#include "Common/Devices/TouchDevice.h"

#include "Common/Devices/SensorFamilies.h"
#include "Common/Filters/NodeValue.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Settings/SettingsMap.h"

#include <initializer_list>
#include <optional>

namespace {

const char* const kDisplayListFromDevice = "this/../../../SystemInfo/DisplayList";
// The same list, as the path the device subscribes to a display by.
const char* const kDisplayPathPrefix = "../../../../SystemInfo/DisplayList/";
const char* const kTabletOrientation = "TabletOrientation";

constexpr uint16_t kOrientationLandscape = 1;

// Displays turn one way, tablets are named from the other side.
uint16_t TabletOrientationFor(uint32_t displayOrientation_I)
{
    switch (displayOrientation_I) {
    case 0:
        return 1;
    case 1:
        return 0;
    case 2:
        return 3;
    case 3:
        return 2;
    default:
        ORV_ASSERT_MSG("Oops - bad display orientation");
        return kOrientationLandscape;
    }
}

struct SScreenSize {
    int32_t width;
    int32_t height;
};

struct SProductRange {
    uint16_t first;
    uint16_t last;
};

struct SScreenOfProducts {
    SScreenSize size;
    std::initializer_list<SProductRange> products;
};

// The screen a Veltra sensor is laminated onto; sensors not listed have no
// size to look for.
const SScreenOfProducts kVeltraScreens[] = {
    {{1920, 1200}, {{0x5B, 0x5B}, {0x5E, 0x5E}, {0xF4, 0xF4}, {0xF6, 0xF6}, {0xF8, 0xF8}, {0xFA, 0xFA}}},
    {{1920, 1080},
     {{0x57, 0x57}, {0x59, 0x59}, {0x5D, 0x5D}, {0x307, 0x307}, {0x309, 0x30A}, {0x30C, 0x30C}, {0x333, 0x333},
      {0x335, 0x335}}},
    {{2560, 1440}, {{0x325, 0x326}, {0x32A, 0x32C}, {0x34A, 0x34B}, {0x34D, 0x354}}},
};

std::optional<SScreenSize> VeltraScreen(SENSOR_ID_ sid_I)
{
    uint16_t product = 0;
    if (!SensorFamilies::OwnProduct(sid_I, product)) {
        return std::nullopt;
    }
    for (const SScreenOfProducts& screen : kVeltraScreens) {
        for (const SProductRange& range : screen.products) {
            if (product >= range.first && product <= range.last) {
                return screen.size;
            }
        }
    }
    return std::nullopt;
}

CDisplayInfoNode* DisplayAt(const COrvContainer& list_I, int index_I)
{
    return dynamic_cast<CDisplayInfoNode*>(list_I.GetChildX(static_cast<unsigned>(index_I)));
}

} // namespace

COrvContainer* CTouchDevice::DisplayList()
{
    auto* list = RequestDataT<COrvContainer>(kDisplayListFromDevice);
    ORV_ASSERT_TEXT(list, "displayList");
    if (list == nullptr) {
        return nullptr;
    }
    // A system without a display (a platform file may list none) is no
    // fault: the device follows none, as without a list.
    return list->GetChildCount() != 0 ? list : nullptr;
}

std::string CTouchDevice::MapToPrimaryDisplay()
{
    COrvContainer* list = DisplayList();
    if (list == nullptr) {
        return std::string();
    }
    std::string first;
    for (int i = 0; i < list->GetChildCount(); ++i) {
        const CDisplayInfoNode* display = DisplayAt(*list, i);
        if (display == nullptr) {
            continue;
        }
        if (display->GetVal().isPrimary) {
            return display->GetName();
        }
        if (first.empty()) {
            first = display->GetName();
        }
    }
    return first;
}

std::string CTouchDevice::MapToVeltra()
{
    COrvContainer* list = DisplayList();
    if (list == nullptr) {
        return std::string();
    }
    const std::optional<SScreenSize> screen = VeltraScreen(SensorIDValue());
    std::string primary;
    std::string first;
    for (int i = 0; i < list->GetChildCount(); ++i) {
        const CDisplayInfoNode* display = DisplayAt(*list, i);
        if (display == nullptr) {
            continue;
        }
        const SDisplayInfo info = display->GetVal();
        if (first.empty()) {
            first = display->GetName();
        }
        if (info.isPrimary) {
            primary = display->GetName();
        }
        if (screen && info.displayRect.width == screen->width && info.displayRect.height == screen->height) {
            return display->GetName();
        }
    }
    return primary.empty() ? first : primary;
}

uint16_t CTouchDevice::HandleDisplayID(COrvGeneric* displayId_I)
{
    const auto name = ExpectedValue<std::string>(displayId_I, "pDisplayID");
    if (!name) {
        return 0;
    }
    if (name->empty()) {
        // No name (a file's that did not fit gives none) moves nothing: the
        // value says again the display still followed.
        if (!mDisplayPath.empty()) {
            mDisplayID->SetVal(mDisplayPath.substr(std::string(kDisplayPathPrefix).size()));
        }
        return 0;
    }
    const std::string path = kDisplayPathPrefix + *name;
    if (path == mDisplayPath) {
        return 0;
    }
    auto* display = dynamic_cast<CDisplayInfoNode*>(RequestDataX(path));
    if (display == nullptr) {
        // Once: the primary display's name is found, or there is no list and
        // the name is empty, which is ignored.
        const std::string primary = MapToPrimaryDisplay();
        if (primary != *name) {
            mDisplayID->SetVal(primary);
        }
        return 0;
    }
    if (!mDisplayPath.empty()) {
        Unsubscribe(this, mDisplayPath);
    }
    mDisplayPath = path;

    if (COrvObservable* orientation = FindChildX(EParameterIDOrientation)) {
        auto entry = CSettingsMap::New();
        entry->SetKeyAndInteger(kTabletOrientation, TabletOrientationFor(display->GetVal().displayOrient));
        orientation->SetData(entry, std::string());
    }
    Subscribe([this](COrvGeneric* node) { return HandleDisplayChange(node); }, this, mDisplayPath);
    FollowDisplayBounds(display->GetVal());
    return 0;
}

uint16_t CTouchDevice::HandleDisplayChange(COrvGeneric* display_I)
{
    if (display_I == nullptr) {
        // Its node is gone (the display was unplugged), and with it the
        // subscription: ordinary, so no assertion line.
        mDisplayPath.clear();
        mDisplayID->SetVal(std::string());
        return 0;
    }
    if (const auto info = ExpectedValue<SDisplayInfo>(display_I, "displayInfo_I")) {
        FollowDisplayBounds(*info);
    }
    return 0;
}

void CTouchDevice::FollowDisplayBounds(const SDisplayInfo& display_I)
{
    // Only a touch layer on a screen maps to that screen; touch pads keep
    // the unit rectangle.
    if (IS_INTEGRATED(SensorIDValue())) {
        mOutputRect = SDoubleRect(display_I.displayRect, 0.0);
    }
}

bool CTouchDevice::IsPrimary()
{
    const std::string path = std::string(kDisplayListFromDevice) + "/" + mDisplayID->GetVal();
    auto* display = dynamic_cast<CDisplayInfoNode*>(RequestDataX(path));
    return display != nullptr && display->GetVal().isPrimary;
}
