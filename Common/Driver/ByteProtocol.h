#pragma once

#include "Common/Foundation/NotificationIDs.h"
#include "Common/Foundation/OrvGeneric.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class COrvContainer;
class CSettingsMap;

// What the control-panel and API byte protocols share. Every read is bounded
// by the message's length: the bytes come from another program.
namespace ByteProtocol {

enum ECommandByte : uint8_t {
    eSubscribe = 1,
    eUnsubscribe = 2,
    eRequest = 3,
    eSet = 5,
    eNotify = 6,
};

constexpr uint8_t kTagNodeData = 7;
constexpr uint8_t kTagAcknowledge = 8;
constexpr uint32_t kAckDone = 1;
constexpr uint32_t kAckNotDone = 0;
constexpr uint32_t kAckUnknown = 255;

// The text after the command byte.
std::string PathOf(const uint8_t* bytes, uint32_t count);

// A set message: the path up to its NUL, then a settings block (the
// compressed binary form) up to the end.
struct SetMessage {
    std::string path;
    bool hasBlock = false;
    std::shared_ptr<CSettingsMap> settings;   // none without a block
};
// None when the path has no terminator or a block is present but unreadable.
std::optional<SetMessage> ParseSet(const uint8_t* bytes, uint32_t count);

// The notification a notify message names, when it may be posted without a
// payload: those whose receivers take the payload as an object of their
// own are refused, as are unknown ones.
std::optional<ENotificationID> NotificationOf(const uint8_t* bytes, uint32_t count);

// Tag 8, then the value as four little-endian bytes.
std::vector<uint8_t> Acknowledgement(uint32_t value);

} // namespace ByteProtocol

// What the control-panel and API nodes have in common: an addressable node
// that answers no packet, the driver root (not owned) and a platform
// transport.
class CByteProtocolInterface : public COrvGeneric {
public:
    CByteProtocolInterface(EEventIdentifier id, COrvContainer* root) : COrvGeneric(id), mRoot(root) {}

    CEventPacketRouter* GetChild(const OBJECT_KEY& key) override;
    void PerformEventCommand(CEventPacket& event) override;
    void Init() override = 0;
    // The transport: sends one message.
    virtual void Send(const uint8_t* bytes, uint32_t count) = 0;

    void SendAck(uint32_t value);

protected:
    // Posts the notification a notify message names, with no payload, and
    // acknowledges it: 1 when posted, 0 when refused.
    void PostNotification(const uint8_t* bytes, uint32_t count);

    COrvContainer* mRoot;
};
