// Set packets as a peer sends them, routed through the messaging server
// into a device's tree of value nodes of the kinds peers set most: text,
// votes, records and commands. The first byte picks the node, the second
// how its device is addressed; the rest is the value's data. Each input
// sets a fresh tree, so a failure reproduces from its one input. A value
// the node took reads back as the node's type promises (the bytes sent, for
// most), and what reads back, set again, reads back the same: nothing a peer
// sets is lost or changed, by the route or by a second round. A value that
// lives only inside the driver is never set from outside.
#include "Common/Commands/OrvVariantCommandTypes.h"
#include "Common/Filters/OrvVariantCurveTypes.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvContainer.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/OrvVariantRecordTypes.h"
#include "Common/Foundation/OrvVariantScalarTypes.h"
#include "Common/Foundation/SensorTable.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/PortRequests.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// What a node promises of a value a peer sets.
enum class Promise {
    Image,     // reads back the bytes sent: numbers, fixed records, text with its NUL
    Flag,      // one byte; reads back 1 for any but 0
    Votes,     // text of "0" and "1"; reads back as 69 of them, the highest type first
    Refused,   // lives only inside the driver, or is no value: never set by a peer
};

struct Node {
    EEventIdentifier id;
    Promise promise;
};

// The driver's root, its device manager, the device list and one device
// holding the nodes, as peers address them.
struct Tree {
    COrvContainer root{nullptr, "Driver", EObjectIDDriver};
    COrvContainer* manager = new COrvContainer(&root, "TDManager", EObjectIDTDMgr);
    COrvContainer* devices = new COrvContainer(manager, "TDList", EObjectIDTDList);
    COrvContainer* device = new COrvContainer(devices, "TD_1", EObjectIDTD);
    std::vector<Node> nodes;

    Tree()
    {
        root.AddChild(manager);
        manager->AddChild(devices);
        devices->AddChild(device);
        Add<std::string>("text", "Name", EParameterIDName, Promise::Image);
        Add<CVotes, ThreadPolicySemaphore>({}, "ButtonVotes", EParameterIDButtonVotes, Promise::Votes);
        // A command serves its parameters, not itself.
        Add<CCommand, ThreadPolicySemaphore>({}, "Command", EObjectIDCommand, Promise::Refused);
        Add<SRegion, ThreadPolicySemaphore>({}, "TouchRegion", EParameterIDTouchRegion, Promise::Image);
        Add<SMultiCal, ThreadPolicySemaphore>({}, "MultiCal", EParameterIDMultiCal, Promise::Refused);
        Add<SDeviceOrientation, ThreadPolicySemaphore>({}, "TabletTiltAngles", EParameterIDTabletTiltAngles,
                                                       Promise::Image);
        Add<SPoint, ThreadPolicySemaphore>({}, "LogicalExtents", EParameterIDLogicalExtents, Promise::Image);
        Add<FileVersion, ThreadPolicySemaphore>({}, "DriverVersion", EParameterIDDriverVersion, Promise::Image);
        Add<SDisplayInfo, ThreadPolicySemaphore>({}, "FullDesktop", EParameterIDFullDesktop, Promise::Refused);
        Add<TouchData, ThreadPolicySemaphore>({}, "FilteredData", EParameterIDFilteredData, Promise::Refused);
        Add<CSpeedCurve, ThreadPolicySemaphore>({}, "CursorBallisticsCurve", EParameterIDCursorBallisticsCurve,
                                                Promise::Refused);
        Add<bool>(false, "GesturesEnabled", EParameterIDGesturesEnabled, Promise::Flag);
        // Never a NaN nor an infinity: those are refused.
        Add<double>(0.5, "ZoomHysteresis", EParameterIDGesturesZoomHysteresisMM, Promise::Image);
    }

    template <class T, class Policy = ThreadPolicyUnsafeAccess>
    void Add(T initial, const char* name, EEventIdentifier id, Promise promise)
    {
        device->AddChild(new COrvVariant<T, Policy>(initial, device, name, id));
        nodes.push_back({id, promise});
    }
};

CEventPacket RoutedPacket(ECommand command, uint8_t form, EEventIdentifier id)
{
    CEventPacket packet;
    packet.SetCommand(command);
    packet.AddKey(EObjectIDTDMgr);
    // The device by its name or by its place in the list, which holds one.
    if (form & 1) {
        packet.AddKeyString(EObjectIDTDList, "TD_1");
    } else {
        packet.AddKeyInt(EObjectIDTDList, form >> 1, EAddrModeByLocalIndex);
    }
    packet.AddKey(id);
    return packet;
}

// What a node that took `sent` reads back, as it promises.
std::vector<uint8_t> Promised(Promise promise, const std::vector<uint8_t>& sent)
{
    switch (promise) {
    case Promise::Flag:
        return {static_cast<uint8_t>(sent.at(0) != 0 ? 1 : 0)};
    case Promise::Votes: {
        // Read from the left, no more than 69; a short text is the lowest
        // types. The last byte sent is the text's NUL.
        std::string text(sent.begin(), sent.end() - 1);
        text.resize(std::min(text.size(), CVotes::kVoteCount));
        text.insert(0, CVotes::kVoteCount - text.size(), '0');
        std::vector<uint8_t> back(text.begin(), text.end());
        back.push_back(0);
        return back;
    }
    case Promise::Image:
    case Promise::Refused:
        break;
    }
    return sent;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvelfuzz::RefuseAssertions("RoutedSetPackets");
    if (size < 2) {
        return 0;
    }
    Tree tree;
    const Node node = tree.nodes[data[0] % tree.nodes.size()];
    const EEventIdentifier id = node.id;
    orvelfuzz::CTreeRoute route(tree.root);
    CMacMessagingServer server(route);

    const std::vector<uint8_t> sent(data + 2, data + size);
    CEventPacket set = RoutedPacket(ECommandSet, data[1], id);
    set.PackData(static_cast<uint32_t>(sent.size()), data + 2);
    const orvelfuzz::Answer setAnswer = orvelfuzz::Ask(server, set);

    // What was set reads back, and the device's settings write out.
    CEventPacket get = RoutedPacket(ECommandGet, data[1], id);
    const orvelfuzz::Answer first = orvelfuzz::Ask(server, get);
    (void)tree.device->ToSettings(false);
    if (setAnswer.status != ORVSTATUS_SUCCESS) {
        return 0;
    }
    if (node.promise == Promise::Refused) {
        orvelfuzz::Fail("RoutedSetPackets", "a peer set a value that lives only inside the driver");
    }
    if (first.status != ORVSTATUS_SUCCESS) {
        orvelfuzz::Fail("RoutedSetPackets", "a value the node took does not read back");
    }
    if (first.data != Promised(node.promise, sent)) {
        orvelfuzz::Fail("RoutedSetPackets", "a value the node took reads back otherwise than it was sent");
    }
    // The value read back, set again, reads back the same.
    CEventPacket again = RoutedPacket(ECommandSet, data[1], id);
    again.PackData(static_cast<uint32_t>(first.data.size()), first.data.empty() ? nullptr : first.data.data());
    if (orvelfuzz::Ask(server, again).status != ORVSTATUS_SUCCESS) {
        orvelfuzz::Fail("RoutedSetPackets", "the node refuses the value it reads back");
    }
    CEventPacket getAgain = RoutedPacket(ECommandGet, data[1], id);
    const orvelfuzz::Answer second = orvelfuzz::Ask(server, getAgain);
    if (second.status != ORVSTATUS_SUCCESS || second.data != first.data) {
        orvelfuzz::Fail("RoutedSetPackets", "the value read back, set again, reads back otherwise");
    }
    return 0;
}
