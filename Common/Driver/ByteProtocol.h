#pragma once

#include "Common/Foundation/NotificationIDs.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
