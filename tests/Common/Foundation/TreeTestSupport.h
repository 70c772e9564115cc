#pragma once

#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvContainer.h"
#include "Common/Foundation/OrvVariant.h"
#include "Common/Foundation/PacketCommands.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace orveltest {

// A subscriber identity; nodes never look inside it.
class TestSubscriber : public COrvGeneric {
public:
    TestSubscriber() : COrvGeneric(EObjectIDNothing) {}
    CEventPacketRouter* GetChild(const OBJECT_KEY&) override { return nullptr; }
    void PerformEventCommand(CEventPacket&) override {}
    void Init() override {}
};

// Writes down who heard what: a subscriber and the node (or payload) its
// callback was called with.
struct CallLog {
    struct Call {
        COrvGeneric* subscriber;
        COrvGeneric* node;
        bool operator==(const Call&) const = default;
    };

    OrvCallback For(COrvGeneric* subscriber)
    {
        return [this, subscriber](COrvGeneric* node) -> uint16_t {
            calls.push_back({subscriber, node});
            return 0;
        };
    }

    std::vector<Call> calls;
};

// A packet with one command and one key (the reference names a subscriber).
inline CEventPacket OneKeyPacket(ECommand command, int32_t id, const void* reference = nullptr)
{
    CEventPacket packet;
    packet.SetCommand(command);
    packet.AddKey(static_cast<EEventIdentifier>(id), reference);
    return packet;
}

// The same packet as if it had arrived from another process.
inline CEventPacket AsRemote(const CEventPacket& packet)
{
    CEventPacket remote(packet);
    remote.SetRemote(true);
    return remote;
}

// Who performed a packet's command, and on which key.
struct PerformRecord {
    std::string node;
    int32_t key;
};

// A container that writes down every packet it performs, and can be told
// to throw from it.
class RecordingContainer : public COrvContainer {
public:
    RecordingContainer(COrvObservable* parent, std::string name, EEventIdentifier id,
                       std::vector<PerformRecord>* log)
        : COrvContainer(parent, std::move(name), id), mLog(log)
    {
    }

    void PerformEventCommand(CEventPacket& event) override
    {
        if (mLog != nullptr) {
            mLog->push_back({GetName(), static_cast<int32_t>(event.CurrentKey()->Identifier())});
        }
        if (mThrow) {
            throw std::runtime_error("perform failed");
        }
        COrvContainer::PerformEventCommand(event);
    }

    bool mThrow = false;

private:
    std::vector<PerformRecord>* mLog;
};

using BoolNode = COrvVariant<bool, ThreadPolicyUnsafeAccess>;
using IntNode = COrvVariant<int, ThreadPolicyUnsafeAccess>;
using DoubleNode = COrvVariant<double, ThreadPolicyUnsafeAccess>;
using StringNode = COrvVariant<std::string, ThreadPolicyUnsafeAccess>;
using LockedIntNode = COrvVariant<int, ThreadPolicySemaphore>;

// Adopts a new node into its parent and returns it.
template <class Node, class... Args>
Node* Adopt(COrvContainer& parent, Args&&... args)
{
    auto* node = new Node(std::forward<Args>(args)..., &parent);
    parent.AddChild(node);
    return node;
}

// The driver-like tree the routing, path and benchmark cases use:
//   Driver(1) / TDMgr(306) / TD_1(EObjectIDTD) / FilterList(319) / Filter
// with "PenInRange" under TD_1 and "CursorSpeed" under TDMgr.
struct MiniTree {
    explicit MiniTree(std::vector<PerformRecord>* log = nullptr)
        : root(nullptr, "Driver", EObjectIDDriver, log)
    {
        manager = new RecordingContainer(&root, "TDMgr", EObjectIDTDMgr, log);
        root.AddChild(manager);
        cursorSpeed = new DoubleNode(0.25, manager, "CursorSpeed", EParameterIDCursorSpeed);
        manager->AddChild(cursorSpeed);
        device = new RecordingContainer(manager, "TD_1", EObjectIDTD, log);
        manager->AddChild(device);
        penInRange = new BoolNode(false, device, "PenInRange", EParameterIDPenInRange);
        device->AddChild(penInRange);
        filterList = new RecordingContainer(device, "FilterList", EObjectIDFilterList, log);
        device->AddChild(filterList);
        filter = new RecordingContainer(filterList, "Filter", EObjectIDContext, log);
        filterList->AddChild(filter);
    }

    RecordingContainer root;
    RecordingContainer* manager;
    DoubleNode* cursorSpeed;
    RecordingContainer* device;
    BoolNode* penInRange;
    RecordingContainer* filterList;
    RecordingContainer* filter;
};

} // namespace orveltest
