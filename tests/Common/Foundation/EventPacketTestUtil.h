#pragma once

#include "Common/Foundation/EventPacket.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace orveltest {

// Everything observable about a packet, as one comparable text: keys with
// their texts, cursor, status, command, source, buffer and data bytes. With
// contentOnly, only the bytes of the data count, not the buffer around them.
inline std::string DescribePacket(const CEventPacket& packet, bool contentOnly = false)
{
    std::string out;
    char line[96];
    std::snprintf(line, sizeof line, "status=%04x command=%d source=%d ref=%u cursor=%d remote=%d v=%x sig=%x\n",
                  packet.Status(), static_cast<int>(packet.Command()), static_cast<int>(packet.Source()),
                  packet.SourceReference(), packet.CurrentKeyIndex(), packet.IsRemote() ? 1 : 0, packet.Version(),
                  packet.Signature());
    out += line;
    for (int i = 0; i < kObjectKeyCount; ++i) {
        const OBJECT_KEY* key = packet.ObjectKey(i);
        std::snprintf(line, sizeof line, "key%d id=%d mode=%d ref=%u text=", i, static_cast<int>(key->Identifier()),
                      static_cast<int>(key->AddressMode()),
                      key->AddressMode() == EAddrModeByString ? 0u : key->ReferenceInt());
        out += line;
        out += key->ReferenceString();
        out += "\n";
    }
    if (contentOnly) {
        std::snprintf(line, sizeof line, "data=%u local=%d bytes=", packet.DataSize(), packet.HasLocalValue() ? 1 : 0);
    } else {
        std::snprintf(line, sizeof line, "buffer=%u data=%u owned=%d local=%d bytes=", packet.BufferSize(),
                      packet.DataSize(), packet.OwnsBuffer() ? 1 : 0, packet.HasLocalValue() ? 1 : 0);
    }
    out += line;
    const auto* bytes = static_cast<const unsigned char*>(packet.Buffer());
    const uint32_t shown = contentOnly ? packet.DataSize() : packet.BufferSize();
    for (uint32_t i = 0; bytes && i < shown; ++i) {
        std::snprintf(line, sizeof line, "%02x", bytes[i]);
        out += line;
    }
    return out;
}

// Reads bytes as a received block into a packet that already holds a
// request. A refused block must leave the packet and the bytes as they were;
// an accepted one must be marked remote and survive being written and read
// again unchanged. Returns the broken promise, or "" when all were kept.
inline std::string DeserializeBrokenPromise(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> block(data, data + size); // exactly the received bytes, writable
    CEventPacket packet;
    packet.SetCommand(ECommandSet).AddKey(EObjectIDDriver).AddKeyString(EObjectIDTDList, "TD_1");
    packet.PackString("keep");
    packet.SetStatus(0x0123);
    const std::string before = DescribePacket(packet);

    const uint16_t status = packet.DeserializeFromBuffer(block.empty() ? nullptr : block.data(), block.size());
    if (status != ORVSTATUS_SUCCESS) {
        if (status != ORVSTATUS_FAILURE) {
            return "refused with another status";
        }
        if (DescribePacket(packet) != before) {
            return "refused block changed the packet:\n" + DescribePacket(packet);
        }
        if (size != 0 && std::vector<uint8_t>(data, data + size) != block) {
            return "refused block was changed";
        }
        return "";
    }
    if (!packet.IsRemote()) {
        return "accepted packet is not remote";
    }
    std::vector<uint8_t> again(packet.GetSerializedSize());
    if (!packet.SerializeToBuffer(again.data(), static_cast<uint32_t>(again.size()))) {
        return "accepted packet cannot be written again";
    }
    CEventPacket second;
    if (second.DeserializeFromBuffer(again.data(), again.size()) != ORVSTATUS_SUCCESS) {
        return "written again, it is refused";
    }
    // A reused packet keeps its buffer (ClearEvent does), so only the data counts.
    if (DescribePacket(second, true) != DescribePacket(packet, true)) {
        return "round trip differs:\n" + DescribePacket(packet, true) + "\n---\n" + DescribePacket(second, true);
    }
    return "";
}

} // namespace orveltest
