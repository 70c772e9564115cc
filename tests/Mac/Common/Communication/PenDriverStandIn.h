#pragma once

// The pen-tablet driver as a peer for tests: its message port served on a
// thread of its own, recording every event packet it is sent (command, keys
// with their addressing modes and references, data) and answering each with
// a scripted status. For binaries that link the messaging layer.

#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvStatus.h"
#include "Mac/Common/Communication/MessagePortNames.h"
#include "Mac/Common/Communication/TransitRecord.h"
#include "Platform/MessagePort.h"
#include "Platform/RunLoop.h"
#include "tests/Platform/LoopThread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orveltest {

struct PenPacketKey {
    int32_t identifier = 0;
    int32_t mode = 0;
    uint32_t reference = 0;
    bool operator==(const PenPacketKey&) const = default;
};

struct PenPacket {
    int32_t command = 0;
    std::vector<PenPacketKey> keys;
    std::vector<uint8_t> data;
    CEventPacket packet;   // as received, for unpacking the data
};

class PenDriverStandIn {
public:
    explicit PenDriverStandIn(std::string name = kQuillmarkMessageServerName) : mName(std::move(name))
    {
        mThread.Call([this] {
            mPort = plat::LocalMessagePort::Create(
                mName, [this](int32_t id, const plat::MessagePortBytes& data) { return Respond(id, data); });
            if (mPort) {
                mPort->AddToRunLoop(plat::RunLoop::Current(), plat::kCommonRunLoopModes);
            }
        });
    }
    ~PenDriverStandIn()
    {
        mThread.Call([this] { mPort.reset(); });
    }
    PenDriverStandIn(const PenDriverStandIn&) = delete;
    PenDriverStandIn& operator=(const PenDriverStandIn&) = delete;

    bool Serving() const { return mPort != nullptr; }

    std::vector<PenPacket> Packets() const
    {
        std::lock_guard<std::mutex> hold(mLock);
        return mPackets;
    }

    // The status every answer carries.
    std::atomic<uint16_t> replyStatus{ORVSTATUS_SUCCESS};

    // Runs on the stand-in's thread with each event packet, before it is
    // answered: the sender is still waiting. Set while nothing is sent.
    std::function<void(const PenPacket&)> beforeReply;

private:
    plat::MessagePortReply Respond(int32_t id, const plat::MessagePortBytes& data)
    {
        if (id == kMessageIDEndianness) {
            return plat::MessagePortBytes{kEndiannessSameAsHost};
        }
        if (id != kMessageIDEventPacket) {
            return std::nullopt;
        }
        plat::MessagePortBytes block(data);
        PenPacket received;
        if (received.packet.DeserializeFromBuffer(block.data(), block.size()) != ORVSTATUS_SUCCESS) {
            return std::nullopt;
        }
        CEventPacket& packet = received.packet;
        received.command = packet.Command();
        for (int i = 0; i < kMaxUsedObjectKeys && !packet.ObjectKey(i)->IsEmpty(); ++i) {
            const OBJECT_KEY* key = packet.ObjectKey(i);
            received.keys.push_back({key->Identifier(), key->AddressMode(), key->ReferenceInt()});
        }
        if (packet.DataSize() > 0) {
            CEventPacket copy(packet);
            uint32_t size = copy.DataSize();
            received.data.resize(size);
            copy.UnPackData(size, received.data.data());
            received.data.resize(size);
        }
        if (beforeReply) {
            beforeReply(received);
        }
        packet.SetStatus(replyStatus.load());
        plat::MessagePortBytes reply(packet.GetSerializedSize());
        packet.SerializeToBuffer(reply.data(), static_cast<uint32_t>(reply.size()));
        {
            std::lock_guard<std::mutex> hold(mLock);
            mPackets.push_back(std::move(received));
        }
        return reply;
    }

    std::string mName;
    LoopThread mThread;
    std::shared_ptr<plat::LocalMessagePort> mPort;
    mutable std::mutex mLock;
    std::vector<PenPacket> mPackets;
};

} // namespace orveltest
