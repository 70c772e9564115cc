// The device manager started from a touch preference file's bytes as the
// driver starts it, every touch model built, so that the file's device list
// makes devices; then the Sets a peer sends, through the messaging server,
// to the manager's ranged values and to those of the devices the file made.
// The input is the file's text up to its first NUL byte, then the Sets, each
// a length byte and that many bytes: the first picks the value, the rest is
// its data. None of it is the program's own fault: an entry or a Set outside
// a value's range is read past or refused, never asserted. Every ranged value
// is judged by this file's own table of ranges, whatever the file and the
// Sets say: a Set in range is taken and reads back as sent, one outside is
// refused and changes nothing. A device's text values (its identity, its
// display) may be refused, but a Set taken must survive a save. What the
// manager saves is written out as the file's text and read by a new manager,
// which serves a device's values as the first served them and saves the
// same; the manager's tuning values are kept for the run only.
#include "Common/Devices/ClassFactory.h"
#include "Common/Devices/RangedValue.h"
#include "Common/Devices/TDManager.h"
#include "Common/Devices/TouchDevice.h"
#include "Common/Driver/SystemInfo.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvContainer.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Settings/PrefsManager.h"
#include "Common/Settings/SettingsMap.h"
#include "Common/Settings/SettingsMigration.h"
#include "Mac/Common/MacSystemState.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/PortRequests.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* kTarget = "DeviceManagerSettings";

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

// The ranges this target holds every ranged value to, by name: the
// manager's times, lengths and factors, a device's pen switch, orientation,
// double-click factor and speeds and a pad's gesture tolerances.
struct SDMSRange {
    const char* name;
    double min;
    double max;
    // Saved and read back at the next start; the rest lasts the run only.
    bool kept = false;
};
constexpr double kDMSEndless = std::numeric_limits<double>::max();
constexpr SDMSRange kDMSManagerRanges[] = {
    {"PHRCAnimationDelay", 0.0, kDMSEndless},     {"PanScrollHysteresis", 0.0, kDMSEndless},
    {"MaxGestureTime", 0.0, kDMSEndless},         {"MaxAngleChange", 0.0, kDMSEndless},
    {"ParallelMovementTolerance", 0.0, 180.0},    {"SameSpeedTolerance", 1.0, kDMSEndless},
    {"ThrowStepInterval", 0.0, kDMSEndless},      {"FastScrollingFactor", 0.0, kDMSEndless},
    {"ContinuousAppSwitchGranularity", 0.0, kDMSEndless},
    {"MaxTapLength", 0.0, kDMSEndless},           {"MinTapLength", 0.0, kDMSEndless},
    {"MaxTapDistance", 0.0, kDMSEndless},         {"TapClickDelayWithDrag", 0.0, kDMSEndless},
    {"DeadManTimeout", 0.0, kDMSEndless},         {"StickyDragReleaseTime", 0.0, kDMSEndless},
    {"DoubleTapTime", 0.0, kDMSEndless},          {"ThreshRotationDegrees", 0.0, kDMSEndless},
};
constexpr SDMSRange kDMSDeviceRanges[] = {
    {"PenEnabled", -1.0, 1.0, true},
    {"TabletOrientation", 0.0, 3.0, true},
    {"DoubleClickAssistMultiplier", 0.0, kDMSEndless, true},
    {"ScrollingSpeed", -1.0, 1.0, true},
    // The pads' own: the speed is saved, the gesture tolerances are tuning.
    {"CursorSpeed", -1.0, 1.0, true},
    {"MinFingerDistanceForRotation", 0.0, kDMSEndless},
    {"RotationHysteresisAngle", 0.0, kDMSEndless},
    {"ZoomHysteresis", 0.0, kDMSEndless},
};
// A device's text values a peer reaches.
constexpr const char* kDMSDeviceTexts[] = {"HIDInstanceID", "WLModuleID", "DisplayID"};

bool IsDMSDeviceText(const std::string& name)
{
    return std::any_of(std::begin(kDMSDeviceTexts), std::end(kDMSDeviceTexts),
                       [&name](const char* text) { return name == text; });
}

const SDMSRange* DMSRangeOf(const std::string& name, bool device)
{
    const std::span<const SDMSRange> table =
        device ? std::span<const SDMSRange>(kDMSDeviceRanges) : std::span<const SDMSRange>(kDMSManagerRanges);
    for (const SDMSRange& range : table) {
        if (name == range.name) {
            return &range;
        }
    }
    return nullptr;
}

enum class EDMSKind { eDouble, eUnsigned16, eSigned16, eText };

// A value as a peer addresses it: the manager's by identifier, a device's by
// its place in the list.
struct Target {
    COrvObservable* node;
    int device;   // -1: the manager's own
    EDMSKind kind;
    const SDMSRange* range;   // none for text
};

template <class T>
bool IsRanged(COrvObservable* node)
{
    return dynamic_cast<CRangedValue<T>*>(node) != nullptr;
}

bool DMSKindOf(COrvObservable* node, EDMSKind& kind)
{
    if (IsRanged<double>(node)) {
        kind = EDMSKind::eDouble;
    } else if (IsRanged<uint16_t>(node)) {
        kind = EDMSKind::eUnsigned16;
    } else if (IsRanged<int16_t>(node)) {
        kind = EDMSKind::eSigned16;
    } else {
        return false;
    }
    return true;
}

// The values a peer reaches: those whose identifier routes to them
// (MinTapLength shares MaxTapLength's and is reached by name only).
std::vector<Target> Targets(CTDManager& manager)
{
    std::vector<Target> targets;
    const auto add = [&targets](COrvContainer& owner, int device) {
        for (int i = 0; i < owner.GetChildCount(); ++i) {
            COrvObservable* node = owner.GetChildX(static_cast<unsigned>(i));
            const OBJECT_KEY key(node->MyEventId(), nullptr, EAddrModeByIndex);
            if (owner.GetChild(key) != node) {
                continue;
            }
            EDMSKind kind = EDMSKind::eText;
            if (DMSKindOf(node, kind)) {
                const SDMSRange* range = DMSRangeOf(node->GetName(), device >= 0);
                if (range == nullptr) {
                    orvelfuzz::Fail(kTarget, "no range is known for " + node->GetName());
                }
                targets.push_back({node, device, kind, range});
            } else if (device >= 0 && IsDMSDeviceText(node->GetName())) {
                targets.push_back({node, device, EDMSKind::eText, nullptr});
            }
        }
    };
    add(manager, -1);
    COrvContainer* list = manager.GetTDList();
    for (int d = 0; d < list->GetChildCount(); ++d) {
        if (auto* device = dynamic_cast<CTouchDevice*>(list->GetChildX(static_cast<unsigned>(d)))) {
            add(*device, d);
        }
    }
    return targets;
}

CEventPacket PacketFor(ECommand command, const Target& target)
{
    CEventPacket packet;
    packet.SetCommand(command);
    packet.AddKey(EObjectIDTDMgr);
    if (target.device >= 0) {
        packet.AddKeyInt(EObjectIDTDList, static_cast<uint32_t>(target.device), EAddrModeByLocalIndex);
    }
    packet.AddKey(target.node->MyEventId());
    return packet;
}

bool DMSInRange(double value, const SDMSRange& range)
{
    return std::isfinite(value) && range.min <= value && value <= range.max;
}

// The number a ranged value's data stands for; none when the size is not
// the value's own.
std::optional<double> DMSNumberIn(const std::vector<uint8_t>& data, EDMSKind kind)
{
    const auto read = [&data]<class T>(T) -> std::optional<double> {
        if (data.size() != sizeof(T)) {
            return std::nullopt;
        }
        T value{};
        std::memcpy(&value, data.data(), sizeof(T));
        return static_cast<double>(value);
    };
    switch (kind) {
    case EDMSKind::eDouble: return read(double{});
    case EDMSKind::eUnsigned16: return read(uint16_t{});
    case EDMSKind::eSigned16: return read(int16_t{});
    case EDMSKind::eText: break;
    }
    return std::nullopt;
}

// Every ranged value the manager and its devices hold is within its range.
void CheckValues(CTDManager& manager, CMacMessagingServer& server, const char* after)
{
    for (const Target& target : Targets(manager)) {
        if (target.range == nullptr) {
            continue;
        }
        CEventPacket get = PacketFor(ECommandGet, target);
        const orvelfuzz::Answer held = orvelfuzz::Ask(server, get);
        const std::optional<double> value = DMSNumberIn(held.data, target.kind);
        if (held.status != ORVSTATUS_SUCCESS || !value || !DMSInRange(*value, *target.range)) {
            orvelfuzz::Fail(kTarget, target.node->GetName() + " serves " +
                                         (value ? std::to_string(*value) : std::string("no number")) + " after " +
                                         after);
        }
    }
}

// What a peer reads of each device's saved values, by device and name.
std::vector<std::pair<std::string, std::vector<uint8_t>>> DMSDeviceValues(CTDManager& manager,
                                                                          CMacMessagingServer& server)
{
    std::vector<std::pair<std::string, std::vector<uint8_t>>> values;
    for (const Target& target : Targets(manager)) {
        if (target.device >= 0 && (target.range == nullptr || target.range->kept)) {
            CEventPacket get = PacketFor(ECommandGet, target);
            values.emplace_back(std::to_string(target.device) + "/" + target.node->GetName(),
                                orvelfuzz::Ask(server, get).data);
        }
    }
    return values;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvelfuzz::RefuseAssertions(kTarget);
    const auto* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t fileSize = nul != nullptr ? static_cast<size_t>(nul - data) : size;
    const std::string file(reinterpret_cast<const char*>(data), fileSize);

    Driver driver;
    driver.manager->FromSettings(CPrefsManager::ReadPrefsText(file));
    orvelfuzz::CTreeRoute route(driver.root);
    CMacMessagingServer server(route);
    CheckValues(*driver.manager, server, "the file");

    const std::vector<Target> targets = Targets(*driver.manager);
    const size_t setsAt = nul != nullptr ? fileSize + 1 : size;
    for (const std::vector<uint8_t>& record : orvelfuzz::SplitReports(data + setsAt, size - setsAt)) {
        if (record.empty() || targets.empty()) {
            continue;
        }
        const Target& target = targets[record[0] % targets.size()];
        CEventPacket before = PacketFor(ECommandGet, target);
        const orvelfuzz::Answer held = orvelfuzz::Ask(server, before);
        CEventPacket set = PacketFor(ECommandSet, target);
        set.PackData(static_cast<uint32_t>(record.size() - 1), record.size() > 1 ? record.data() + 1 : nullptr);
        const orvelfuzz::Answer answer = orvelfuzz::Ask(server, set);
        CEventPacket get = PacketFor(ECommandGet, target);
        const orvelfuzz::Answer now = orvelfuzz::Ask(server, get);
        const std::vector<uint8_t> sent(record.begin() + 1, record.end());
        const bool taken = answer.status == ORVSTATUS_SUCCESS;
        if (!taken && now.data != held.data) {
            orvelfuzz::Fail(kTarget, target.node->GetName() + ": a Set refused changed the value");
        }
        if (target.range != nullptr) {
            // The answer this target expects of its own table.
            const std::optional<double> value = DMSNumberIn(sent, target.kind);
            const uint16_t expected = !value                           ? ORVSTATUS_API_BAD_DATA_SIZE
                                      : DMSInRange(*value, *target.range) ? ORVSTATUS_SUCCESS
                                                                       : ORVSTATUS_API_BAD_PARAMETER;
            if (answer.status != expected && !(expected == ORVSTATUS_API_BAD_DATA_SIZE && sent.empty())) {
                orvelfuzz::Fail(kTarget, target.node->GetName() + ": a Set answered " + std::to_string(answer.status) +
                                             " where " + std::to_string(expected) + " was due");
            }
            if (taken && now.data != sent) {
                orvelfuzz::Fail(kTarget, target.node->GetName() + ": a Set taken reads back otherwise");
            }
        }
        CheckValues(*driver.manager, server, "a Set");
    }

    // Written out as the saved file is, read by a new manager and saved
    // again: nothing changes, and every device serves what it served.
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
    again.manager->FromSettings(CPrefsManager::ReadPrefsText(text));
    if (!again.manager->ToSettings(false)->IsEqualTo(saved)) {
        orvelfuzz::Fail(kTarget, "what the manager saves, read again, saves otherwise");
    }
    orvelfuzz::CTreeRoute againRoute(again.root);
    CMacMessagingServer againServer(againRoute);
    if (DMSDeviceValues(*again.manager, againServer) != DMSDeviceValues(*driver.manager, server)) {
        orvelfuzz::Fail(kTarget, "a device's values, saved and read again, are served otherwise");
    }
    return 0;
}
