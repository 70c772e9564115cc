#pragma once

#include "Platform/MessagePort.h"

#include <cstdint>
#include <memory>
#include <string>

namespace plat {
class RunLoop;
}
class CEventPacket;

using MessagePortData = plat::MessagePortBytes;
using MessagePortReply = plat::MessagePortReply;

// What a server asks of its owner, for every message its port takes: one
// object, called on the server's run loop.
class CMessagingServerHandler {
public:
    virtual ~CMessagingServerHandler() = default;
    // Performs a received packet (a transit record comes as one); returns
    // its status.
    virtual uint16_t HandleEventPacket(CEventPacket& packet_IO) = 0;
    // The reply to a message that is neither a packet nor a transit
    // record, none for no reply.
    virtual MessagePortReply HandleOtherMessage(int32_t messageId, const MessagePortData& data);
};

// The receiving end of a driver's message port. Requests are served on the
// run loop that was current at Init, in the common modes and in the
// messaging client's reply mode, so they are answered while this process
// waits for a reply from another one: packets and transit records are
// unpacked here and performed by the handler, which answers the rest.
class CMacMessagingServer {
public:
    // Stores the new server into `server` also on failure; the caller
    // deletes it. The handler outlives the server.
    static uint16_t AllocateAndInitInstance(const std::string& name, CMessagingServerHandler& handler,
                                            CMacMessagingServer*& server);

    explicit CMacMessagingServer(CMessagingServerHandler& handler) : mHandler(handler) {}
    // Destroying the server stops the run loop that served it.
    virtual ~CMacMessagingServer();
    CMacMessagingServer(const CMacMessagingServer&) = delete;
    CMacMessagingServer& operator=(const CMacMessagingServer&) = delete;

    uint16_t Init(const std::string& name);
    plat::RunLoop* GetRunLoop() const { return mRunLoop.get(); }
    plat::LocalMessagePort* GetLocalPort() const { return mLocalPort.get(); }

    // The reply to one message of the port, none for no reply.
    MessagePortReply ProcessRequest(const MessagePortData& data, int32_t messageId);
    MessagePortReply ProcessEventPacketMessage(const MessagePortData& data);
    MessagePortReply ProcessTransitRecordMessage(const MessagePortData& data);

private:
    uint16_t CallProcessEvent(CEventPacket& packet);

    std::shared_ptr<plat::LocalMessagePort> mLocalPort;
    bool mSourceAdded = false;
    std::shared_ptr<plat::RunLoop> mRunLoop;
    CMessagingServerHandler& mHandler;
};
