/*
 * Parses and builds the messages of the shared byte protocol and gives the common base class its
 * default behaviour. Each free function reads from a raw buffer and a count, and first rejects a
 * null buffer or one with no byte after the command. CByteProtocolInterface answers no routed
 * packet, and it turns a notify message into a payload-free notification followed by an
 * acknowledgement.
 */
#include "Common/Driver/ByteProtocol.h"

#include "Common/Foundation/NotificationManager.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Settings/SettingsMap.h"

#include <algorithm>

namespace ByteProtocol {

std::string PathOf(const uint8_t* bytes, uint32_t count)
{
    if (!bytes || count < 2) {
        return {};
    }
    // Count is at least 2 here, so count - 1 is the whole text after the command byte.
    return std::string(reinterpret_cast<const char*>(bytes + 1), count - 1);
}

std::optional<SetMessage> ParseSet(const uint8_t* bytes, uint32_t count)
{
    if (!bytes || count < 2) {
        return std::nullopt;
    }
    const uint8_t* begin = bytes + 1;
    const uint8_t* end = bytes + count;
    // The path ends at the first zero byte after the command; e.g. {5,'a',0} gives path "a" with
    // no block, while {5,'a'} has no terminator and is refused.
    const uint8_t* terminator = std::find(begin, end, uint8_t{0});
    if (terminator == end) {
        return std::nullopt;
    }
    SetMessage message;
    message.path.assign(reinterpret_cast<const char*>(begin), static_cast<size_t>(terminator - begin));
    const std::vector<unsigned char> block(terminator + 1, end);
    // An empty block is accepted and leaves settings null.
    message.hasBlock = !block.empty();
    if (message.hasBlock) {
        message.settings = CSettingsObject::ReadFromCompressedBinary<CSettingsMap>(block);
        if (!message.settings) {
            return std::nullopt;
        }
    }
    return message;
}

std::optional<ENotificationID> NotificationOf(const uint8_t* bytes, uint32_t count)
{
    if (!bytes || count < 2) {
        return std::nullopt;
    }
    const auto id = static_cast<ENotificationID>(bytes[1]);
    switch (id) {
    case eNotifyDriverQuit:    // only the driver ends itself: the bus would go for good
    case eNotifyTDPlugged:     // the opened device interface
    case eNotifyTDUnplugged:   // the device path as a value node
    case eNotifyTDInit:        // the array of opened interfaces
    case eNotifyPenEnable:     // the device
    case eNotifyPenDisable:
        return std::nullopt;
    default:
        break;
    }
    // Ids at or past eNotifyMax are refused, so a byte value beyond the enum never reaches the
    // manager.
    if (id >= eNotifyMax) {
        return std::nullopt;
    }
    return id;
}

std::vector<uint8_t> Acknowledgement(uint32_t value)
{
    // Little-endian: value 0x01020304 gives {8, 4, 3, 2, 1}, and kAckUnknown gives {8, 255, 0, 0,
    // 0}.
    return {kTagAcknowledge, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

} // namespace ByteProtocol

CEventPacketRouter* CByteProtocolInterface::GetChild(const OBJECT_KEY&)
{
    // There are no children, so packets routed to this node go no further.
    return nullptr;
}

void CByteProtocolInterface::PerformEventCommand(CEventPacket& event)
{
    event.SetStatus(ORVSTATUS_METHOD_NOT_IMPLEMENTED);
}

void CByteProtocolInterface::SendAck(uint32_t value)
{
    const std::vector<uint8_t> ack = ByteProtocol::Acknowledgement(value);
    Send(ack.data(), static_cast<uint32_t>(ack.size()));
}

void CByteProtocolInterface::PostNotification(const uint8_t* bytes, uint32_t count)
{
    const auto id = ByteProtocol::NotificationOf(bytes, count);
    if (!id) {
        SendAck(ByteProtocol::kAckNotDone);
        return;
    }
    // Posted with a null payload, then acknowledged with 1.
    CNotificationManager::GetInstance()->Notify(*id, nullptr);
    SendAck(ByteProtocol::kAckDone);
}
