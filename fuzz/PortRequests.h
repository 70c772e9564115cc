#pragma once

// Requests as a peer sends them to the driver's port: serialized, taken by
// the messaging server and routed into a tree from its root, the reply read
// back as the peer reads it.
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvContainer.h"
#include "Common/Foundation/OrvStatus.h"
#include "Mac/Common/Communication/MacMessagingServer.h"
#include "Mac/Common/Communication/TransitRecord.h"

#include <cstdint>
#include <vector>

namespace orvelfuzz {

class CTreeRoute final : public CMessagingServerHandler {
public:
    explicit CTreeRoute(COrvContainer& root) : mRoot(root) {}
    uint16_t HandleEventPacket(CEventPacket& packet) override
    {
        mRoot.ProcessEvent(packet);
        return packet.Status();
    }

private:
    COrvContainer& mRoot;
};

// A request's reply packet: its status and the data it carries.
struct Answer {
    uint16_t status = ORVSTATUS_FAILURE;
    std::vector<uint8_t> data;
};

inline Answer Ask(CMacMessagingServer& server, CEventPacket& request)
{
    Answer answer;
    MessagePortData block(request.GetSerializedSize());
    request.SerializeToBuffer(block.data(), static_cast<uint32_t>(block.size()));
    MessagePortReply reply = server.ProcessRequest(block, kMessageIDEventPacket);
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

} // namespace orvelfuzz
