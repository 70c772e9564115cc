#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvStatus.h"
#include "Mac/Common/Communication/MacMessagingServer.h"
#include "Mac/Common/Communication/TransitRecord.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>

namespace {

// Stands in for the tree: answers gets with a value and everything else as is.
class CAnswer final : public CMessagingServerHandler {
public:
    uint16_t HandleEventPacket(CEventPacket& packet) override
    {
        if (packet.Command() == ECommandGet) {
            packet.PackData_<uint32_t>(0x1234);
        }
        return ORVSTATUS_SUCCESS;
    }
};

} // namespace

// The first byte picks the message kind; the rest is the message as a peer
// of the same user may send it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvelfuzz::RefuseAssertions("MessagingServer");
    if (size == 0) {
        return 0;
    }
    const int32_t id = data[0] & 1 ? kMessageIDEventPacket : kMessageIDTransitRecord;
    CAnswer answer;
    CMacMessagingServer server(answer);
    const MessagePortData message(data + 1, data + size);
    (void)server.ProcessRequest(message, id);
    return 0;
}
