#pragma once

#include <cstdint>
#include <memory>

class CEventPacket;
class CDriverMessageSendPort;

// A link to another driver over its message port.
class CDriverInterface {
public:
    virtual ~CDriverInterface() = default;
    // Makes the link's send port.
    virtual uint16_t InternalInit() = 0;
    // False only when a send could not reach the peer now (it has no send
    // port and there is no port to connect to): what would be sent need
    // not be made.
    virtual bool PeerMightAnswer() { return true; }

    // The result is the packet's status. With `retry`, a send that fails is
    // repeated a bounded number of times, 0.25 s apart.
    void SendEvent(CEventPacket& packet, bool retry);

    std::shared_ptr<CDriverMessageSendPort> GetMessageSendPort() const { return mMessageSendPort; }

    // Bounds of the retrying send: it never keeps the caller for long.
    static constexpr int kSendRetryLimit = 8;
    static constexpr double kSendRetryInterval = 0.25;
    static constexpr double kSendRetryWindow = 5.0;

protected:
    std::shared_ptr<CDriverMessageSendPort> mMessageSendPort;
};
