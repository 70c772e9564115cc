#pragma once

#include "Common/Foundation/EventPacket.h"

#include <cstdio>
#include <string>

namespace orveltest {

// Everything observable about a packet, as one comparable text: keys with
// their texts, cursor, status, command, source, buffer and data bytes.
inline std::string DescribePacket(const CEventPacket& packet)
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
    std::snprintf(line, sizeof line, "buffer=%u data=%u owned=%d local=%d bytes=", packet.BufferSize(),
                  packet.DataSize(), packet.OwnsBuffer() ? 1 : 0, packet.HasLocalValue() ? 1 : 0);
    out += line;
    const auto* bytes = static_cast<const unsigned char*>(packet.Buffer());
    for (uint32_t i = 0; bytes && i < packet.BufferSize(); ++i) {
        std::snprintf(line, sizeof line, "%02x", bytes[i]);
        out += line;
    }
    return out;
}

} // namespace orveltest
