#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CEventPacket;
class CMacMessagingClient;

// Byte-order answers of a peer: unknown (no answer), the same as ours; any
// other non-zero value is the opposite order.
constexpr uint8_t kRemoteEndiannessUnknown = 0;
constexpr uint8_t kRemoteEndiannessSame = 1;

// The sending end towards another driver's message-port server: packets go
// out serialized and their answer is read back into the same packet.
class CDriverMessageSendPort : public std::enable_shared_from_this<CDriverMessageSendPort> {
public:
    virtual ~CDriverMessageSendPort() = default;

    virtual uint16_t SendOrvelEvent(CEventPacket* packet) = 0;
    virtual uint16_t Init(const std::string& portName, bool connect) = 0;
    virtual uint16_t SetupHostFlipper() = 0;
    virtual CMacMessagingClient* GetMessagingClient() = 0;
    virtual uint8_t GetRemoteEndianness() = 0;
    virtual void SetAutoFlipsData(bool autoFlips) = 0;

    // A platform port, initialised and connected at once; returned also when
    // its peer could not be reached.
    static std::shared_ptr<CDriverMessageSendPort> New(const std::string& portName, bool connect);
};
