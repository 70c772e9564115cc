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

// The port's request handler: the reply to one message, none for no reply.
// `info` is the context given to Init.
using MessagePortCallout = MessagePortReply (*)(plat::LocalMessagePort* port, int32_t messageId,
                                                const MessagePortData& data, void* info);
// Performs a received packet; returns its status.
using ProcessEventCallback = uint16_t (*)(CEventPacket* packet, void* userData);

// The receiving end of a driver's message port. Requests are served on the
// run loop that was current at Init, in the common modes and in the
// messaging client's reply mode, so they are answered while this process
// waits for a reply from another one.
class CMacMessagingServer {
public:
    // Stores the new server into `server` also on failure; the caller deletes it.
    static uint16_t AllocateAndInitInstance(const std::string& name, MessagePortCallout callout,
                                            CMacMessagingServer*& server, void* info);

    CMacMessagingServer() = default;
    // Destroying the server stops the run loop that served it.
    virtual ~CMacMessagingServer();
    CMacMessagingServer(const CMacMessagingServer&) = delete;
    CMacMessagingServer& operator=(const CMacMessagingServer&) = delete;

    uint16_t Init(const std::string& name, MessagePortCallout callout, void* info);
    void SetProcessEventCallback(ProcessEventCallback callback, void* userData);
    plat::RunLoop* GetRunLoop() const { return mRunLoop.get(); }
    plat::LocalMessagePort* GetLocalPort() const { return mLocalPort.get(); }

    // The dispatch the owner's callout calls for packets and transit records.
    MessagePortReply ProcessRequest(const MessagePortData& data, int32_t messageId);
    MessagePortReply ProcessEventPacketMessage(const MessagePortData& data);
    MessagePortReply ProcessTransitRecordMessage(const MessagePortData& data);

private:
    uint16_t CallProcessEvent(CEventPacket& packet);

    std::shared_ptr<plat::LocalMessagePort> mLocalPort;
    bool mSourceAdded = false;
    std::shared_ptr<plat::RunLoop> mRunLoop;
    ProcessEventCallback mProcessEventCallback = nullptr;
    void* mUserData = nullptr;
};
