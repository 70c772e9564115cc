// Set packets as a peer sends them, routed through the messaging server
// into a device's tree of value nodes of the kinds peers set most: text,
// votes, records and commands. The first byte picks the node, the second
// how its device is addressed; the rest is the value's data. Each input
// sets a fresh tree, so a failure reproduces from its one input. A value
// the node took reads back, and what reads back, set again, reads back the
// same: nothing a peer sets is lost or changed by a second round.
#include "Common/Commands/OrvVariantCommandTypes.h"
#include "Common/Filters/OrvVariantCurveTypes.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvContainer.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/OrvVariantRecordTypes.h"
#include "Common/Foundation/OrvVariantScalarTypes.h"
#include "Common/Foundation/SensorTable.h"
#include "Mac/Common/Communication/MacMessagingServer.h"
#include "Mac/Common/Communication/TransitRecord.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// The driver's root, its device list and one device holding the nodes.
struct Tree {
    COrvContainer root{nullptr, "Driver", EObjectIDDriver};
    COrvContainer* devices = new COrvContainer(&root, "TDMgr", EObjectIDTDMgr);
    COrvContainer* device = new COrvContainer(devices, "TD_1", EObjectIDTD);
    std::vector<EEventIdentifier> ids;

    Tree()
    {
        root.AddChild(devices);
        devices->AddChild(device);
        Add<std::string>("text", "Name", EParameterIDName);
        Add<CVotes, ThreadPolicySemaphore>({}, "ButtonVotes", EParameterIDButtonVotes);
        Add<CCommand, ThreadPolicySemaphore>({}, "Command", EObjectIDCommand);
        Add<SRegion, ThreadPolicySemaphore>({}, "TouchRegion", EParameterIDTouchRegion);
        Add<SMultiCal, ThreadPolicySemaphore>({}, "MultiCal", EParameterIDMultiCal);
        Add<SDeviceOrientation, ThreadPolicySemaphore>({}, "TabletTiltAngles", EParameterIDTabletTiltAngles);
        Add<SPoint, ThreadPolicySemaphore>({}, "LogicalExtents", EParameterIDLogicalExtents);
        Add<FileVersion, ThreadPolicySemaphore>({}, "DriverVersion", EParameterIDDriverVersion);
        Add<SDisplayInfo, ThreadPolicySemaphore>({}, "FullDesktop", EParameterIDFullDesktop);
        Add<TouchData, ThreadPolicySemaphore>({}, "FilteredData", EParameterIDFilteredData);
        Add<CSpeedCurve, ThreadPolicySemaphore>({}, "CursorBallisticsCurve", EParameterIDCursorBallisticsCurve);
        Add<bool>(false, "GesturesEnabled", EParameterIDGesturesEnabled);
        Add<double>(0.5, "ZoomHysteresis", EParameterIDGesturesZoomHysteresisMM);
    }

    template <class T, class Policy = ThreadPolicyUnsafeAccess>
    void Add(T initial, const char* name, EEventIdentifier id)
    {
        device->AddChild(new COrvVariant<T, Policy>(initial, device, name, id));
        ids.push_back(id);
    }
};

class CRoute final : public CMessagingServerHandler {
public:
    explicit CRoute(Tree& tree) : mTree(tree) {}
    uint16_t HandleEventPacket(CEventPacket& packet) override
    {
        mTree.root.ProcessEvent(packet);
        return packet.Status();
    }

private:
    Tree& mTree;
};

CEventPacket Addressed(ECommand command, uint8_t form, EEventIdentifier id)
{
    CEventPacket packet;
    packet.SetCommand(command);
    packet.AddKey(EObjectIDTDMgr);
    if (form & 1) {
        packet.AddKeyString(EObjectIDTD, "TD_1");
    } else {
        packet.AddKeyInt(EObjectIDTD, form >> 1, EAddrModeByLocalIndex);
    }
    packet.AddKey(id);
    return packet;
}

MessagePortData Serialized(CEventPacket& packet)
{
    MessagePortData block(packet.GetSerializedSize());
    packet.SerializeToBuffer(block.data(), static_cast<uint32_t>(block.size()));
    return block;
}

// A request's reply packet: its status and the value it carries.
struct Answer {
    uint16_t status = ORVSTATUS_FAILURE;
    std::vector<uint8_t> data;
};

Answer Ask(CMacMessagingServer& server, CEventPacket& request)
{
    Answer answer;
    MessagePortReply reply = server.ProcessRequest(Serialized(request), kMessageIDEventPacket);
    if (!reply) {
        return answer;
    }
    CEventPacket packet;
    if (packet.DeserializeFromBuffer(reply->data(), reply->size()) != ORVSTATUS_SUCCESS) {
        return answer;
    }
    answer.status = packet.Status();
    const auto* bytes = static_cast<const uint8_t*>(packet.Buffer());
    if (bytes != nullptr) {
        answer.data.assign(bytes, bytes + packet.DataSize());
    }
    return answer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvelfuzz::RefuseAssertions("RoutedSetPackets");
    if (size < 2) {
        return 0;
    }
    Tree tree;
    const EEventIdentifier id = tree.ids[data[0] % tree.ids.size()];
    CRoute route(tree);
    CMacMessagingServer server(route);

    CEventPacket set = Addressed(ECommandSet, data[1], id);
    set.PackData(static_cast<uint32_t>(size - 2), data + 2);
    const Answer setAnswer = Ask(server, set);

    // What was set reads back, and the device's settings write out.
    CEventPacket get = Addressed(ECommandGet, data[1], id);
    const Answer first = Ask(server, get);
    (void)tree.device->ToSettings(false);
    if (setAnswer.status != ORVSTATUS_SUCCESS) {
        return 0;
    }
    if (first.status != ORVSTATUS_SUCCESS) {
        orvelfuzz::Fail("RoutedSetPackets", "a value the node took does not read back");
    }
    // The value read back, set again, reads back the same.
    CEventPacket again = Addressed(ECommandSet, data[1], id);
    again.PackData(static_cast<uint32_t>(first.data.size()), first.data.empty() ? nullptr : first.data.data());
    if (Ask(server, again).status != ORVSTATUS_SUCCESS) {
        orvelfuzz::Fail("RoutedSetPackets", "the node refuses the value it reads back");
    }
    CEventPacket getAgain = Addressed(ECommandGet, data[1], id);
    const Answer second = Ask(server, getAgain);
    if (second.status != ORVSTATUS_SUCCESS || second.data != first.data) {
        orvelfuzz::Fail("RoutedSetPackets", "the value read back, set again, reads back otherwise");
    }
    return 0;
}
