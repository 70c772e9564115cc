// The device manager started from a touch preference file's bytes as the
// driver starts it, every touch model built, so that the file's device list
// makes devices; then the requests a peer sends through the messaging
// server: Sets of single values of the manager and of the devices the file
// made, gesture data maps (536) of a device, and requests of a device's
// calibration monitor (274). The input is the file's text up to its first
// NUL byte, then the records, each a length byte and that many bytes. A
// first record that starts with 0xF3 picks the system's displays (none,
// the one a system has by default, two). A record's first byte picks a
// value a peer reaches by its identifier and the rest is its data; a first
// byte of 0xF5 makes it a gesture map instead: the next byte picks the
// device, then come the map's entries, each a byte that picks the
// parameter (or a setting the map does not hold, or a key that is none), a
// byte for the entry's form and the form's bytes (DMSReadEntry); a first
// byte of 0xF4 makes it a request of the calibration monitor
// (DMSMonitorRequest).
//
// What a setting is (its name, identifier, type, range, whether it is
// saved) this target reads from the driver's tables: the manager's, every
// device's and each device's model's. Who may set it, and which values the
// model gives, it writes out itself (kDMSNotAPeers, DMSModelGives). What
// the driver should do with a value it judges itself, from the bytes,
// never asking the driver's judge:
// - the file: an entry is judged by its own element, its type and text as
//   the file writes them (a double element's text, not the double the
//   reader rounds it to; an element of a type the format does not know
//   too), where the file is of the current form. One that fits is served,
//   one that does not gives the default and exactly one line, read whole:
//   the entry as the file holds it, the true reason and the value used, by
//   this target's own reckoning; an absent one leaves what the setting
//   started with. The default is what this target knows the setting has
//   without the entry (DMSDefaultOf), never the driver's own answer; text
//   that does not fit leaves what the device has, and the line names it. A
//   value the model gives is served as the model gives it, whatever the
//   file says, with one line for an entry that says otherwise;
// - a single Set: a value a peer may not set is refused with 0x0209, data of
//   the wrong size with 0x0901 (none at all 0x0210), a flag's byte other
//   than 0 or 1, a number out of range or not finite, a display the system
//   does not list or a size not positive with 0x0900; refused, it changes
//   nothing, taken, it is served as sent;
// - a gesture map: every parameter it names takes its value, all then set
//   and served as sent, or it is refused whole with 0x0900 and nothing
//   changes (so too a map that names none);
// - the calibration monitor: a Get answers the place of the display the
//   device follows, whatever data it carries (nothing when it follows
//   none), a Set naming a display of the list moves the device there, any
//   other is refused and moves nothing;
// - no request writes a line.
// Then what the manager saves is written out as the file is and read by a
// new manager, which reads it without a line and serves every saved value
// of the manager and every device as the first served it, doubles as the
// file holds them: with six decimals.
#include "Common/Commands/Command.h"
#include "Common/Devices/ClassFactory.h"
#include "Common/Devices/SettingTable.h"
#include "Common/Devices/TDManager.h"
#include "Common/Devices/TouchDevice.h"
#include "Common/Driver/SystemInfo.h"
#include "Common/Driver/SystemState.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvContainer.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/VendorID.h"
#include "Common/Settings/ASN1Coding.h"
#include "Common/Settings/PrefsManager.h"
#include "Common/Settings/SettingsArray.h"
#include "Common/Settings/SettingsBool.h"
#include "Common/Settings/SettingsDouble.h"
#include "Common/Settings/SettingsInteger.h"
#include "Common/Settings/SettingsMap.h"
#include "Common/Settings/SettingsMigration.h"
#include "Common/Settings/SettingsNULL.h"
#include "Common/Settings/SettingsString.h"
#include "Mac/Common/MacSystemState.h"
#include "Platform/Displays.h"
#include "fuzz/FileElements.h"
#include "fuzz/FuzzFile.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/NumberText.h"
#include "fuzz/PortRequests.h"
#include "fuzz/SavedDevices.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* kTarget = "DeviceManagerSettings";

// A Set's first byte that makes it a gesture map.
constexpr uint8_t kDMSMapMarker = 0xF5;
// A record's first byte that makes it a request of the calibration monitor
// (274).
constexpr uint8_t kDMSMonitorMarker = 0xF4;

// A first record starting with this byte picks the system's displays (its
// next byte: none, the one a system has by default, two side by side);
// any other such record is passed over.
constexpr uint8_t kDMSDisplaysMarker = 0xF3;

// What the sensor and its interface say of a device (its id, interface,
// wireless module, firmware) and what the model says of itself (its side
// buttons and fingers), and what the driver alone keeps: a peer may read
// them, never set them. Written out here, not read from the driver's
// tables, so that a table that lets a peer set one fails; a peer may set
// every other row.
constexpr const char* kDMSNotAPeers[] = {
    "SensorID", "HIDInstanceID", "WLModuleID", "Version", "NumSidebuttons", "FingersSupported",
    "DisableRejectionStateFromDown",
};

bool DMSPeerMaySet(const SSetting& row)
{
    return std::none_of(std::begin(kDMSNotAPeers), std::end(kDMSNotAPeers),
                        [&row](const char* name) { return std::strcmp(name, row.name) == 0; });
}

// The saved values the model gives, served and saved as it gives them,
// whatever the file says.
bool DMSModelGives(const SSetting& row)
{
    return std::strcmp(row.name, "NumSidebuttons") == 0;
}

// What the sensor's interface says of a device: a file's entry stands until
// it connects.
bool DMSSensorGives(const SSetting& row)
{
    return std::strcmp(row.name, "HIDInstanceID") == 0 || std::strcmp(row.name, "WLModuleID") == 0;
}

// The driver's root with its system information (the displays devices map
// to) and its device manager, started as the driver starts them.
struct Driver {
    COrvContainer root{nullptr, "Driver", EObjectIDDriver};
    CTDManager* manager = nullptr;

    Driver()
    {
        // The models read the system they run on.
        static const bool sSystemKnown = (CMacSystemState::SetOSType(), true);
        (void)sSystemKnown;
        root.AddChild(CClassFactory::GetSysInfo(&root).release());
        manager = new CTDManager(&root);
        root.AddChild(manager);
        root.Init();
    }
};

// The first line of those said that says a stored value does not fit.
std::optional<std::string> DMSFitLine(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) {
        if (orvelfuzz::FitLineSetting(line)) {
            return line;
        }
    }
    return std::nullopt;
}

// A setting of the manager (device -1) or of a device that has a node.
struct DMSSetting {
    const SSetting* row;
    int device;
    // A peer reaches it by its identifier, which no other row of its owner
    // has (MinTapLength shares MaxTapLength's and is reached by name only).
    bool reached;
    // The identifier routes to the node itself, not to its owner's own
    // handler (a device answers for its firmware version).
    bool routed;
};

std::string DMSNameOf(const DMSSetting& setting)
{
    return (setting.device < 0 ? std::string("TDManager/") : "TD " + std::to_string(setting.device) + "/") +
           setting.row->name;
}

// Every row of the tables with a node of its owner.
void DMSAddRows(std::vector<DMSSetting>& settings, COrvContainer& owner, std::span<const SSetting> table, int device)
{
    for (const SSetting& row : table) {
        COrvObservable* node = owner.FindChildX(std::string(row.name));
        if (node == nullptr || row.type == ESettingType::eList) {
            continue;
        }
        const OBJECT_KEY key(row.id, nullptr, EAddrModeByIndex);
        const bool shared = std::any_of(settings.begin(), settings.end(), [&](const DMSSetting& other) {
            return other.device == device && other.row->id == row.id;
        });
        const bool routed = row.id != EParameterIDNothing && owner.GetChild(key) == node;
        settings.push_back({&row, device, row.id != EParameterIDNothing && !shared, routed});
    }
}

std::vector<CTouchDevice*> DMSDevices(CTDManager& manager)
{
    std::vector<CTouchDevice*> devices;
    COrvContainer* list = manager.GetTDList();
    for (int d = 0; d < list->GetChildCount(); ++d) {
        auto* device = dynamic_cast<CTouchDevice*>(list->GetChildX(static_cast<unsigned>(d)));
        if (device == nullptr) {
            orvelfuzz::Fail(kTarget, "the device list holds what is no device");
        }
        devices.push_back(device);
    }
    return devices;
}

std::vector<DMSSetting> DMSSettings(CTDManager& manager)
{
    std::vector<DMSSetting> settings;
    DMSAddRows(settings, manager, CTDManager::Settings(), -1);
    const std::vector<CTouchDevice*> devices = DMSDevices(manager);
    for (size_t d = 0; d < devices.size(); ++d) {
        DMSAddRows(settings, *devices[d], CTouchDevice::Settings(), static_cast<int>(d));
        DMSAddRows(settings, *devices[d], devices[d]->ModelSettings(), static_cast<int>(d));
    }
    return settings;
}

CEventPacket DMSPacket(ECommand command, int device, EEventIdentifier id)
{
    CEventPacket packet;
    packet.SetCommand(command);
    packet.AddKey(EObjectIDTDMgr);
    if (device >= 0) {
        packet.AddKeyInt(EObjectIDTDList, static_cast<uint32_t>(device), EAddrModeByLocalIndex);
    }
    packet.AddKey(id);
    return packet;
}

orvelfuzz::Answer DMSAsk(CMacMessagingServer& server, ECommand command, const DMSSetting& setting)
{
    CEventPacket packet = DMSPacket(command, setting.device, setting.row->id);
    return orvelfuzz::Ask(server, packet);
}

// An answer as a failure names it: its status and data in hex.
std::string DMSShown(const orvelfuzz::Answer& answer)
{
    static const char kHex[] = "0123456789abcdef";
    std::string shown = std::to_string(answer.status) + " [";
    for (const uint8_t byte : answer.data) {
        shown += kHex[byte >> 4];
        shown += kHex[byte & 15];
    }
    return shown + "]";
}

bool DMSSame(const orvelfuzz::Answer& a, const orvelfuzz::Answer& b)
{
    return a.status == b.status && a.data == b.data;
}

bool DMSSameAll(const std::vector<orvelfuzz::Answer>& a, const std::vector<orvelfuzz::Answer>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), DMSSame);
}

// The bytes a node of the row serves for a value: a flag one byte, an
// integer its type's width, a double its 8 bytes, text its characters and a
// NUL.
size_t DMSWidth(ESettingType type)
{
    switch (type) {
    case ESettingType::eFlag:
    case ESettingType::eUInt8: return 1;
    case ESettingType::eInt16:
    case ESettingType::eUInt16: return 2;
    case ESettingType::eUInt32:
    case ESettingType::eSensorID: return 4;
    case ESettingType::eDouble:
    case ESettingType::eSize: return 8;
    default: return 0;
    }
}

std::vector<uint8_t> DMSBytes(const SSetting& row, const orvelfuzz::SEntryVerdict& value)
{
    const auto image = []<class T>(T number) {
        std::vector<uint8_t> bytes(sizeof(T));
        std::memcpy(bytes.data(), &number, sizeof(T));
        return bytes;
    };
    switch (row.type) {
    case ESettingType::eFlag: return {static_cast<uint8_t>(value.flag ? 1 : 0)};
    case ESettingType::eUInt8: return image(static_cast<uint8_t>(value.number));
    case ESettingType::eInt16: return image(static_cast<int16_t>(value.number));
    case ESettingType::eUInt16: return image(static_cast<uint16_t>(value.number));
    case ESettingType::eUInt32: return image(static_cast<uint32_t>(value.number));
    case ESettingType::eDouble: return image(value.number);
    case ESettingType::eText: {
        std::vector<uint8_t> bytes(value.text.begin(), value.text.end());
        bytes.push_back(0);
        return bytes;
    }
    default: return {};
    }
}

// The number a node serves, when its row keeps one and the data is its size.
std::optional<double> DMSNumberIn(const SSetting& row, const std::vector<uint8_t>& data)
{
    const auto read = [&data]<class T>(T value) -> std::optional<double> {
        if (data.size() != sizeof(T)) {
            return std::nullopt;
        }
        std::memcpy(&value, data.data(), sizeof(T));
        return static_cast<double>(value);
    };
    switch (row.type) {
    case ESettingType::eFlag:
    case ESettingType::eUInt8: return read(uint8_t{});
    case ESettingType::eInt16: return read(int16_t{});
    case ESettingType::eUInt16: return read(uint16_t{});
    case ESettingType::eUInt32: return read(uint32_t{});
    case ESettingType::eDouble: return read(double{});
    default: return std::nullopt;
    }
}

// A double as the file keeps it: printed with six decimals, read back.
double DMSAsSaved(double value)
{
    char text[512];
    std::snprintf(text, sizeof(text), "%f", value);
    return std::strtod(text, nullptr);
}

// What a saved value reads back as: a double held to six decimals.
std::vector<uint8_t> DMSAsSavedBytes(const SSetting& row, std::vector<uint8_t> data)
{
    if (row.type == ESettingType::eDouble && data.size() == sizeof(double)) {
        double value = 0;
        std::memcpy(&value, data.data(), sizeof(double));
        value = DMSAsSaved(value);
        std::memcpy(data.data(), &value, sizeof(double));
    }
    return data;
}

// A copy of a settings tree with every double held to six decimals.
CSettingsObjectPtr DMSAsSavedTree(const CSettingsObjectPtr& tree)
{
    if (const CSettingsDoublePtr real = CSettingsDouble::CastToDouble(tree)) {
        return CSettingsDouble::New(DMSAsSaved(real->GetValue()));
    }
    if (const CSettingsMapPtr map = CSettingsMap::CastToMap(tree)) {
        const CSettingsMapPtr copy = CSettingsMap::New();
        for (const std::string& key : map->GetKeys()) {
            copy->StoreEntry(key, DMSAsSavedTree(map->ObjectForKey(key)));
        }
        return copy;
    }
    if (const CSettingsArrayPtr list = CSettingsArray::CastToArray(tree)) {
        const CSettingsArrayPtr copy = CSettingsArray::CastToArray(list->DeepCopy());
        for (size_t i = 0; i < list->ObjectCount(); ++i) {
            copy->SetObjectAtIndex(i, DMSAsSavedTree(list->ObjectForIndex(i)));
        }
        return copy;
    }
    return tree ? tree->DeepCopy() : tree;
}

// The names of the displays the system lists.
std::vector<std::string> DMSDisplays(COrvContainer& root)
{
    std::vector<std::string> names;
    auto* info = dynamic_cast<COrvContainer*>(root.FindChildX(std::string("SystemInfo")));
    auto* list = info != nullptr ? dynamic_cast<COrvContainer*>(info->FindChildX(std::string("DisplayList"))) : nullptr;
    for (int i = 0; list != nullptr && i < list->GetChildCount(); ++i) {
        names.push_back(list->GetChildX(static_cast<unsigned>(i))->GetName());
    }
    return names;
}

bool DMSListed(const std::vector<std::string>& displays, const std::string& name)
{
    return std::find(displays.begin(), displays.end(), name) != displays.end();
}

// The status a peer's single Set of the data is due.
uint16_t DMSSetVerdict(const SSetting& row, const std::vector<uint8_t>& data, const std::vector<std::string>& displays)
{
    if (!DMSPeerMaySet(row)) {
        return ORVSTATUS_RESOURCE_ACCESS_DENIED;
    }
    if (data.empty()) {
        return ORVSTATUS_PACKET_NO_DATA;
    }
    if (row.type == ESettingType::eText) {
        if (data.back() != 0) {
            return ORVSTATUS_API_BAD_DATA_SIZE;
        }
        const std::string text(data.begin(), data.end() - 1);
        return !row.display || DMSListed(displays, text) ? ORVSTATUS_SUCCESS : ORVSTATUS_API_BAD_PARAMETER;
    }
    if (data.size() != DMSWidth(row.type)) {
        return ORVSTATUS_API_BAD_DATA_SIZE;
    }
    if (row.type == ESettingType::eSize) {
        int32_t side[2];
        std::memcpy(side, data.data(), sizeof(side));
        return side[0] > 0 && side[1] > 0 ? ORVSTATUS_SUCCESS : ORVSTATUS_API_BAD_PARAMETER;
    }
    if (row.type == ESettingType::eSensorID) {
        return ORVSTATUS_SUCCESS;
    }
    if (row.type == ESettingType::eFlag) {
        return data[0] <= 1 ? ORVSTATUS_SUCCESS : ORVSTATUS_API_BAD_PARAMETER;
    }
    const std::optional<double> number = DMSNumberIn(row, data);
    const bool within = number && std::isfinite(*number) && row.Min() <= *number && *number <= row.Max();
    return within ? ORVSTATUS_SUCCESS : ORVSTATUS_API_BAD_PARAMETER;
}

// Every number a setting of the owner serves (the manager's -1, a device's
// its place; any: all) lies within its row's range, a flag is 0 or 1.
constexpr int kDMSEveryOwner = -2;

void DMSCheckRanges(const std::vector<DMSSetting>& settings, int owner, CMacMessagingServer& server, const char* after)
{
    for (const DMSSetting& setting : settings) {
        if ((owner != kDMSEveryOwner && setting.device != owner) || !setting.routed ||
            !(SettingTable::IsNumber(setting.row->type) || setting.row->type == ESettingType::eFlag)) {
            continue;
        }
        const orvelfuzz::Answer held = DMSAsk(server, ECommandGet, setting);
        const std::optional<double> value = DMSNumberIn(*setting.row, held.data);
        if (held.status != ORVSTATUS_SUCCESS || !value || !std::isfinite(*value) || *value < setting.row->Min() ||
            *value > setting.row->Max()) {
            orvelfuzz::Fail(kTarget, DMSNameOf(setting) + " serves " +
                                         (value ? std::to_string(*value) : std::string("no number")) + " after " +
                                         after);
        }
    }
}

// ---- The file ----------------------------------------------------------------

// ---- What each saved setting is without its entry ----------------------------

// The value a saved setting has when the file holds nothing it takes: the
// manager's and a device's defaults, the switches' by the sensor's product
// and the system's type, and what the model sets (its side buttons, its
// cursor curve). Known here, not asked of the driver, so that a wrong
// default fails; none for a setting this table does not know.
std::optional<orvelfuzz::SEntryVerdict> DMSDefaultOf(const SSetting& row, std::optional<SENSOR_ID_> sid)
{
    const int32_t os = static_cast<int32_t>(CSystemState::GetOSType());
    const bool windows = os >= 20 && os <= 998;
    const auto flag = [](bool value) {
        orvelfuzz::SEntryVerdict verdict;
        verdict.flag = value;
        return verdict;
    };
    const auto number = [](double value) {
        orvelfuzz::SEntryVerdict verdict;
        verdict.number = value;
        return verdict;
    };
    const std::string name = row.name;
    if (!sid) {
        static const std::map<std::string, double> kManager = {
            {"GesturesEnabled", 1},          {"AdvancedGesturesEnabled", 1},  {"GesturesF1F2TimeoutMS", 400},
            {"GesturesPanScrollHysteresisMM", 3}, {"GesturesZoomHysteresisMM", 10}, {"GesturesRotateHysteresisDeg", 5},
            {"TAFClickF1F2TimeoutMS", 500},  {"PHRCEnabled", 1},              {"PHRCLevel", 1},
        };
        const auto found = kManager.find(name);
        if (found == kManager.end()) {
            return std::nullopt;
        }
        return row.type == ESettingType::eFlag ? flag(found->second != 0) : number(found->second);
    }
    const uint32_t product = (static_cast<uint32_t>(*sid) >> 16) == ORVEL_VENDOR_ID ? *sid & 0xFFFFu : 0x10000u;
    const auto in = [product](std::initializer_list<std::pair<uint32_t, uint32_t>> ranges) {
        return std::any_of(ranges.begin(), ranges.end(),
                           [product](const auto& range) { return range.first <= product && product <= range.second; });
    };
    const bool displaySensor = in({{0x59, 0x59}, {0x5B, 0x5B}, {0x5D, 0x5E}, {0xF6, 0xF6}, {0xF8, 0xF8},
                                   {0x307, 0x307}, {0x309, 0x30A}, {0x30C, 0x30C}, {0x325, 0x326}, {0x32B, 0x32C},
                                   {0x333, 0x333}, {0x335, 0x335}, {0x34A, 0x34B}, {0x34D, 0x354}});
    const bool padA = in({{0xD0, 0xDB}});
    const bool padB = in({{0xDC, 0xDF}, {0x300, 0x301}, {0x318, 0x319}});
    const bool oldSystem = (os >= 20 && os <= 59) || os == 1020;
    const bool osx107Pad = padB && os == 1030;
    const bool threeFingerSwipePad = padA || (padB && oldSystem);
    const bool noThreeFingerHold = in({{0x302, 0x303}, {0x30E, 0x30E}, {0x323, 0x323}, {0x33B, 0x33E}});
    const bool from108 = os >= 1040 && os <= 1080 && os % 10 == 0;
    const bool from107 = os == 1030 || from108;
    const auto osIn = [os](std::initializer_list<int32_t> types) {
        return std::find(types.begin(), types.end(), os) != types.end();
    };
    bool drag = osIn({1000, 1010, 1020});
    if (padA || in({{0xDC, 0xDF}, {0x300, 0x301}})) {
        drag = true;
    } else if (in({{0x318, 0x319}})) {
        drag = oldSystem || osIn({1000, 1010, 1030});
    }
    const bool tessel = padA;
    const bool kelbin = in({{0x318, 0x319}});
    const bool quarrin = in({{0x26, 0x2A}, {0xDC, 0xDF}, {0x300, 0x303}, {0x30E, 0x30E}, {0x314, 0x315},
                             {0x317, 0x317}, {0x323, 0x323}, {0x33B, 0x33E}});
    const bool quarrinButtons = in({{0xDC, 0xDF}, {0x300, 0x301}});

    const std::map<std::string, bool> switches = {
        {"Enabled", true},
        {"UseOrvelGestures", true},
        {"TapToClickEnabled", true},
        {"Tap2ToRightClickEnabled", true},
        {"AddAFingerToLeftClickEnabled", false},
        {"AddAFingerToRightClickEnabled", false},
        {"DragEnabled", drag},
        {"DragLockEnabled", false},
        {"GestureZoomEnabled", true},
        {"GestureRotateEnabled", true},
        {"GestureScrollEnabled", true},
        {"GestureSwipeEnabled", !displaySensor},
        {"Gesture3FDragEnabled", !displaySensor},
        {"Gesture3FSwipeEnabled", displaySensor || threeFingerSwipePad || osx107Pad},
        {"Gesture3FSwipeUpEnabled", osx107Pad},
        {"Gesture3FSwipeDownEnabled", osx107Pad},
        {"Gesture3FTapHoldEnabled", !noThreeFingerHold},
        {"Gesture4FPinchEnabled", true},
        {"Gesture4FSpreadEnabled", true},
        {"Gesture4FSwipeLeftRightEnabled", true},
        {"Gesture4FSwipeUpEnabled", true},
        {"Gesture4FSwipeDownEnabled", true},
        {"Gesture5FTapHoldEnabled", true},
        {"Gesture5FSwipeDownEnabled", true},
        {"GestureEdgeSwipeEnabled", os >= 60 && os <= 998},
        {"GestureSmartZoomEnabled", from107},
        {"GestureSwipeFromRightEnabled", from108},
        {"Gesture3FDoubleTapHoldEnabled", from108 && !displaySensor},
    };
    if (const auto found = switches.find(name); found != switches.end()) {
        return flag(found->second);
    }
    if (name == "HIDInstanceID" || name == "WLModuleID" || name == "DisplayID") {
        return orvelfuzz::SEntryVerdict();
    }
    std::optional<double> value;
    if (name == "PenEnabled") {
        value = -1;
    } else if (name == "TabletOrientation") {
        value = 1;
    } else if (name == "LeftHandedMode" || name == "GestureScrollDirection" || name == "ScrollingSpeed") {
        value = 0;
    } else if (name == "GestureScrollBehavior") {
        // Scrolling follows the system's own trackpad (the README).
        value = 1;
    } else if (name == "DoubleClickAssistMultiplier") {
        value = 1;
    } else if (name == "NumSidebuttons") {
        value = tessel || quarrinButtons ? 4 : kelbin ? 2 : 0;
    } else if (name == "CursorAccelerationCurve" && tessel) {
        value = windows ? 1 : 2;
    } else if (name == "CursorAccelerationCurve" && (quarrin || kelbin)) {
        value = windows ? 0 : 2;
    } else if (name == "CursorSpeed" && tessel) {
        value = 0;
    } else if (name == "CursorSpeed" && (quarrin || kelbin)) {
        value = windows ? 0.4 : 0;
    }
    return value ? std::optional(number(*value)) : std::nullopt;
}

// A saved device entry of the file the manager makes a device for: its key
// in the list, its sensor and its entries.
struct DMSSaved {
    std::string key;
    SENSOR_ID_ sid;
    CSettingsMapPtr entry;
};

// Each saved device entry of the file the manager makes a device for, in
// the order it makes them: a map whose SensorID element names a sensor of a
// built model, judged from the file's own elements.
std::vector<DMSSaved> DMSSavedDevices(const CSettingsMapPtr& own, const orvelfuzz::CFileElements& listElements)
{
    std::vector<DMSSaved> devices;
    const CSettingsMapPtr list = own ? own->ObjectForKey<CSettingsMap>("TDList") : nullptr;
    for (const std::string& key : list ? list->GetKeys() : std::vector<std::string>()) {
        const CSettingsMapPtr entry = list->ObjectForKey<CSettingsMap>(key);
        if (const std::optional<SENSOR_ID_> sid = orvelfuzz::SavedSensorOf({listElements.Child(key), entry})) {
            devices.push_back({key, *sid, entry});
        }
    }
    return devices;
}

// The file's devices with nothing saved but their sensor: what each value
// is before the file's entry for it is read.
CSettingsMapPtr DMSStartOnly(const std::vector<DMSSaved>& saved)
{
    const CSettingsMapPtr list = CSettingsMap::New();
    for (size_t d = 0; d < saved.size(); ++d) {
        const CSettingsMapPtr entry = CSettingsMap::New();
        entry->StoreEntry("SensorID", saved[d].entry->ObjectForKey("SensorID"));
        // Keys that sort as the devices are numbered.
        char key[32];
        std::snprintf(key, sizeof(key), "TD_%06zu", d);
        list->StoreEntry(key, entry);
    }
    const CSettingsMapPtr own = CSettingsMap::New();
    own->StoreEntry("TDList", list);
    const CSettingsMapPtr file = CSettingsMap::New();
    file->StoreEntry("TDManager", own);
    return file;
}

// A value a Get answers, as a line names it.
std::string DMSNamed(const SSetting& row, const orvelfuzz::SEntryVerdict& value)
{
    switch (row.type) {
    case ESettingType::eFlag: return value.flag ? "true" : "false";
    case ESettingType::eText: return orvelfuzz::NamedText(value.text);
    default: return orvelfuzz::NamedNumber(row, value.number);
    }
}

// The line an entry of a value the device gives itself is due when it
// holds another value, which the device does not take.
std::string DMSOwnLine(const SSetting& row, const orvelfuzz::SEntryVerdict& saved,
                       const orvelfuzz::SEntryVerdict& own)
{
    return "The saved value " + DMSNamed(row, saved) + " of " + row.name + " is not the device's own; its own " +
           DMSNamed(row, own) + " is used.";
}

// The text a Get of a text row answers (its characters and a NUL).
std::string DMSTextOf(const orvelfuzz::Answer& answer)
{
    return answer.data.empty() ? std::string() : std::string(answer.data.begin(), answer.data.end() - 1);
}

// The bytes a Get of a size answers: its sides, 32 bits each.
std::vector<uint8_t> DMSSizeBytes(const SPoint& size)
{
    const int32_t sides[2] = {size.x, size.y};
    std::vector<uint8_t> bytes(sizeof(sides));
    std::memcpy(bytes.data(), sides, sizeof(sides));
    return bytes;
}

// A size the sensor's row gives (every pad's) is the device's own whatever
// the file holds: served so, and a file's other size said in one line
// naming it and the own one, both sides as one, a side alone where the
// other is not there to read. The sides that do not fit, and a size of no
// map, CRefusedElements judges.
void DMSCheckSize(const DMSSetting& setting, CMacMessagingServer& server, const orvelfuzz::SFileMap& device,
                  const std::string& place, SENSOR_ID_ sid, std::map<std::string, std::vector<std::string>>& due)
{
    const std::string name = setting.row->name;
    const std::optional<SPoint> own = orvelfuzz::OwnSizeOf(sid, name == "LogicalExtents");
    if (!own) {
        orvelfuzz::Fail(kTarget, DMSNameOf(setting) + ": a pad whose sensor's row gives no size");
    }
    const orvelfuzz::Answer served = DMSAsk(server, ECommandGet, setting);
    if (served.status != ORVSTATUS_SUCCESS || served.data != DMSSizeBytes(*own)) {
        orvelfuzz::Fail(kTarget, DMSNameOf(setting) + " serves " + DMSShown(served) + ", not the pad's own size");
    }
    std::vector<std::string>& whole = due[name];
    if (orvelfuzz::JudgeMapEntry(device.elements, name, device.entries).state != orvelfuzz::SMapVerdict::EState::eMap) {
        return;
    }
    const orvelfuzz::SFileMap size = device.Child(name);
    std::optional<int> sides[2];
    for (size_t i = 0; i < 2; ++i) {
        const SSetting& row = orvelfuzz::SizeSideRows()[i];
        const orvelfuzz::SEntryVerdict verdict = orvelfuzz::JudgeEntry(row, size.elements.FormOr(row.name, size.entries));
        if (verdict.state == orvelfuzz::SEntryVerdict::EState::eFits) {
            sides[i] = static_cast<int>(verdict.number);
        }
    }
    const auto other = [](const std::string& saved, const std::string& at, const std::string& ownShown) {
        return "The saved value " + saved + " of " + at + " is not the device's own; its own " + ownShown + " is used.";
    };
    if (sides[0] && sides[1]) {
        if (SPoint(*sides[0], *sides[1]) != *own) {
            whole.push_back(other("(" + std::to_string(*sides[0]) + ", " + std::to_string(*sides[1]) + ")", name,
                                  "(" + std::to_string(own->x) + ", " + std::to_string(own->y) + ")"));
        }
        return;
    }
    // A side that does not fit has its line from CRefusedElements.
    for (size_t i = 0; i < 2; ++i) {
        const std::string at = place + "/" + name + "/" + orvelfuzz::SizeSideRows()[i].name;
        const int ownSide = i == 0 ? own->x : own->y;
        if (!sides[i]) {
            continue;
        }
        std::vector<std::string>& alone = due[at];
        if (*sides[i] != ownSide) {
            alone.push_back(other(std::to_string(*sides[i]), at, std::to_string(ownSide)));
        }
    }
}

// The map the tree holds along the path ("FilterList/ArbitrationFilter");
// none where it holds none.
CSettingsMapPtr DMSMapAt(CSettingsMapPtr map, const std::string& path)
{
    for (size_t from = 0; map && from <= path.size();) {
        const size_t end = std::min(path.find('/', from), path.size());
        map = map->ObjectForKey<CSettingsMap>(path.substr(from, end - from));
        from = end + 1;
    }
    return map;
}

// What a device saves, by the key its saved entry had in the file.
CSettingsMapPtr DMSSavedDevice(const std::string& key, const std::vector<DMSSaved>& saved,
                               const std::vector<CTouchDevice*>& devices, const CSettingsMapPtr& written)
{
    for (size_t d = 0; d < saved.size() && d < devices.size(); ++d) {
        if (saved[d].key == key) {
            return DMSMapAt(written, "TDManager/TDList/" + devices[d]->GetName());
        }
    }
    return nullptr;
}

// The value a line about a side button (its map, or a field of it) names
// as used: what the device then has of it, as it saves it (its command
// type, its display name, its data, or "(none)" for a command that takes
// none).
std::string DMSUsedByButton(const std::string& place, const std::vector<DMSSaved>& saved,
                            const std::vector<CTouchDevice*>& devices, const CSettingsMapPtr& written)
{
    // TDManager/TDList/<device>/Sidebuttons/K<n>[/<field>]
    std::vector<std::string> parts;
    for (size_t from = 0; from <= place.size();) {
        const size_t end = std::min(place.find('/', from), place.size());
        parts.push_back(place.substr(from, end - from));
        from = end + 1;
    }
    if (parts.size() < 5 || parts[3] != "Sidebuttons") {
        orvelfuzz::Fail(kTarget, place + ": an element whose line this oracle cannot name the value of");
    }
    const CSettingsMapPtr device = DMSSavedDevice(parts[2], saved, devices, written);
    const CSettingsMapPtr button = device ? DMSMapAt(device, "Sidebuttons/" + parts[4]) : nullptr;
    if (!button || !button->IsKeyPresent("commandID")) {
        orvelfuzz::Fail(kTarget, place + ": its device saves no command for the button");
    }
    const int64_t type = button->IntegerForKeyWithDefault("commandID", int64_t{0});
    const std::string field = parts.size() > 5 ? parts[5] : std::string();
    if (field == "commandDisplayName") {
        return orvelfuzz::NamedText(button->StringForKeyWithDefault("commandDisplayName", std::string()));
    }
    if (field == "commandData") {
        return CCommand::TypeTakesData(static_cast<ECommandType>(type))
                   ? orvelfuzz::NamedText(button->StringForKeyWithDefault("commandData", std::string()))
                   : "(none)";
    }
    return std::to_string(type);
}

// What the file holds below the tables' rows is what the manager then
// saves: each stage's setting (a machine's trace too) as the file gives it
// where it fits, else its default; each own side button's command type
// (the file's where it fits, else the model's), display name and data (for
// a type that then takes data) where they fit. A driver that read such a
// value as another, or replaced it silently, would save that.
void DMSCheckKeptBelow(const std::vector<DMSSaved>& saved, const std::vector<CTouchDevice*>& devices,
                       const orvelfuzz::CFileElements& listElements, const CSettingsMapPtr& written)
{
    using EState = orvelfuzz::SEntryVerdict::EState;
    using EMap = orvelfuzz::SMapVerdict::EState;
    for (size_t d = 0; d < saved.size(); ++d) {
        const std::optional<orvelfuzz::SModelFacts> model = orvelfuzz::ModelFactsOf(saved[d].sid);
        const CSettingsMapPtr mine = DMSSavedDevice(saved[d].key, saved, devices, written);
        if (!model || !mine) {
            orvelfuzz::Fail(kTarget,
                            "TD " + std::to_string(d) + ": a device of no model this oracle knows, or unsaved");
        }
        const orvelfuzz::SFileMap device{listElements.Child(saved[d].key), saved[d].entry};
        const std::string what = "TD " + std::to_string(d) + "/";
        for (const orvelfuzz::SStagePlace& stage : model->stages) {
            orvelfuzz::SFileMap at = device;
            bool reached = true;
            for (size_t from = 0; reached && from <= stage.path.size();) {
                const size_t end = std::min(stage.path.find('/', from), stage.path.size());
                const std::string key = stage.path.substr(from, end - from);
                from = end + 1;
                reached = orvelfuzz::JudgeMapEntry(at.elements, key, at.entries).state == EMap::eMap;
                at = at.Child(key);
            }
            const CSettingsMapPtr kept = DMSMapAt(mine, stage.path);
            for (const SSetting& row : stage.rows) {
                const orvelfuzz::SEntryVerdict verdict =
                    reached ? orvelfuzz::JudgeEntry(row, at.elements.FormOr(row.name, at.entries))
                            : orvelfuzz::SEntryVerdict();
                const bool fits = verdict.state == EState::eFits;
                const double taken = row.type == ESettingType::eFlag ? verdict.flag : verdict.number;
                const double due = fits ? taken : row.byDefault;
                const bool present = kept && kept->IsKeyPresent(row.name);
                double now = 0;
                if (row.type == ESettingType::eFlag) {
                    now = kept && kept->BoolForKeyWithDefault(row.name, false) ? 1 : 0;
                } else if (present) {
                    now = static_cast<double>(kept->IntegerForKeyWithDefault(row.name, int64_t{0}));
                }
                const bool held = orvelfuzz::SavedOnlyWhenOn(row) ? present == (due != 0) && (!present || now == 1)
                                                                 : present && now == due;
                if (!held) {
                    const auto named = [&row](double value) {
                        return row.type == ESettingType::eFlag ? std::string(value != 0 ? "true" : "false")
                                                               : orvelfuzz::NamedNumber(row, value);
                    };
                    orvelfuzz::Fail(kTarget, what + stage.path + "/" + row.name + ": the file gives " +
                                                 (fits ? verdict.shown : "none it takes") + ", the device saves " +
                                                 (present ? named(now) : "nothing") + " where " + named(due) +
                                                 " was due");
                }
            }
        }
        if (orvelfuzz::JudgeMapEntry(device.elements, "Sidebuttons", device.entries).state != EMap::eMap) {
            continue;
        }
        const orvelfuzz::SFileMap buttons = device.Child("Sidebuttons");
        for (uint32_t index = 0; index < model->sidebuttons; ++index) {
            const std::string key = "K" + std::to_string(index);
            if (orvelfuzz::JudgeMapEntry(buttons.elements, key, buttons.entries).state != EMap::eMap) {
                continue;
            }
            const orvelfuzz::SFileMap button = buttons.Child(key);
            const CSettingsMapPtr kept = DMSMapAt(mine, "Sidebuttons/" + key);
            const std::span<const SSetting> fields = orvelfuzz::CommandFieldRows();
            const auto judged = [&button](const SSetting& field) {
                return orvelfuzz::JudgeEntry(field, button.elements.FormOr(field.name, button.entries));
            };
            const orvelfuzz::SEntryVerdict type = judged(fields[0]);
            const auto text = [&kept](const char* name) {
                return kept ? kept->StringForKeyWithDefault(name, std::string()) : std::string();
            };
            const std::string at = what + "Sidebuttons/" + key + "/";
            const int64_t keptType = kept ? kept->IntegerForKeyWithDefault("commandID", int64_t{-1}) : -1;
            // The command the device uses: the file's where it fits, else the
            // model's.
            const int64_t used = type.state == EState::eFits
                                     ? static_cast<int64_t>(type.number)
                                     : orvelfuzz::ModelButtonCommand(saved[d].sid, index, CSystemState::GetOSType());
            if (keptType != used) {
                orvelfuzz::Fail(kTarget, at + "commandID: the device saves " + std::to_string(keptType) + " where " +
                                             (type.state == EState::eFits ? "the file's " + type.shown
                                                                          : "the model's " + std::to_string(used)) +
                                             " was due");
            }
            if (const orvelfuzz::SEntryVerdict name = judged(fields[1]);
                name.state == EState::eFits && text("commandDisplayName") != name.text) {
                orvelfuzz::Fail(kTarget, at + "commandDisplayName: the file's " + name.shown + " is saved as " +
                                             orvelfuzz::NamedText(text("commandDisplayName")));
            }
            if (const orvelfuzz::SEntryVerdict data = judged(fields[2]);
                data.state == EState::eFits && CCommand::TypeTakesData(static_cast<ECommandType>(used)) &&
                text("commandData") != data.text) {
                orvelfuzz::Fail(kTarget, at + "commandData: the file's " + data.shown + " is saved as " +
                                             orvelfuzz::NamedText(text("commandData")));
            }
        }
    }
}

// Every saved setting the file names is served as the oracle judges its
// entry, read from the file's own element where the file is of the current
// form; each that does not fit gives exactly one line, saying why and
// naming the value used, and no other line names a setting; one it does not
// name keeps what it had. A value the model gives is served as the model
// gives it, whatever the file says, with one line for an entry that says
// otherwise.
void DMSCheckFile(CTDManager& manager, CMacMessagingServer& server, const CSettingsMapPtr& file,
                  const std::string& fileText, const std::vector<std::string>& lines,
                  const std::vector<std::string>& displays)
{
    const orvelfuzz::CFileDocument document(fileText, file);
    const orvelfuzz::CFileElements ownElements = document.Root().Child("TDManager");
    const orvelfuzz::CFileElements listElements = ownElements.Child("TDList");
    const CSettingsMapPtr own = file ? file->ObjectForKey<CSettingsMap>("TDManager") : nullptr;
    const std::vector<DMSSaved> saved = DMSSavedDevices(own, listElements);
    Driver start;
    start.manager->FromSettings(DMSStartOnly(saved));
    orvelfuzz::CTreeRoute startRoute(start.root);
    CMacMessagingServer startServer(startRoute);
    const std::vector<CTouchDevice*> devices = DMSDevices(manager);
    if (devices.size() != saved.size()) {
        orvelfuzz::Fail(kTarget, "the file names " + std::to_string(saved.size()) + " devices of a model, " +
                                     std::to_string(devices.size()) + " were made");
    }
    // The lines due, by the setting they name; every setting judged has its
    // list, empty when none is due.
    std::map<std::string, std::vector<std::string>> due;
    const auto check = [&](const DMSSetting& setting, const CSettingsMapPtr& entries,
                           const orvelfuzz::CFileElements& elements, std::optional<SENSOR_ID_> sid,
                           const std::string& place) {
        const SSetting& row = *setting.row;
        if (row.Saved() && setting.routed && row.type == ESettingType::eSize && sid) {
            DMSCheckSize(setting, server, {elements, entries}, place, *sid, due);
            return;
        }
        if (!row.Saved() || !setting.routed || !orvelfuzz::IsJudgedSetting(row.type)) {
            return;
        }
        std::vector<std::string>& dueLines = due[row.name];
        const orvelfuzz::SEntryVerdict verdict = orvelfuzz::JudgeEntry(row, elements.FormOr(row.name, entries));
        const orvelfuzz::Answer served = DMSAsk(server, ECommandGet, setting);
        const orvelfuzz::Answer before = DMSAsk(startServer, ECommandGet, setting);
        const std::optional<orvelfuzz::SEntryVerdict> fallback = DMSDefaultOf(row, sid);
        if (!fallback) {
            orvelfuzz::Fail(kTarget, DMSNameOf(setting) + ": a saved setting whose default this target does not know");
        }
        using EState = orvelfuzz::SEntryVerdict::EState;
        if (DMSModelGives(row)) {
            const orvelfuzz::Answer given{ORVSTATUS_SUCCESS, DMSBytes(row, *fallback)};
            if (!DMSSame(served, given)) {
                orvelfuzz::Fail(kTarget, DMSNameOf(setting) + ": the model gives " + DMSShown(given) +
                                             ", the device serves " + DMSShown(served));
            }
            // Its default is the model's own too, not the row's.
            const orvelfuzz::Answer byDefault = DMSAsk(server, ECommandGetDefault, setting);
            if (!DMSSame(byDefault, given)) {
                orvelfuzz::Fail(kTarget, DMSNameOf(setting) + ": the model gives " + DMSShown(given) +
                                             ", a GetDefault answers " + DMSShown(byDefault));
            }
            if (verdict.state == EState::eUnfit) {
                dueLines.push_back(orvelfuzz::FitLine(verdict.shown, row.name, orvelfuzz::ReasonOf(row, verdict),
                                                      DMSNamed(row, *fallback)));
            } else if (verdict.state == EState::eFits && verdict.number != fallback->number) {
                dueLines.push_back(DMSOwnLine(row, verdict, *fallback));
            }
            return;
        }
        if (verdict.state == EState::eAbsent) {
            if (!DMSSame(served, before)) {
                orvelfuzz::Fail(kTarget, DMSNameOf(setting) + ": absent from the file, serves " + DMSShown(served) +
                                             ", not " + DMSShown(before) + " as it started");
            }
            return;
        }
        if (row.display && verdict.state == EState::eFits && !DMSListed(displays, verdict.text)) {
            // A device follows a display of the list: the primary for a
            // name the list does not hold; an empty name (the default) it
            // leaves.
            const bool listed = served.data.size() > 1 && served.data.back() == 0 &&
                                DMSListed(displays, DMSTextOf(served));
            if (served.status != ORVSTATUS_SUCCESS || !(listed || served.data == DMSBytes(row, *fallback))) {
                orvelfuzz::Fail(kTarget, DMSNameOf(setting) + " follows no display of the list: " + DMSShown(served));
            }
            return;
        }
        if (verdict.state == EState::eFits) {
            if (served.status != ORVSTATUS_SUCCESS || served.data != DMSBytes(row, verdict)) {
                orvelfuzz::Fail(kTarget, DMSNameOf(setting) + ": the file's value that fits is not served");
            }
            return;
        }
        if (row.type == ESettingType::eText) {
            // Text that does not fit moves nothing: the device keeps what it
            // has (the display it follows, the interface it was made for),
            // and the line names that.
            if (!DMSSame(served, before)) {
                orvelfuzz::Fail(kTarget, DMSNameOf(setting) + ": text that does not fit (" + verdict.shown +
                                             ") leaves " + DMSShown(served) + ", not what the device has, " +
                                             DMSShown(before));
            }
            const std::string reason = orvelfuzz::ReasonOf(row, verdict) +
                                       (DMSSensorGives(row) ? "; the sensor gives its own when it connects" : "");
            dueLines.push_back(orvelfuzz::FitLine(verdict.shown, row.name, reason,
                                                  orvelfuzz::NamedText(DMSTextOf(before))));
            return;
        }
        const orvelfuzz::Answer byDefault{ORVSTATUS_SUCCESS, DMSBytes(row, *fallback)};
        if (!DMSSame(served, byDefault)) {
            orvelfuzz::Fail(kTarget, DMSNameOf(setting) + ": the file's value that does not fit (" + verdict.shown +
                                         ") does not give the default: serves " + DMSShown(served) + ", not " +
                                         DMSShown(byDefault));
        }
        dueLines.push_back(orvelfuzz::FitLine(verdict.shown, row.name, orvelfuzz::ReasonOf(row, verdict),
                                              DMSNamed(row, *fallback)));
    };
    for (const DMSSetting& setting : DMSSettings(manager)) {
        if (setting.device < 0) {
            check(setting, own, ownElements, std::nullopt, "TDManager");
            continue;
        }
        const DMSSaved& device = saved[static_cast<size_t>(setting.device)];
        if (setting.row->type == ESettingType::eSensorID) {
            const orvelfuzz::Answer served = DMSAsk(server, ECommandGet, setting);
            const uint32_t id = device.sid;
            if (served.data.size() != sizeof(id) || std::memcmp(served.data.data(), &id, sizeof(id)) != 0) {
                orvelfuzz::Fail(kTarget, DMSNameOf(setting) + " is not the sensor the file names");
            }
        }
        check(setting, device.entry, listElements.Child(device.key), device.sid, "TDManager/TDList/" + device.key);
    }
    // A saved flag no node keeps: read from the file, written by the save;
    // one that does not fit is read as not set.
    const CSettingsMapPtr written = manager.ToSettings(false);
    const CSettingsMapPtr writtenList =
        written && written->ObjectForKey<CSettingsMap>("TDManager")
            ? written->ObjectForKey<CSettingsMap>("TDManager")->ObjectForKey<CSettingsMap>("TDList")
            : nullptr;
    for (size_t d = 0; d < devices.size(); ++d) {
        const orvelfuzz::CFileElements elements = listElements.Child(saved[d].key);
        for (const std::span<const SSetting> table : {CTouchDevice::Settings(), devices[d]->ModelSettings()}) {
            for (const SSetting& row : table) {
                if (!row.Saved() || row.type != ESettingType::eFlag || devices[d]->FindChildX(std::string(row.name))) {
                    continue;
                }
                std::vector<std::string>& dueLines = due[row.name];
                const orvelfuzz::SEntryVerdict verdict =
                    orvelfuzz::JudgeEntry(row, elements.FormOr(row.name, saved[d].entry));
                if (verdict.state == orvelfuzz::SEntryVerdict::EState::eUnfit) {
                    dueLines.push_back(
                        orvelfuzz::FitLine(verdict.shown, row.name, orvelfuzz::ReasonOf(row, verdict), "false"));
                }
                const CSettingsMapPtr mine =
                    writtenList ? writtenList->ObjectForKey<CSettingsMap>(devices[d]->GetName()) : nullptr;
                const bool set = verdict.state == orvelfuzz::SEntryVerdict::EState::eFits && verdict.flag;
                if (!mine || (set != (mine->ObjectForKey(row.name) != nullptr))) {
                    orvelfuzz::Fail(kTarget, "TD " + std::to_string(d) + "/" + row.name +
                                                 ": the file's value is saved otherwise");
                }
            }
        }
        // What the driver reads of a device's model is what the utility
        // judges a package by.
        const std::span<const SSetting> model = devices[d]->ModelSettings();
        const std::span<const SSetting> factory = CClassFactory::ModelSettings(saved[d].sid);
        if (!std::equal(model.begin(), model.end(), factory.begin(), factory.end(),
                        [](const SSetting& a, const SSetting& b) { return std::strcmp(a.name, b.name) == 0; })) {
            orvelfuzz::Fail(kTarget, "a device's model settings are not those of its sensor's model");
        }
    }
    // The lines said are those due, each setting's in any order.
    std::map<std::string, std::vector<std::string>> said;
    for (const std::string& line : lines) {
        const std::optional<std::string> name = orvelfuzz::FitLineSetting(line);
        if (name && due.count(*name) != 0) {
            said[*name].push_back(line);
        }
    }
    for (auto& [name, expected] : due) {
        std::vector<std::string>& got = said[name];
        std::sort(expected.begin(), expected.end());
        std::sort(got.begin(), got.end());
        if (got != expected) {
            const auto missing = std::find_if(expected.begin(), expected.end(), [&got](const std::string& line) {
                return std::find(got.begin(), got.end(), line) == got.end();
            });
            const auto extra = std::find_if(got.begin(), got.end(), [&expected](const std::string& line) {
                return std::find(expected.begin(), expected.end(), line) == expected.end();
            });
            orvelfuzz::Fail(kTarget, name + ": " + std::to_string(got.size()) + " lines where " +
                                         std::to_string(expected.size()) + " were due" +
                                         (missing != expected.end() ? "; due: " + *missing : std::string()) +
                                         (extra != got.end() ? "; said: " + *extra : std::string()));
        }
    }
    // Every element judged by its place, from the file's own elements at
    // every depth (each map the manager reads settings from, a device's
    // SensorID, a stage's setting, a size's side, a button's field): each
    // refused is said in exactly one line at its place, quoting it, with
    // the reason and the value then used (what the oracle knows it to be:
    // a map's words, the pad's own side, a stage's default; a side button's
    // what the device then saves). A button past its model's count is said
    // in one line as none of the device's, and nothing in it is read or
    // said. No other line names a place.
    const orvelfuzz::CRefusedElements refused(document, file, kTarget, static_cast<int32_t>(CSystemState::GetOSType()));
    std::vector<std::string> placed;
    for (const orvelfuzz::SRefusedElement& element : refused.All()) {
        if (!element.place.starts_with("TDManager")) {
            continue;
        }
        const std::string used = element.used.empty() ? DMSUsedByButton(element.place, saved, devices, written)
                                                      : element.used;
        const std::string line = orvelfuzz::FitLine(element.shown, element.place, element.reason, used);
        const auto saying = std::count(lines.begin(), lines.end(), line);
        if (saying != 1) {
            const auto near = std::find_if(lines.begin(), lines.end(), [&element](const std::string& text) {
                return orvelfuzz::FitLineSetting(text) == element.place;
            });
            orvelfuzz::Fail(kTarget, element.place + ": " + std::to_string(saying) + " lines where one was due: " +
                                         line + (near != lines.end() ? "; said: " + *near : std::string()));
        }
        placed.push_back(line);
    }
    for (const orvelfuzz::SNotOwnElement& element : refused.NotOwn()) {
        const auto saying = std::count(lines.begin(), lines.end(), element.line);
        if (saying != 1) {
            orvelfuzz::Fail(kTarget, element.place + ": " + std::to_string(saying) + " lines where one was due: " +
                                         element.line);
        }
        placed.push_back(element.line);
        const std::string below = " of " + element.place + "/";
        for (const std::string& line : lines) {
            if (line.find(below) != std::string::npos) {
                orvelfuzz::Fail(kTarget, element.place + " is no device's button, yet its elements are read: " + line);
            }
        }
    }
    for (const auto& [name, expected] : due) {
        placed.insert(placed.end(), expected.begin(), expected.end());
    }
    for (const std::string& line : lines) {
        const std::optional<std::string> place = orvelfuzz::FitLineSetting(line);
        if (place && place->starts_with("TDManager") && std::find(placed.begin(), placed.end(), line) == placed.end()) {
            orvelfuzz::Fail(kTarget, "a line no element of the file is due: " + line);
        }
    }
    DMSCheckKeptBelow(saved, devices, listElements, written);
}

// ---- A peer's single Set ---------------------------------------------------------

// A device's settings as a peer reads them, each by its identifier.
std::vector<orvelfuzz::Answer> DMSServedBy(const std::vector<DMSSetting>& settings, int device,
                                           CMacMessagingServer& server)
{
    std::vector<orvelfuzz::Answer> served;
    for (const DMSSetting& setting : settings) {
        if (setting.device == device && setting.reached) {
            served.push_back(DMSAsk(server, ECommandGet, setting));
        }
    }
    return served;
}

void DMSSingleSet(const DMSSetting& setting, const std::vector<uint8_t>& sent, CMacMessagingServer& server,
                  const std::vector<std::string>& displays)
{
    const orvelfuzz::Answer held = DMSAsk(server, ECommandGet, setting);
    CEventPacket set = DMSPacket(ECommandSet, setting.device, setting.row->id);
    set.PackData(static_cast<uint32_t>(sent.size()), sent.empty() ? nullptr : sent.data());
    const orvelfuzz::Answer answer = orvelfuzz::Ask(server, set);
    const orvelfuzz::Answer now = DMSAsk(server, ECommandGet, setting);
    const uint16_t due = DMSSetVerdict(*setting.row, sent, displays);
    if (answer.status != due) {
        orvelfuzz::Fail(kTarget, DMSNameOf(setting) + ": a Set of " + std::to_string(sent.size()) +
                                     " bytes answered " + std::to_string(answer.status) + " where " +
                                     std::to_string(due) + " was due");
    }
    if (due != ORVSTATUS_SUCCESS && !DMSSame(now, held)) {
        orvelfuzz::Fail(kTarget, DMSNameOf(setting) + ": a Set refused changed the value");
    }
    if (due == ORVSTATUS_SUCCESS && now.data != sent) {
        orvelfuzz::Fail(kTarget, DMSNameOf(setting) + ": a Set taken is served otherwise");
    }
}

// ---- A gesture map (536) ---------------------------------------------------------

// A map's entry as the peer sends it: its archive item, and what the oracle
// holds it to be.
struct DMSMapEntry {
    std::string key;
    std::vector<unsigned char> item;
    orvelfuzz::SEntryForm form;
};

// Texts a peer might send for a number or a flag.
constexpr const char* kDMSTexts[] = {
    "2.5abc", "0x10", "1e400", "18446744073709551619", "9223372036854775808", "9007199254740993",
    "9007199254740992", "3.0", "0.75", "-1", "0", "1", "2", "true", "FALSE", "yes", "", " 1", "1 ", "+1",
    "inf", "nan", "0x1p-2", "1e-400", "-0", "1.", ".5", "1e0", "-.5e-1", "0.333333",
};

// The item of a node, without the archive's header.
std::vector<unsigned char> DMSItemOf(const CSettingsObjectPtr& node)
{
    std::vector<unsigned char> item;
    node->AppendASN1Node(item);
    return item;
}

// An entry of the given form for the row (or a key that is none), from the
// bytes at `at`; none when they run out.
std::optional<DMSMapEntry> DMSReadEntry(const std::vector<uint8_t>& bytes, size_t& at, const std::string& key,
                                        const SSetting* row)
{
    const auto take = [&bytes, &at](size_t count) -> std::optional<std::vector<uint8_t>> {
        if (bytes.size() - at < count) {
            return std::nullopt;
        }
        std::vector<uint8_t> taken(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(at + count));
        at += count;
        return taken;
    };
    const auto form = take(1);
    if (!form) {
        return std::nullopt;
    }
    DMSMapEntry entry{key, {}, {}};
    const auto node = [&entry](const CSettingsObjectPtr& object) {
        entry.item = DMSItemOf(object);
        entry.form = orvelfuzz::SEntryForm::Of(object);
    };
    switch ((*form)[0] % 9) {
    case 0: {
        const auto payload = take(1);
        if (!payload) {
            return std::nullopt;
        }
        node(CSettingsBool::New(((*payload)[0] & 1) != 0));
        break;
    }
    case 1: {
        const auto payload = take(8);
        if (!payload) {
            return std::nullopt;
        }
        int64_t value = 0;
        std::memcpy(&value, payload->data(), sizeof(value));
        node(CSettingsInteger::New(value));
        break;
    }
    case 2: {
        // An integer item of 1 to 16 bytes, big-endian, as a peer may write
        // it: past 8 bytes with any high byte set it holds no 64-bit number.
        const auto length = take(1);
        const auto payload = length ? take((*length)[0] % 16 + 1) : std::nullopt;
        if (!payload) {
            return std::nullopt;
        }
        entry.item.push_back(ASN1Coding::MakeIdentifier({ASN1Coding::eClassUniversal, ASN1Coding::eTypeInteger}));
        ASN1Coding::AppendLength(payload->size(), entry.item);
        entry.item.insert(entry.item.end(), payload->begin(), payload->end());
        const size_t high = payload->size() > 8 ? payload->size() - 8 : 0;
        if (std::any_of(payload->begin(), payload->begin() + static_cast<std::ptrdiff_t>(high),
                        [](uint8_t b) { return b != 0; })) {
            entry.form.kind = orvelfuzz::SEntryForm::EKind::eWideInteger;
            break;
        }
        uint64_t value = 0;
        for (size_t i = high; i < payload->size(); ++i) {
            value = value << 8 | (*payload)[i];
        }
        entry.form.kind = orvelfuzz::SEntryForm::EKind::eInteger;
        entry.form.integer = static_cast<int64_t>(value);
        break;
    }
    case 3: {
        const auto payload = take(8);
        if (!payload) {
            return std::nullopt;
        }
        double value = 0;
        std::memcpy(&value, payload->data(), sizeof(value));
        node(CSettingsDouble::New(value));
        break;
    }
    case 4: {
        const auto length = take(1);
        const auto payload = length ? take((*length)[0] % 32) : std::nullopt;
        if (!payload) {
            return std::nullopt;
        }
        node(CSettingsString::New(std::string(payload->begin(), payload->end())));
        break;
    }
    case 5: {
        const auto pick = take(1);
        if (!pick) {
            return std::nullopt;
        }
        node(CSettingsString::New(kDMSTexts[(*pick)[0] % std::size(kDMSTexts)]));
        break;
    }
    case 6: node(CSettingsMap::New()); break;
    case 7: node(CSettingsNULL::New()); break;
    default: {
        // A number at the row's edges or just past them, or a third.
        const auto pick = take(1);
        if (!pick) {
            return std::nullopt;
        }
        const uint8_t which = (*pick)[0] % 5;
        if (row == nullptr || row->type == ESettingType::eFlag) {
            node(CSettingsBool::New((which & 1) != 0));
            break;
        }
        const double lowest = row->Min();
        const double highest = row->Max();
        if (row->type == ESettingType::eDouble) {
            const double values[] = {lowest, highest, std::nextafter(lowest, -HUGE_VAL),
                                     std::nextafter(highest, HUGE_VAL), lowest + (std::min(highest, 1e6) - lowest) / 3};
            node(CSettingsDouble::New(values[which]));
        } else {
            const double values[] = {lowest, highest, lowest - 1, highest + 1, std::floor((lowest + highest) / 2)};
            node(CSettingsInteger::New(static_cast<int64_t>(values[which])));
        }
        break;
    }
    }
    return entry;
}

// The archive a peer packs a map in.
std::vector<unsigned char> DMSArchive(const std::vector<DMSMapEntry>& entries)
{
    using namespace ASN1Coding;
    std::vector<unsigned char> archive;
    // The integer every archive starts with ("Orvm").
    EncodeIntegerToArchive(0x4F72766D, archive);
    archive.push_back(MakeIdentifier({eClassApplication, eTypeAppMap}));
    AppendLength(IndefiniteLength, archive);
    for (const DMSMapEntry& entry : entries) {
        EncodeStringToArchive(entry.key, archive, false);
        archive.insert(archive.end(), entry.item.begin(), entry.item.end());
    }
    EncodeEndOfContentsIdentifierToArchive(archive);
    return archive;
}

// The device the map went to; none (-1, the manager's) when there is none.
int DMSGestureMapSet(const std::vector<uint8_t>& record, const std::vector<DMSSetting>& settings, size_t deviceCount,
                     CMacMessagingServer& server)
{
    if (record.size() < 2 || deviceCount == 0) {
        return -1;
    }
    const int device = static_cast<int>(record[1] % deviceCount);
    std::vector<const DMSSetting*> gestures;
    const DMSSetting* other = nullptr;
    for (const DMSSetting& setting : settings) {
        if (setting.device == device && setting.row->gesture) {
            gestures.push_back(&setting);
        } else if (setting.device == device && other == nullptr && DMSPeerMaySet(*setting.row) &&
                   setting.row->type == ESettingType::eFlag) {
            other = &setting;
        }
    }
    // Each key once, the last entry for it kept.
    std::vector<DMSMapEntry> entries;
    size_t at = 2;
    while (at < record.size()) {
        const uint8_t pick = record[at++];
        const size_t index = pick % (gestures.size() + 2);
        const SSetting* row = index < gestures.size() ? gestures[index]->row : nullptr;
        const std::string key = row != nullptr                       ? std::string(row->name)
                                : index == gestures.size() && other ? std::string(other->row->name)
                                                                    : std::string("NoSuchParameter");
        std::optional<DMSMapEntry> entry = DMSReadEntry(record, at, key, row);
        if (!entry) {
            break;
        }
        std::erase_if(entries, [&key](const DMSMapEntry& e) { return e.key == key; });
        entries.push_back(std::move(*entry));
    }
    // The oracle's verdict: each gesture parameter named takes its value.
    bool fits = true;
    std::vector<std::pair<const DMSSetting*, orvelfuzz::SEntryVerdict>> named;
    for (const DMSMapEntry& entry : entries) {
        const auto found = std::find_if(gestures.begin(), gestures.end(), [&entry](const DMSSetting* setting) {
            return entry.key == setting->row->name;
        });
        if (found == gestures.end() || entry.form.kind == orvelfuzz::SEntryForm::EKind::eAbsent) {
            continue;
        }
        const orvelfuzz::SEntryVerdict verdict = orvelfuzz::JudgeEntry(*(*found)->row, entry.form);
        fits = fits && verdict.state == orvelfuzz::SEntryVerdict::EState::eFits;
        named.emplace_back(*found, verdict);
    }
    const uint16_t due = fits && !named.empty() ? ORVSTATUS_SUCCESS : ORVSTATUS_API_BAD_PARAMETER;

    const std::vector<orvelfuzz::Answer> held = DMSServedBy(settings, device, server);
    CEventPacket getMap = DMSPacket(ECommandGet, device, EParameterIDGestureDataParams);
    const orvelfuzz::Answer heldMap = orvelfuzz::Ask(server, getMap);
    const std::vector<unsigned char> archive = DMSArchive(entries);
    CEventPacket set = DMSPacket(ECommandSet, device, EParameterIDGestureDataParams);
    set.PackData(static_cast<uint32_t>(archive.size()), archive.data());
    const orvelfuzz::Answer answer = orvelfuzz::Ask(server, set);
    const std::string what = "a gesture map naming " + std::to_string(named.size()) + " parameters (" +
                             std::to_string(entries.size()) + " keys)";
    if (answer.status != due) {
        orvelfuzz::Fail(kTarget, what + " answered " + std::to_string(answer.status) + " where " +
                                     std::to_string(due) + " was due");
    }
    if (due != ORVSTATUS_SUCCESS) {
        CEventPacket again = DMSPacket(ECommandGet, device, EParameterIDGestureDataParams);
        if (!DMSSameAll(DMSServedBy(settings, device, server), held) || !DMSSame(orvelfuzz::Ask(server, again), heldMap)) {
            orvelfuzz::Fail(kTarget, what + ", refused, changed a value");
        }
        return device;
    }
    // Taken: each named parameter serves its value; nothing else changed.
    size_t i = 0;
    const std::vector<orvelfuzz::Answer> now = DMSServedBy(settings, device, server);
    for (const DMSSetting& setting : settings) {
        if (setting.device != device || !setting.reached) {
            continue;
        }
        const auto found = std::find_if(named.begin(), named.end(),
                                        [&setting](const auto& pair) { return pair.first == &setting; });
        if (found != named.end()) {
            if (now[i].status != ORVSTATUS_SUCCESS || now[i].data != DMSBytes(*setting.row, found->second)) {
                orvelfuzz::Fail(kTarget, DMSNameOf(setting) + ": taken in " + what + ", served otherwise");
            }
        } else if (!DMSSame(now[i], held[i])) {
            orvelfuzz::Fail(kTarget, DMSNameOf(setting) + ": not named in " + what + ", changed");
        }
        ++i;
    }
    return device;
}

// ---- The calibration monitor (274) ------------------------------------------------

// A display the system lists: its node's name, its path and its label.
struct DMSDisplay {
    std::string name;
    std::string path;
    std::string label;
};

std::vector<DMSDisplay> DMSDisplayInfos(COrvContainer& root)
{
    std::vector<DMSDisplay> displays;
    auto* info = dynamic_cast<COrvContainer*>(root.FindChildX(std::string("SystemInfo")));
    auto* list = info != nullptr ? dynamic_cast<COrvContainer*>(info->FindChildX(std::string("DisplayList"))) : nullptr;
    for (int i = 0; list != nullptr && i < list->GetChildCount(); ++i) {
        COrvObservable* node = list->GetChildX(static_cast<unsigned>(i));
        const auto* display = dynamic_cast<CDisplayInfoNode*>(node);
        const SDisplayInfo value = display != nullptr ? display->GetVal() : SDisplayInfo();
        displays.push_back({node->GetName(), value.displayPath, value.displayName});
    }
    return displays;
}

// The commands a record asks of the monitor, by its third byte.
constexpr ECommand kDMSMonitorCommands[] = {ECommandGet,     ECommandSet,        ECommandGet,   ECommandSet,
                                            ECommandDestroy, ECommandGetDefault, ECommandCreate, ECommandFlush};

// A request of a device's calibration monitor: the record's second byte
// picks the device, the third the command and the data's form, the rest is
// the data (or picks a display). A Get answers the place, in the system's
// list, of the display the device follows, whatever data it carries, and
// nothing (status 0) when it follows none; a Set of text (its NUL last)
// naming the path or label of a display of the list moves the device to
// the first such, answering the display's HID instance (none here: an
// empty text), else it is refused with 0x0900 and moves nothing; any other
// command is not served (0x0603). None writes a line. The device asked, or
// none (-1).
int DMSMonitorRequest(const std::vector<uint8_t>& record, size_t deviceCount, const std::vector<DMSDisplay>& displays,
                      CMacMessagingServer& server)
{
    if (record.size() < 2 || deviceCount == 0) {
        return -1;
    }
    const int device = static_cast<int>(record[1] % deviceCount);
    const uint8_t how = record.size() > 2 ? record[2] : 0;
    const ECommand command = kDMSMonitorCommands[how % std::size(kDMSMonitorCommands)];
    std::vector<uint8_t> data(record.begin() + std::min<std::ptrdiff_t>(3, static_cast<std::ptrdiff_t>(record.size())),
                              record.end());
    const int form = how / std::size(kDMSMonitorCommands) % 4;
    if (form == 1) {
        data.clear();
    } else if (form >= 2 && !displays.empty()) {
        // A display's path, with its NUL (2) or without (3).
        const DMSDisplay& display = displays[(data.empty() ? 0 : data[0]) % displays.size()];
        data.assign(display.path.begin(), display.path.end());
        if (form == 2) {
            data.push_back(0);
        }
    }
    const auto followed = [&server, device] {
        CEventPacket get = DMSPacket(ECommandGet, device, EParameterIDDisplayID);
        const orvelfuzz::Answer answer = orvelfuzz::Ask(server, get);
        return answer.status == ORVSTATUS_SUCCESS && !answer.data.empty() && answer.data.back() == 0
                   ? std::optional<std::string>(DMSTextOf(answer))
                   : std::nullopt;
    };
    const std::optional<std::string> before = followed();
    if (!before) {
        orvelfuzz::Fail(kTarget, "TD " + std::to_string(device) + " serves no display it follows");
    }

    orvelfuzz::Answer due{ORVSTATUS_METHOD_NOT_IMPLEMENTED, {}};
    std::string after = *before;
    if (command == ECommandGet) {
        due.status = ORVSTATUS_SUCCESS;
        for (size_t i = 0; i < displays.size(); ++i) {
            if (displays[i].name == *before) {
                const auto place = static_cast<uint16_t>(i);
                due.data.resize(sizeof(place));
                std::memcpy(due.data.data(), &place, sizeof(place));
                break;
            }
        }
    } else if (command == ECommandSet) {
        due.status = ORVSTATUS_API_BAD_PARAMETER;
        const std::string wanted = data.size() > 1 && data.back() == 0 ? std::string(data.begin(), data.end() - 1)
                                                                       : std::string();
        for (const DMSDisplay& display : displays) {
            if (!wanted.empty() && (display.path == wanted || display.label == wanted)) {
                due = {ORVSTATUS_SUCCESS, {0}};
                after = display.name;
                break;
            }
        }
    }

    CEventPacket request = DMSPacket(command, device, EParameterIDCalibrationMonitor);
    if (!data.empty()) {
        request.PackData(static_cast<uint32_t>(data.size()), data.data());
    }
    orvelfuzz::Answer answer;
    std::vector<std::string> lines;
    {
        const orvelfuzz::CLogLines said;
        answer = orvelfuzz::Ask(server, request);
        lines = said.Lines();
    }
    const std::string what = "TD " + std::to_string(device) + ": the calibration monitor's command " +
                             std::to_string(command) + " with " + std::to_string(data.size()) + " bytes";
    // A request refused answers its status; what data the reply carries
    // back is the packet's own.
    const bool answered = command == ECommandGet || due.status == ORVSTATUS_SUCCESS ? DMSSame(answer, due)
                                                                                    : answer.status == due.status;
    if (!answered) {
        orvelfuzz::Fail(kTarget, what + " answered " + DMSShown(answer) + " where " + DMSShown(due) + " was due");
    }
    if (followed() != after) {
        orvelfuzz::Fail(kTarget, what + " leaves the device following \"" + followed().value_or("(none)") +
                                     "\", not \"" + after + "\"");
    }
    if (!lines.empty()) {
        orvelfuzz::Fail(kTarget, what + " wrote a line: " + lines.front());
    }
    return device;
}

// The system's displays for this input, by its first record; the drivers
// made afterwards list them.
void DMSArrangeDisplays(const std::vector<uint8_t>& first)
{
    static const std::vector<plat::DisplayDescription> kByDefault = plat::Displays();
    std::vector<plat::DisplayDescription> displays = kByDefault;
    if (first.size() >= 2 && first[0] == kDMSDisplaysMarker) {
        switch (first[1] % 3) {
        case 0: displays.clear(); break;
        case 1: break;
        default:
            displays = {{1, {0, 0, 1920, 1080}, {}, {}}, {2, {1920, 0, 1280, 1024}, {}, {}}};
            break;
        }
    }
    if (!plat::SetDisplays(displays)) {
        orvelfuzz::Fail(kTarget, "the displays cannot be arranged");
    }
}

// ---- Saved and read again ----------------------------------------------------------

// Every saved value of the second manager is what the first served, as the
// file holds it. A display row the first left empty (its default, which
// names no display) the second follows as it started: a display of the list.
// A pad's size is its own, whatever a peer set for the run.
void DMSCheckSavedValues(CTDManager& first, CMacMessagingServer& firstServer, CTDManager& second,
                         CMacMessagingServer& secondServer, const std::vector<std::string>& displays)
{
    const std::vector<DMSSetting> before = DMSSettings(first);
    const std::vector<DMSSetting> after = DMSSettings(second);
    if (before.size() != after.size()) {
        orvelfuzz::Fail(kTarget, "saved and read again, the manager holds other settings");
    }
    for (size_t i = 0; i < before.size(); ++i) {
        const SSetting& row = *before[i].row;
        if (!row.Saved() || !before[i].routed) {
            continue;
        }
        if (after[i].row != &row) {
            orvelfuzz::Fail(kTarget, DMSNameOf(before[i]) + ": saved and read again, another setting");
        }
        orvelfuzz::Answer was = DMSAsk(firstServer, ECommandGet, before[i]);
        const orvelfuzz::Answer now = DMSAsk(secondServer, ECommandGet, after[i]);
        if (row.type == ESettingType::eSize) {
            const auto sensor = std::find_if(before.begin(), before.end(), [&](const DMSSetting& other) {
                return other.device == before[i].device && other.row->type == ESettingType::eSensorID;
            });
            const orvelfuzz::Answer sid =
                sensor != before.end() ? DMSAsk(firstServer, ECommandGet, *sensor) : orvelfuzz::Answer{};
            uint32_t id = 0;
            if (sid.data.size() != sizeof(id)) {
                orvelfuzz::Fail(kTarget, DMSNameOf(before[i]) + ": its device serves no sensor");
            }
            std::memcpy(&id, sid.data.data(), sizeof(id));
            if (const std::optional<SPoint> own = orvelfuzz::OwnSizeOf(static_cast<SENSOR_ID_>(id),
                                                                                std::strcmp(row.name, "LogicalExtents") == 0)) {
                was.data = DMSSizeBytes(*own);
            }
        }
        if (row.display && was.data == std::vector<uint8_t>{0}) {
            const bool listed = now.data.size() > 1 && now.data.back() == 0 &&
                                DMSListed(displays, std::string(now.data.begin(), now.data.end() - 1));
            if (now.data != was.data && !listed) {
                orvelfuzz::Fail(kTarget, DMSNameOf(before[i]) + ": saved empty, follows no display: " +
                                             DMSShown(now));
            }
            continue;
        }
        if (now.status != was.status || now.data != DMSAsSavedBytes(row, was.data)) {
            orvelfuzz::Fail(kTarget, DMSNameOf(before[i]) + ": saved and read again, serves " + DMSShown(now) +
                                         " where it served " + DMSShown(was));
        }
    }
}

// What the second manager saves, but a display row the first saved empty.
CSettingsMapPtr DMSSavedAgain(CTDManager& second, CTDManager& first, CMacMessagingServer& firstServer)
{
    const CSettingsMapPtr saved = second.ToSettings(false);
    const CSettingsMapPtr own = saved->ObjectForKey<CSettingsMap>("TDManager");
    const CSettingsMapPtr list = own ? own->ObjectForKey<CSettingsMap>("TDList") : nullptr;
    const std::vector<CTouchDevice*> devices = DMSDevices(first);
    for (const DMSSetting& setting : DMSSettings(first)) {
        if (setting.device < 0 || !setting.row->display || !setting.row->Saved() ||
            DMSAsk(firstServer, ECommandGet, setting).data != std::vector<uint8_t>{0}) {
            continue;
        }
        const CSettingsMapPtr device =
            list ? list->ObjectForKey<CSettingsMap>(devices[static_cast<size_t>(setting.device)]->GetName()) : nullptr;
        if (device) {
            device->RemoveObjectForKey(setting.row->name);
        }
    }
    return saved;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvelfuzz::RefuseAssertions(kTarget);
    const auto* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t fileSize = nul != nullptr ? static_cast<size_t>(nul - data) : size;
    const std::string fileText(reinterpret_cast<const char*>(data), fileSize);
    const size_t setsAt = nul != nullptr ? fileSize + 1 : size;
    const std::vector<std::vector<uint8_t>> records = orvelfuzz::SplitReports(data + setsAt, size - setsAt);
    DMSArrangeDisplays(records.empty() ? std::vector<uint8_t>() : records.front());

    Driver driver;
    // Read as the driver reads its file, which says what it makes of the
    // file's version.
    const std::string path = orvelfuzz::ScratchFolderFile("com.orvel.touch.prefs", fileText.data(), fileText.size());
    CSettingsMapPtr file;
    {
        const orvelfuzz::CLogLines said;
        file = CPrefsManager::New(path)->ReadPrefs();
        orvelfuzz::CheckVersionLine(kTarget, fileText, path, said.Lines());
    }
    std::remove((path + ".unreadable").c_str());
    std::vector<std::string> fileLines;
    {
        const orvelfuzz::CLogLines said;
        driver.manager->FromSettings(file);
        fileLines = said.Lines();
    }
    orvelfuzz::CTreeRoute route(driver.root);
    CMacMessagingServer server(route);
    const std::vector<std::string> displays = DMSDisplays(driver.root);
    DMSCheckFile(*driver.manager, server, file, fileText, fileLines, displays);
    const std::vector<DMSSetting> settings = DMSSettings(*driver.manager);
    DMSCheckRanges(settings, kDMSEveryOwner, server, "the file");

    std::vector<const DMSSetting*> reached;
    for (const DMSSetting& setting : settings) {
        if (setting.reached) {
            reached.push_back(&setting);
        }
    }
    const size_t deviceCount = DMSDevices(*driver.manager).size();
    const std::vector<DMSDisplay> displayInfos = DMSDisplayInfos(driver.root);
    for (const std::vector<uint8_t>& record : records) {
        if (record.empty() || record[0] == kDMSDisplaysMarker) {
            continue;
        }
        int owner = kDMSEveryOwner;
        const orvelfuzz::CLogLines said;
        if (record[0] == kDMSMapMarker) {
            owner = DMSGestureMapSet(record, settings, deviceCount, server);
        } else if (record[0] == kDMSMonitorMarker) {
            owner = DMSMonitorRequest(record, deviceCount, displayInfos, server);
        } else if (!reached.empty()) {
            const DMSSetting& target = *reached[record[0] % reached.size()];
            DMSSingleSet(target, std::vector<uint8_t>(record.begin() + 1, record.end()), server, displays);
            owner = target.device;
        }
        if (const std::optional<std::string> line = DMSFitLine(said.Lines())) {
            orvelfuzz::Fail(kTarget, "a peer's Set wrote a line: " + *line);
        }
        DMSCheckRanges(settings, owner, server, "a Set");
    }
    DMSCheckRanges(settings, kDMSEveryOwner, server, "the Sets");

    // Written out as the saved file is, read by a new manager without a
    // line: it saves the same, doubles held to six decimals, and serves
    // every saved value as the first served it.
    const CSettingsMapPtr saved = driver.manager->ToSettings(false);
    std::string text;
    try {
        // As the file is written: with the version of its form.
        const CSettingsMapPtr written = CSettingsMap::CastToMap(saved->DeepCopy());
        written->SetKeyAndInteger("TouchPrefsVersion", ImportFileVersionTouch);
        text = written->GetXMLString(std::string());
    } catch (const std::exception&) {
        orvelfuzz::Fail(kTarget, "what the manager saves cannot be written out");
    }
    Driver again;
    {
        const orvelfuzz::CLogLines said;
        again.manager->FromSettings(CPrefsManager::ReadPrefsText(text));
        if (const std::optional<std::string> line = DMSFitLine(said.Lines())) {
            orvelfuzz::Fail(kTarget, "what the manager saved, read again, writes a line: " + *line);
        }
    }
    orvelfuzz::CTreeRoute againRoute(again.root);
    CMacMessagingServer againServer(againRoute);
    if (!DMSSavedAgain(*again.manager, *driver.manager, server)->IsEqualTo(DMSAsSavedTree(saved))) {
        orvelfuzz::Fail(kTarget, "what the manager saves, read again, saves otherwise");
    }
    DMSCheckSavedValues(*driver.manager, server, *again.manager, againServer, displays);
    return 0;
}
