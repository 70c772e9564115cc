// The device manager started from a touch preference file's bytes as the
// driver starts it, every touch model built, so that the file's device list
// makes devices; then the Sets a peer sends through the messaging server:
// single values of the manager and of the devices the file made, and
// gesture data maps (536) of a device. The input is the file's text up to
// its first NUL byte, then the Sets, each a length byte and that many bytes.
// A Set's first byte picks a value a peer reaches by its identifier and the
// rest is its data; a first byte of 0xF5 makes it a gesture map instead: the
// next byte picks the device, then come the map's entries, each a byte that
// picks the parameter (or a setting the map does not hold, or a key that is
// none), a byte for the entry's form and the form's bytes (DMSReadEntry).
//
// What a setting is (its name, identifier, type, range, whether it is saved
// and who may set it) this target reads from the driver's tables: the
// manager's, every device's and each device's model's. What the driver
// should do with a value it judges itself, from the bytes, never asking the
// driver's judge:
// - the file: an entry that fits is served, one that does not gives the
//   default and exactly one line, an absent one leaves what the setting
//   started with; a flag element is judged by its own text, and the
//   default is what this target knows the setting has without the entry
//   (DMSDefaultOf), never the driver's own answer;
// - a single Set: a value a peer may not set is refused with 0x0209, data of
//   the wrong size with 0x0901 (none at all 0x0210), a flag's byte other
//   than 0 or 1, a number out of range or not finite, a display the system
//   does not list or a size not positive with 0x0900; refused, it changes
//   nothing, taken, it is served as sent;
// - a gesture map: every parameter it names takes its value, all then set
//   and served as sent, or it is refused whole with 0x0900 and nothing
//   changes (so too a map that names none);
// - no Set writes a line.
// Then what the manager saves is written out as the file is and read by a
// new manager, which reads it without a line and serves every saved value
// of the manager and every device as the first served it, doubles as the
// file holds them: with six decimals.
#include "Common/Devices/ClassFactory.h"
#include "Common/Devices/SettingTable.h"
#include "Common/Devices/TDManager.h"
#include "Common/Devices/TouchDevice.h"
#include "Common/Driver/SystemInfo.h"
#include "Common/Driver/SystemState.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvContainer.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/OrvVariantBase.h"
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
#include "fuzz/FuzzSupport.h"
#include "fuzz/NumberText.h"
#include "fuzz/PortRequests.h"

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

// Lines that say a stored value does not fit, by the setting's name.
struct DMSLines {
    std::map<std::string, int> byName;
    std::string last;
    int count = 0;
};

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
    if (!row.PeerMaySet()) {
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

// Each saved device entry of the file the manager makes a device for, in
// the order it makes them.
std::vector<std::pair<SENSOR_ID_, CSettingsMapPtr>> DMSSavedDevices(const CSettingsMapPtr& own)
{
    std::vector<std::pair<SENSOR_ID_, CSettingsMapPtr>> devices;
    const CSettingsMapPtr list = own ? own->ObjectForKey<CSettingsMap>("TDList") : nullptr;
    for (const std::string& key : list ? list->GetKeys() : std::vector<std::string>()) {
        const CSettingsMapPtr entry = list->ObjectForKey<CSettingsMap>(key);
        if (const std::optional<SENSOR_ID_> sid = CTDManager::SavedDeviceSensor(entry)) {
            devices.emplace_back(*sid, entry);
        }
    }
    return devices;
}

// The file's devices with nothing saved but their sensor: what each value
// is before the file's entry for it is read.
CSettingsMapPtr DMSStartOnly(const std::vector<std::pair<SENSOR_ID_, CSettingsMapPtr>>& saved)
{
    const CSettingsMapPtr list = CSettingsMap::New();
    for (size_t d = 0; d < saved.size(); ++d) {
        const CSettingsMapPtr entry = CSettingsMap::New();
        entry->StoreEntry("SensorID", saved[d].second->ObjectForKey("SensorID"));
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

// Every saved setting the file names is served as the oracle judges its
// entry, with one line for each that does not fit and no other line for a
// setting; one it does not name keeps what it had.
void DMSCheckFile(CTDManager& manager, CMacMessagingServer& server, const CSettingsMapPtr& file, const DMSLines& lines,
                  const std::vector<std::string>& displays)
{
    const CSettingsMapPtr own = file ? file->ObjectForKey<CSettingsMap>("TDManager") : nullptr;
    const std::vector<std::pair<SENSOR_ID_, CSettingsMapPtr>> saved = DMSSavedDevices(own);
    Driver start;
    start.manager->FromSettings(DMSStartOnly(saved));
    orvelfuzz::CTreeRoute startRoute(start.root);
    CMacMessagingServer startServer(startRoute);
    const std::vector<CTouchDevice*> devices = DMSDevices(manager);
    if (devices.size() != saved.size()) {
        orvelfuzz::Fail(kTarget, "the file names " + std::to_string(saved.size()) + " devices of a model, " +
                                     std::to_string(devices.size()) + " were made");
    }
    std::map<std::string, int> due;
    std::vector<std::string> judged;
    const auto check = [&](const DMSSetting& setting, const CSettingsMapPtr& entries, std::optional<SENSOR_ID_> sid) {
        const SSetting& row = *setting.row;
        if (!row.Saved() || !setting.routed || !orvelfuzz::IsJudgedSetting(row.type)) {
            return;
        }
        judged.emplace_back(row.name);
        const orvelfuzz::SEntryVerdict verdict = orvelfuzz::JudgeEntry(
            row, orvelfuzz::SEntryForm::Of(entries ? entries->ObjectForKey(row.name) : nullptr));
        const orvelfuzz::Answer served = DMSAsk(server, ECommandGet, setting);
        const std::optional<orvelfuzz::SEntryVerdict> fallback = DMSDefaultOf(row, sid);
        if (!fallback) {
            orvelfuzz::Fail(kTarget, DMSNameOf(setting) + ": a saved setting whose default this target does not know");
        }
        using EState = orvelfuzz::SEntryVerdict::EState;
        if (verdict.state == EState::eAbsent) {
            const orvelfuzz::Answer before = DMSAsk(startServer, ECommandGet, setting);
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
                                DMSListed(displays, std::string(served.data.begin(), served.data.end() - 1));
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
        ++due[row.name];
        if (row.display) {
            // The default (no name) moves nothing: the device goes on naming
            // the display it follows, as it started.
            const orvelfuzz::Answer before = DMSAsk(startServer, ECommandGet, setting);
            if (!DMSSame(served, before)) {
                orvelfuzz::Fail(kTarget, DMSNameOf(setting) + ": a display that does not fit (" + verdict.shown +
                                             ") leaves " + DMSShown(served) + ", not the display followed, " +
                                             DMSShown(before));
            }
            return;
        }
        const orvelfuzz::Answer byDefault{ORVSTATUS_SUCCESS, DMSBytes(row, *fallback)};
        if (!DMSSame(served, byDefault)) {
            orvelfuzz::Fail(kTarget, DMSNameOf(setting) + ": the file's value that does not fit (" + verdict.shown +
                                         ") does not give the default: serves " + DMSShown(served) + ", not " +
                                         DMSShown(byDefault));
        }
    };
    for (const DMSSetting& setting : DMSSettings(manager)) {
        if (setting.device < 0) {
            check(setting, own, std::nullopt);
            continue;
        }
        const auto& [sid, entry] = saved[static_cast<size_t>(setting.device)];
        if (setting.row->type == ESettingType::eSensorID) {
            const orvelfuzz::Answer served = DMSAsk(server, ECommandGet, setting);
            const uint32_t id = sid;
            if (served.data.size() != sizeof(id) || std::memcmp(served.data.data(), &id, sizeof(id)) != 0) {
                orvelfuzz::Fail(kTarget, DMSNameOf(setting) + " is not the sensor the file names");
            }
        }
        check(setting, entry, sid);
    }
    // A saved flag no node keeps: read from the file, written by the save.
    const CSettingsMapPtr written = manager.ToSettings(false);
    const CSettingsMapPtr writtenList =
        written && written->ObjectForKey<CSettingsMap>("TDManager")
            ? written->ObjectForKey<CSettingsMap>("TDManager")->ObjectForKey<CSettingsMap>("TDList")
            : nullptr;
    for (size_t d = 0; d < devices.size(); ++d) {
        for (const std::span<const SSetting> table : {CTouchDevice::Settings(), devices[d]->ModelSettings()}) {
            for (const SSetting& row : table) {
                if (!row.Saved() || row.type != ESettingType::eFlag || devices[d]->FindChildX(std::string(row.name))) {
                    continue;
                }
                judged.emplace_back(row.name);
                const orvelfuzz::SEntryVerdict verdict =
                    orvelfuzz::JudgeEntry(row, orvelfuzz::SEntryForm::Of(saved[d].second->ObjectForKey(row.name)));
                if (verdict.state == orvelfuzz::SEntryVerdict::EState::eUnfit) {
                    ++due[row.name];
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
        const std::span<const SSetting> factory = CClassFactory::ModelSettings(saved[d].first);
        if (!std::equal(model.begin(), model.end(), factory.begin(), factory.end(),
                        [](const SSetting& a, const SSetting& b) { return std::strcmp(a.name, b.name) == 0; })) {
            orvelfuzz::Fail(kTarget, "a device's model settings are not those of its sensor's model");
        }
    }
    for (const std::string& name : judged) {
        const auto said = lines.byName.find(name);
        const int count = said == lines.byName.end() ? 0 : said->second;
        const int expected = due.count(name) != 0 ? due[name] : 0;
        if (count != expected) {
            orvelfuzz::Fail(kTarget, name + ": " + std::to_string(count) + " lines where " + std::to_string(expected) +
                                         " were due");
        }
    }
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
        } else if (setting.device == device && other == nullptr && setting.row->PeerMaySet() &&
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

// ---- Saved and read again ----------------------------------------------------------

// Every saved value of the second manager is what the first served, as the
// file holds it. A display row the first left empty (its default, which
// names no display) the second follows as it started: a display of the list.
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
        const orvelfuzz::Answer was = DMSAsk(firstServer, ECommandGet, before[i]);
        const orvelfuzz::Answer now = DMSAsk(secondServer, ECommandGet, after[i]);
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
    // What the sensor and its interface say of a device names it in the
    // saved preferences: never a peer's to set, whatever else the table says.
    for (const char* name : {"SensorID", "HIDInstanceID", "WLModuleID"}) {
        const SSetting* row = SettingTable::Find(CTouchDevice::Settings(), name);
        if (row == nullptr || row->PeerMaySet()) {
            orvelfuzz::Fail(kTarget, std::string(name) + " is no row a peer may not set");
        }
    }
    const auto* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t fileSize = nul != nullptr ? static_cast<size_t>(nul - data) : size;
    const std::string fileText(reinterpret_cast<const char*>(data), fileSize);

    DMSLines lines;
    const COrvVariantBase::CScopedOutOfRangeObserver observer(
        [&lines](const std::string& name, const std::string& value) {
            ++lines.byName[name];
            ++lines.count;
            lines.last = name + " " + value;
        });

    Driver driver;
    const CSettingsMapPtr file = CPrefsManager::ReadPrefsText(fileText);
    driver.manager->FromSettings(file);
    orvelfuzz::CTreeRoute route(driver.root);
    CMacMessagingServer server(route);
    const std::vector<std::string> displays = DMSDisplays(driver.root);
    DMSCheckFile(*driver.manager, server, file, lines, displays);
    const std::vector<DMSSetting> settings = DMSSettings(*driver.manager);
    DMSCheckRanges(settings, kDMSEveryOwner, server, "the file");

    std::vector<const DMSSetting*> reached;
    for (const DMSSetting& setting : settings) {
        if (setting.reached) {
            reached.push_back(&setting);
        }
    }
    const size_t deviceCount = DMSDevices(*driver.manager).size();
    const int linesOfTheFile = lines.count;
    const size_t setsAt = nul != nullptr ? fileSize + 1 : size;
    for (const std::vector<uint8_t>& record : orvelfuzz::SplitReports(data + setsAt, size - setsAt)) {
        if (record.empty()) {
            continue;
        }
        int owner = kDMSEveryOwner;
        if (record[0] == kDMSMapMarker) {
            owner = DMSGestureMapSet(record, settings, deviceCount, server);
        } else if (!reached.empty()) {
            const DMSSetting& target = *reached[record[0] % reached.size()];
            DMSSingleSet(target, std::vector<uint8_t>(record.begin() + 1, record.end()), server, displays);
            owner = target.device;
        }
        if (lines.count != linesOfTheFile) {
            orvelfuzz::Fail(kTarget, "a peer's Set wrote a line: " + lines.last);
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
    const int linesBefore = lines.count;
    Driver again;
    again.manager->FromSettings(CPrefsManager::ReadPrefsText(text));
    if (lines.count != linesBefore) {
        orvelfuzz::Fail(kTarget, "what the manager saved, read again, writes a line: " + lines.last);
    }
    orvelfuzz::CTreeRoute againRoute(again.root);
    CMacMessagingServer againServer(againRoute);
    if (!DMSSavedAgain(*again.manager, *driver.manager, server)->IsEqualTo(DMSAsSavedTree(saved))) {
        orvelfuzz::Fail(kTarget, "what the manager saves, read again, saves otherwise");
    }
    DMSCheckSavedValues(*driver.manager, server, *again.manager, againServer, displays);
    return 0;
}
