// The device manager started from a touch preference file's bytes as the
// driver starts it, every touch model built, so that the file's device list
// makes devices; then the Sets a peer sends, through the messaging server,
// to the manager's ranged values and to those of the devices the file made.
// The input is the file's text up to its first NUL byte, then the Sets, each
// a length byte and that many bytes: the first picks the value, the rest is
// its data. None of it is the program's own fault: an entry or a Set outside
// a value's range is read past or refused, never asserted. Whatever the file
// and the Sets say, the manager's times, lengths and factors are neither
// negative nor endless and a device's orientation is one of four; a Set
// refused changes nothing and one taken reads back as sent; what the manager
// saves, read by a new manager, saves the same.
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
#include "Mac/Common/MacSystemState.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/PortRequests.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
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

// A ranged value as a peer addresses it: the manager's by identifier, a
// device's by its place in the list.
struct Target {
    COrvObservable* node;
    int device;   // -1: the manager's own
};

template <class T>
bool IsRanged(COrvObservable* node)
{
    return dynamic_cast<CRangedValue<T>*>(node) != nullptr;
}

bool IsRangedNode(COrvObservable* node)
{
    return IsRanged<double>(node) || IsRanged<uint16_t>(node) || IsRanged<int16_t>(node);
}

// The ranged values a peer reaches: those whose identifier routes to them
// (MinTapLength shares MaxTapLength's and is reached by name only).
std::vector<Target> Targets(CTDManager& manager)
{
    std::vector<Target> targets;
    const auto add = [&targets](COrvContainer& owner, int device) {
        for (int i = 0; i < owner.GetChildCount(); ++i) {
            COrvObservable* node = owner.GetChildX(static_cast<unsigned>(i));
            const OBJECT_KEY key(node->MyEventId(), nullptr, EAddrModeByIndex);
            if (IsRangedNode(node) && owner.GetChild(key) == node) {
                targets.push_back({node, device});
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

// What the manager and its devices promise of their values, whatever came
// in: times, lengths and factors are never negative nor endless, and an
// orientation is one of four.
void CheckValues(CTDManager& manager, const char* after)
{
    for (int i = 0; i < manager.GetChildCount(); ++i) {
        if (auto* value = dynamic_cast<CRangedValue<double>*>(manager.GetChildX(static_cast<unsigned>(i)))) {
            if (!std::isfinite(value->GetVal()) || value->GetVal() < 0.0) {
                orvelfuzz::Fail(kTarget, value->GetName() + " holds " + std::to_string(value->GetVal()) + " after " +
                                             after);
            }
        }
    }
    COrvContainer* list = manager.GetTDList();
    for (int d = 0; d < list->GetChildCount(); ++d) {
        auto* device = dynamic_cast<CTouchDevice*>(list->GetChildX(static_cast<unsigned>(d)));
        const auto* orientation =
            device != nullptr ? device->FindChildT<COrvVariant<uint16_t, ThreadPolicyUnsafeAccess>>(
                                    std::string("TabletOrientation"))
                              : nullptr;
        if (orientation != nullptr && orientation->GetVal() > 3) {
            orvelfuzz::Fail(kTarget, "a device's TabletOrientation is " + std::to_string(orientation->GetVal()) +
                                         " after " + after);
        }
    }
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
    CheckValues(*driver.manager, "the file");

    const std::vector<Target> targets = Targets(*driver.manager);
    orvelfuzz::CTreeRoute route(driver.root);
    CMacMessagingServer server(route);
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
        if (answer.status == ORVSTATUS_SUCCESS ? now.data != sent : now.data != held.data) {
            orvelfuzz::Fail(kTarget, target.node->GetName() +
                                         (answer.status == ORVSTATUS_SUCCESS ? ": a Set taken reads back otherwise"
                                                                             : ": a Set refused changed the value"));
        }
        CheckValues(*driver.manager, "a Set");
    }

    // Saved, read by a new manager and saved again: nothing changes.
    const CSettingsMapPtr saved = driver.manager->ToSettings(false);
    Driver again;
    again.manager->FromSettings(CSettingsMap::CastToMap(saved->DeepCopy()));
    if (!again.manager->ToSettings(false)->IsEqualTo(saved)) {
        orvelfuzz::Fail(kTarget, "what the manager saves, read again, saves otherwise");
    }
    return 0;
}
