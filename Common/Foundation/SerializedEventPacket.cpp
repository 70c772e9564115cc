/*
 * Converts an event packet to and from a flat block. The block holds a header with fixed fields
 * and key records, a fixup table of entries (type, key index, length, offset), then the key
 * strings, the packet's data, and an optional queue section written by a handler.
 * SerializeToBuffer fills the header, appends entries as it goes, and patches their offsets once
 * strings and data are placed; GetSerializedSize gives the bytes that layout takes.
 * DeserializeFromBuffer checks the whole block through ParseBlock before changing the packet, then
 * turns a block in the other byte order to host order in place with FlipToHost and sets the packet
 * from it.
 */
#include "Common/Foundation/SerializedEventPacket.h"

#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvAssert.h"

#include <algorithm>
#include <bit>
#include <new>

namespace {

// Reverses the two bytes, e.g. 0x1234 becomes 0x3412. The shifts work on int after promotion, and
// the cast drops the bits shifted past 16.
uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }

// Reads fields of a block in its own byte order; every read is bounds-checked
// by the caller through Fits().
class BlockReader {
public:
    // swap is true when the block was written in the other byte order; every read then reverses
    // the bytes it loads.
    BlockReader(const uint8_t* block, size_t length, bool swap) : mBlock(block), mLength(length), mSwap(swap) {}

    // Tests that [offset, offset + size) lies inside the block without adding the two values.
    // Offset 90 with size 20 in a 100-byte block fails because 20 > 100 − 90.
    bool Fits(uint64_t offset, uint64_t size) const { return offset <= mLength && size <= mLength - offset; }

    uint16_t U16(size_t offset) const
    {
        uint16_t v;
        // memcpy rather than a cast through a pointer: fields sit at any byte offset, so no
        // alignment can be assumed.
        std::memcpy(&v, mBlock + offset, sizeof v);
        return mSwap ? Swap16(v) : v;
    }
    uint32_t U32(size_t offset) const
    {
        uint32_t v;
        std::memcpy(&v, mBlock + offset, sizeof v);
        return mSwap ? Swap32(v) : v;
    }
    FixupEntry Entry(uint32_t index) const
    {
        // Entries follow the header back to back. Their four fields are read in the order PutEntry
        // writes them: type, key index, length, offset.
        const size_t at = kSerializedHeaderSize + size_t{index} * kFixupEntrySize;
        return FixupEntry{U32(at), U32(at + 4), U32(at + 8), U32(at + 12)};
    }

private:
    const uint8_t* mBlock;
    size_t mLength;
    bool mSwap;
};

// These write in host order; a reader learns that order from the magic.
void Put16(uint8_t* block, size_t offset, uint16_t v) { std::memcpy(block + offset, &v, sizeof v); }
void Put32(uint8_t* block, size_t offset, uint32_t v) { std::memcpy(block + offset, &v, sizeof v); }

void PutEntry(uint8_t* block, size_t offset, const FixupEntry& entry)
{
    // The offset field sits 12 bytes into an entry, the place SerializeToBuffer patches once a
    // string or the data has been placed.
    Put32(block, offset, entry.mFixupType);
    Put32(block, offset + 4, entry.mKeyIndex);
    Put32(block, offset + 8, entry.mLength);
    Put32(block, offset + 12, entry.mOffset);
}

void Flip16At(uint8_t* block, size_t offset)
{
    // Reverses a field in place; FlipToHost uses it for each header, key-record and entry field.
    uint16_t v;
    std::memcpy(&v, block + offset, sizeof v);
    Put16(block, offset, Swap16(v));
}

void Flip32At(uint8_t* block, size_t offset)
{
    uint32_t v;
    std::memcpy(&v, block + offset, sizeof v);
    Put32(block, offset, Swap32(v));
}

// Byte order of a block from its magic; false when it has neither.
bool BlockOrder(const void* buffer, size_t length, bool& swap)
{
    // The block must at least hold the magic and the version that follows it. A null or shorter
    // buffer gives false and leaves swap unchanged.
    if (!buffer || length < kSerializedOffsetVersion + 4) {
        return false;
    }
    uint32_t magic;
    std::memcpy(&magic, buffer, sizeof magic);
    if (magic == kSerializedPacketMagic) {
        swap = false;
        return true;
    }
    // A magic that reads reversed means the block was written in the other byte order.
    if (magic == Swap32(kSerializedPacketMagic)) {
        swap = true;
        return true;
    }
    return false;
}

// The index of the first entry of that type and key index; count when there
// is none. An index rather than an optional entry: handing that back through
// memory costs the decoder a stalled load per lookup.
uint32_t FindFixupIndex(const BlockReader& reader, uint32_t count, uint32_t type, uint32_t keyIndex)
{
    for (uint32_t i = 0; i < count; ++i) {
        const FixupEntry entry = reader.Entry(i);
        if (entry.mFixupType == type && entry.mKeyIndex == keyIndex) {
            return i;
        }
    }
    return count;
}

std::optional<FixupEntry> FindFixup(const BlockReader& reader, uint32_t count, uint32_t type, uint32_t keyIndex)
{
    // Returns an entry copy only when the index lies inside the table, as FindFixupIndex's count
    // result marks no match.
    const uint32_t index = FindFixupIndex(reader, count, type, keyIndex);
    if (index == count) {
        return std::nullopt;
    }
    return reader.Entry(index);
}

bool IsQueueRequest(const CEventPacket& packet)
{
    // Only a Get packet carrying a buffer whose last key is the queue parameter gets the extra
    // section written and sized by the queue handlers.
    return packet.Buffer() && packet.Command() == ECommandGet &&
           packet.LastObjectKey()->Identifier() == EParameterIDQueue;
}

bool IsStringKey(const OBJECT_KEY& key)
{
    return key.AddressMode() == EAddrModeByString;
}

// Everything DeserializeFromBuffer needs, taken from a block that passed
// every check, so that the packet changes only once the block is known good.
struct SParsedBlock {
    bool swap = false;
    uint16_t status = 0;
    int32_t command = 0;
    uint32_t dataSize = 0;
    uint32_t source = 0;
    uint32_t sourceReference = 0;
    int keyCount = 0;
    struct {
        int32_t mode;
        uint16_t identifier;
        uint32_t reference;
        uint32_t textOffset;
    } keys[kMaxUsedObjectKeys]; // only the first keyCount are read
    // Tell whether data and special hold a copied entry; their offsets were read in the block's
    // own order and so stay right after FlipToHost.
    bool hasData = false;
    bool hasSpecial = false;
    FixupEntry data;
    FixupEntry special;
};

bool ParseBlock(const uint8_t* block, size_t length, SParsedBlock& parsed)
{
    // Both a header-size floor and a known magic are needed before any header field is read.
    if (length < kSerializedHeaderSize || !BlockOrder(block, length, parsed.swap)) {
        return false;
    }
    const BlockReader header(block, length, parsed.swap);
    // Only the exact current version is accepted; any other is refused.
    if (header.U32(kSerializedOffsetVersion) != kSerializedPacketVersion) {
        return false;
    }
    // Nothing of the block may lie beyond its own total size, nor beyond the
    // bytes that actually arrived.
    const uint32_t total = header.U32(kSerializedOffsetTotalSize);
    if (total < kSerializedHeaderSize || total > length) {
        return false;
    }
    // From here reads are bounded by total, not by length, so nothing past the block's own size is
    // ever used.
    const BlockReader reader(block, total, parsed.swap);
    const uint32_t fixupCount = reader.U32(kSerializedOffsetFixupCount);
    // Dividing instead of multiplying keeps the test free of overflow. Once it passes, fixupCount
    // * kFixupEntrySize cannot exceed total, so afterFixups and the subtraction below stay in
    // range.
    if (fixupCount > (total - kSerializedHeaderSize) / kFixupEntrySize) {
        return false;
    }
    const uint32_t afterFixups = kSerializedHeaderSize + fixupCount * kFixupEntrySize;
    // The declared string size may not exceed the room left after the table.
    if (reader.U32(kSerializedOffsetStringSize) > total - afterFixups) {
        return false;
    }
    // Items follow the fixup table. One inside the header or the table would
    // be changed by the byte-order conversion after it was checked. The same
    // pass notes the first entry of each kind that the packet takes.
    constexpr uint32_t kNone = UINT32_MAX;
    uint32_t textEntry[kMaxUsedObjectKeys];
    for (uint32_t& at : textEntry) {
        at = kNone;
    }
    uint32_t dataEntry = kNone;
    uint32_t specialEntry = kNone;
    for (uint32_t i = 0; i < fixupCount; ++i) {
        const FixupEntry entry = reader.Entry(i);
        // An unknown type, an item reaching back into the header or table, or an item running past
        // total fails the whole block.
        if (entry.mFixupType > eFixupSpecial || entry.mOffset < afterFixups ||
            !reader.Fits(entry.mOffset, entry.mLength)) {
            return false;
        }
        if (entry.mFixupType == eFixupKeyString) {
            // A key index of kMaxUsedObjectKeys or more, or a second text for the same key, is
            // skipped rather than refused; the first text entry for a key wins.
            if (entry.mKeyIndex < static_cast<uint32_t>(kMaxUsedObjectKeys) && textEntry[entry.mKeyIndex] == kNone) {
                textEntry[entry.mKeyIndex] = i;
            }
        } else if (entry.mKeyIndex == 0) {
            // Only key index 0 counts for data and special. A buffer entry fills dataEntry; any
            // other type fills specialEntry, again first one wins.
            uint32_t& first = entry.mFixupType == eFixupEventBuffer ? dataEntry : specialEntry;
            if (first == kNone) {
                first = i;
            }
        }
    }

    // The header fields are read only after the table passed, and still nothing of the packet has
    // changed.
    parsed.status = reader.U16(kSerializedOffsetStatus);
    parsed.command = static_cast<int32_t>(reader.U32(kSerializedOffsetCommand));
    parsed.dataSize = reader.U32(kSerializedOffsetDataSize);
    parsed.source = reader.U32(kSerializedOffsetSource);
    parsed.sourceReference = reader.U32(kSerializedOffsetSourceReference);

    for (uint32_t i = 0; i < kSerializedKeyRecordCount; ++i) {
        const size_t record = kSerializedOffsetKeys + i * kSerializedKeyRecordSize;
        const uint16_t identifier = reader.U16(record + kSerializedKeyOffsetIdentifier);
        // The key list ends at the first zero identifier; with none, all kSerializedKeyRecordCount
        // records are read.
        if (identifier == 0) {
            break;
        }
        // A packet holds at most nine keys; a tenth would overflow its list.
        if (i >= static_cast<uint32_t>(kMaxUsedObjectKeys)) {
            return false;
        }
        auto& key = parsed.keys[i];
        key.mode = static_cast<int32_t>(reader.U32(record + kSerializedKeyOffsetMode));
        key.identifier = identifier;
        key.reference = reader.U32(record + kSerializedKeyOffsetReference);
        key.textOffset = 0;
        if (key.mode == EAddrModeByString) {
            const uint32_t at = textEntry[i];
            if (at == kNone) {
                return false;
            }
            const FixupEntry text = reader.Entry(at);
            // The text must end with a zero byte inside its own entry, so reading it as a C string
            // stays within the block. An entry holding "abc\0" passes; one holding "abcd" fails.
            if (text.mLength == 0 || block[text.mOffset + text.mLength - 1] != 0) {
                return false;
            }
            key.textOffset = text.mOffset;
        }
        parsed.keyCount = static_cast<int>(i) + 1;
    }

    parsed.hasData = dataEntry != kNone;
    if (parsed.hasData) {
        parsed.data = reader.Entry(dataEntry);
        // The data entry must agree with the header's data size, the size PackData is later given.
        if (parsed.data.mLength != parsed.dataSize) {
            return false;
        }
    }
    parsed.hasSpecial = specialEntry != kNone;
    if (parsed.hasSpecial) {
        // The special entry's bounds were checked in the first pass; its length is not compared
        // with anything else.
        parsed.special = reader.Entry(specialEntry);
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Flippers

unsigned short CFlipper::FlipPrivate(unsigned short value) const
{
    return Swap16(value);
}

unsigned int CFlipper::FlipPrivate(unsigned int value) const
{
    return Swap32(value);
}

unsigned long long CFlipper::FlipPrivate(unsigned long long value) const
{
    return __builtin_bswap64(value);
}

float CFlipper::FlipPrivate(float value) const
{
    // Reverses the bytes of the bit pattern, not the value, with no numeric conversion: 1.0f,
    // pattern 0x3F800000, becomes the pattern 0x0000803F.
    return std::bit_cast<float>(Swap32(std::bit_cast<uint32_t>(value)));
}

double CFlipper::FlipPrivate(double value) const
{
    // The same bit-pattern reversal over all eight bytes of a double.
    return std::bit_cast<double>(__builtin_bswap64(std::bit_cast<uint64_t>(value)));
}

// ---------------------------------------------------------------------------
// Block queries

bool ValidSerializedBuffer(const void* buffer, size_t length, uint32_t version)
{
    // Checks only the magic and the version in the block's own order, not its sizes or its fixup
    // table.
    bool swap = false;
    if (!BlockOrder(buffer, length, swap)) {
        return false;
    }
    const BlockReader reader(static_cast<const uint8_t*>(buffer), length, swap);
    return reader.U32(kSerializedOffsetVersion) == version;
}

uint32_t SerializedBufferVersion(const void* buffer, size_t length)
{
    bool swap = false;
    if (!BlockOrder(buffer, length, swap)) {
        // The assertion fires only for a non-null buffer that is not a block; a null buffer gives
        // 0 without it.
        ORV_ASSERT_TEXT(!buffer, "ValidSerializedBuffer(pBuffer_I)");
        return 0;
    }
    return BlockReader(static_cast<const uint8_t*>(buffer), length, swap).U32(kSerializedOffsetVersion);
}

uint32_t SerializedBufferSize(const void* buffer, size_t length)
{
    bool swap = false;
    // The buffer must also reach the total-size field, which lies beyond the version.
    if (!BlockOrder(buffer, length, swap) || length < kSerializedOffsetTotalSize + 4) {
        ORV_ASSERT_TEXT(!buffer, "ValidSerializedBuffer(pBuffer_I)");
        return 0;
    }
    return BlockReader(static_cast<const uint8_t*>(buffer), length, swap).U32(kSerializedOffsetTotalSize);
}

std::optional<FixupEntry> GetFixup(EFixupEntryIDs type, uint32_t keyIndex, const void* block, size_t length)
{
    if (!block || length < kSerializedHeaderSize) {
        return std::nullopt;
    }
    // Reads in host order, so a block from a peer in the other order must first go through
    // FlipToHost, as DeserializeFromBuffer does.
    const BlockReader reader(static_cast<const uint8_t*>(block), length, false);
    const uint32_t count = reader.U32(kSerializedOffsetFixupCount);
    // The same table bound as ParseBlock, measured against the bytes given, keeps every entry read
    // inside them.
    if (count > (length - kSerializedHeaderSize) / kFixupEntrySize) {
        return std::nullopt;
    }
    return FindFixup(reader, count, type, keyIndex);
}

bool FlipToHost(void* block, size_t length)
{
    if (!block || length < kSerializedHeaderSize) {
        return false;
    }
    auto* bytes = static_cast<uint8_t*>(block);
    // The count is read reversed, because the block is taken to be in the other order. A
    // host-order block passed here would be turned out of host order.
    const uint32_t count = BlockReader(bytes, length, true).U32(kSerializedOffsetFixupCount);
    // The bound is checked before any byte is flipped, so false leaves the block as it was.
    if (count > (length - kSerializedHeaderSize) / kFixupEntrySize) {
        return false;
    }
    for (uint32_t offset : {kSerializedOffsetMagic, kSerializedOffsetVersion, kSerializedOffsetTotalSize,
                            kSerializedOffsetCommand, kSerializedOffsetDataSize, kSerializedOffsetSource,
                            kSerializedOffsetSourceReference, kSerializedOffsetFixupCount,
                            kSerializedOffsetStringSize}) {
        // The magic is flipped with the rest, so afterwards BlockOrder sees a host-order block.
        Flip32At(bytes, offset);
    }
    Flip16At(bytes, kSerializedOffsetStatus);
    // Every key record is flipped, used or not. String text and data bytes are left as they are.
    for (uint32_t i = 0; i < kSerializedKeyRecordCount; ++i) {
        const size_t record = kSerializedOffsetKeys + i * kSerializedKeyRecordSize;
        Flip32At(bytes, record + kSerializedKeyOffsetMode);
        Flip16At(bytes, record + kSerializedKeyOffsetIdentifier);
        Flip32At(bytes, record + kSerializedKeyOffsetReference);
    }
    // Entries are flipped field by field, using the count read before the header's copy of it was
    // flipped.
    for (uint32_t i = 0; i < count; ++i) {
        const size_t entry = kSerializedHeaderSize + size_t{i} * kFixupEntrySize;
        for (size_t field = 0; field < kFixupEntrySize; field += 4) {
            Flip32At(bytes, entry + field);
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Packet operations

uint32_t CEventPacket::GetSerializedSize(const QueueEventSizeHandler& sizeHandler) const
{
    uint32_t stringKeys = 0;
    uint32_t stringBytes = 0;
    // Stops at the first empty key, as SerializeToBuffer does. Each string key costs one entry
    // plus its text and terminating zero: keys "ab" and "xyz" give 2 entries and 3 + 4 = 7 bytes.
    for (int i = 0; i < kObjectKeyCount && !mObjectKey[i].IsEmpty(); ++i) {
        if (IsStringKey(mObjectKey[i])) {
            ++stringKeys;
            stringBytes += static_cast<uint32_t>(mObjectKey[i].ReferenceStringLength() + 1);
        }
    }
    if (!mpBuffer) {
        // With no buffer there is no data entry and no data.
        return kSerializedHeaderSize + kFixupEntrySize * stringKeys + stringBytes;
    }
    if (IsQueueRequest(*this)) {
        // A peer's queue request is answered without its queue where the
        // program keeps none.
        ORV_ASSERT_TEXT(sizeHandler || mRemote, "queueEventSizeHandler_I");
        if (sizeHandler) {
            // The handler's section adds a second entry and its own size. With one string key
            // "ab", 10 data bytes and a handler answering 50, the size is header + 3 entries + 3 +
            // 10 + 50.
            return kSerializedHeaderSize + kFixupEntrySize * (stringKeys + 2) + stringBytes + mSizeOfData +
                   sizeHandler(mpBuffer, mSizeOfData);
        }
    }
    // A remote queue request without a handler is sized this way, matching SerializeToBuffer,
    // which then writes no special entry.
    return kSerializedHeaderSize + kFixupEntrySize * (stringKeys + 1) + stringBytes + mSizeOfData;
}

bool CEventPacket::SerializeToBuffer(void* buffer, uint32_t sizeOfBuffer,
                                     const QueueEventWriteHandler& writeHandler) const
{
    if (!buffer) {
        return false;
    }
    CheckValid();
    const size_t size = sizeOfBuffer;
    // Even the header must fit before anything is written.
    if (size < kSerializedHeaderSize) {
        ORV_ASSERT_TEXT(false, "(size_t)(dataRef - bufferRef) <= size_I");
        return false;
    }
    auto* block = static_cast<uint8_t*>(buffer);
    // Copied from zeros rather than set: compilers turn a memset of this
    // size into a slow string instruction.
    static constexpr uint8_t kZeroHeader[kSerializedHeaderSize] = {};
    std::memcpy(block, kZeroHeader, kSerializedHeaderSize);
    Put32(block, kSerializedOffsetMagic, kSerializedPacketMagic);
    Put32(block, kSerializedOffsetVersion, kSerializedPacketVersion);
    // The recorded total is the whole buffer, not the bytes used, so a receiver accepts the block
    // only if all sizeOfBuffer bytes reach it; ParseBlock refuses a total larger than what
    // arrived.
    Put32(block, kSerializedOffsetTotalSize, sizeOfBuffer);
    Put16(block, kSerializedOffsetStatus, mStatus);
    Put32(block, kSerializedOffsetCommand, static_cast<uint32_t>(mCommand));
    Put32(block, kSerializedOffsetDataSize, mSizeOfData);
    Put32(block, kSerializedOffsetSource, static_cast<uint32_t>(mSource));
    Put32(block, kSerializedOffsetSourceReference, mSourceReference);

    size_t pos = kSerializedHeaderSize;
    uint32_t fixupCount = 0;
    auto appendEntry = [&](const FixupEntry& entry) {
        PutEntry(block, pos, entry);
        pos += kFixupEntrySize;
        // Each append also rewrites the header's fixup count, so the count always matches the
        // entries written so far.
        Put32(block, kSerializedOffsetFixupCount, ++fixupCount);
    };
    // size - pos would wrap if pos ever passed size. Each write is tested with fits before pos
    // moves, and checkFit confirms pos between phases.
    auto fits = [&](size_t bytes) { return bytes <= size - pos; };
    auto checkFit = [&]() {
        ORV_ASSERT_TEXT(pos <= size, "(size_t)(dataRef - bufferRef) <= size_I");
        return pos <= size;
    };

    // Key records, and one entry per string key.
    size_t stringEntries[kObjectKeyCount];
    // stringEntries[i] is the position of key i's entry, or 0 when it has none. No entry can sit
    // at 0, because the table starts after the header; dataEntry and specialEntry use 0 the same
    // way.
    uint32_t textLengths[kObjectKeyCount];
    int keyCount = 0;
    for (int i = 0; i < kObjectKeyCount && !mObjectKey[i].IsEmpty(); ++i) {
        keyCount = i + 1;
        stringEntries[i] = 0;
        const OBJECT_KEY& key = mObjectKey[i];
        const size_t record = kSerializedOffsetKeys + static_cast<size_t>(i) * kSerializedKeyRecordSize;
        Put32(block, record + kSerializedKeyOffsetMode, static_cast<uint32_t>(key.AddressMode()));
        Put16(block, record + kSerializedKeyOffsetIdentifier, static_cast<uint16_t>(key.Identifier()));
        Put32(block, record + kSerializedKeyOffsetReference, key.ReferenceInt());
        if (IsStringKey(key)) {
            if (!fits(kFixupEntrySize)) {
                ORV_ASSERT_MSG("Data to large for buffer");
                return false;
            }
            // The text travels through its entry, never as a pointer.
            Put32(block, record + kSerializedKeyOffsetReference, 0);
            stringEntries[i] = pos;
            textLengths[i] = static_cast<uint32_t>(key.ReferenceStringLength() + 1);
            // The entry's offset starts at 0 and is patched once the text has been copied after
            // the table.
            appendEntry(FixupEntry{eFixupKeyString, static_cast<uint32_t>(i), textLengths[i], 0});
        }
    }
    if (!checkFit()) {
        return false;
    }

    size_t dataEntry = 0;
    size_t specialEntry = 0;
    if (mpBuffer) {
        if (!fits(kFixupEntrySize)) {
            ORV_ASSERT_MSG("Data too large for buffer");
            return false;
        }
        dataEntry = pos;
        appendEntry(FixupEntry{eFixupEventBuffer, 0, mSizeOfData, 0});
        if (IsQueueRequest(*this)) {
            ORV_ASSERT_TEXT(writeHandler || mRemote, "queueEventHandler_I");
            if (writeHandler) {
                if (!fits(kFixupEntrySize)) {
                    ORV_ASSERT_MSG("Data to large for buffer");
                    return false;
                }
                FixupEntry special;
                // This first call gets no room and no destination; it only fills the entry while
                // the table is being laid out. The second call, after the data, writes the
                // section.
                writeHandler(mpBuffer, special, 0, nullptr);
                ORV_ASSERT_TEXT(special.mFixupType == eFixupSpecial,
                                "((FixupEntry*)dataRef)->mFixupType == eFixupSpecial");
                specialEntry = pos;
                appendEntry(special);
            }
        }
    }
    if (!checkFit()) {
        return false;
    }

    uint32_t stringSize = 0;
    // Texts go right after the table, in key order. Each entry gets its text's block offset, and
    // the header's string size grows with every text.
    for (int i = 0; i < std::min(keyCount, MAX_KEY); ++i) {
        if (!stringEntries[i]) {
            continue;
        }
        const char* text = mObjectKey[i].ReferenceString();
        const uint32_t textLength = textLengths[i];
        if (!fits(textLength)) {
            ORV_ASSERT_MSG("Data to large for buffer");
            return false;
        }
        std::memcpy(block + pos, text, textLength);
        Put32(block, stringEntries[i] + 12, static_cast<uint32_t>(pos));
        pos += textLength;
        stringSize += textLength;
        Put32(block, kSerializedOffsetStringSize, stringSize);
    }
    if (!checkFit()) {
        return false;
    }

    // Where the packet's data starts; the write handler later gets this as its source.
    size_t dataOffset = pos;
    if (dataEntry) {
        if (!fits(mSizeOfData)) {
            ORV_ASSERT_MSG("Data to large for buffer");
            return false;
        }
        if (mSizeOfData) {
            std::memcpy(block + pos, mpBuffer, mSizeOfData);
        }
        Put32(block, dataEntry + 12, static_cast<uint32_t>(pos));
        pos += mSizeOfData;
    } else {
        // With no buffer the header claims no data, in step with having no data entry.
        Put32(block, kSerializedOffsetDataSize, 0);
    }
    if (!checkFit()) {
        return false;
    }

    if (specialEntry) {
        // The handler gets only the room that is left, never the whole buffer.
        FixupEntry special{eFixupSpecial, 0, static_cast<uint32_t>(size - pos), static_cast<uint32_t>(pos)};
        if (!writeHandler(block + dataOffset, special, static_cast<uint32_t>(pos), block + pos)) {
            return false;
        }
        // A handler claiming more bytes than it was offered fails the call.
        if (special.mLength > size - pos) {
            ORV_ASSERT_TEXT(false, "(size_t)(dataRef - bufferRef) <= size_I");
            return false;
        }
        // The offset is set to where the section was written, whatever the handler left in it.
        special.mOffset = static_cast<uint32_t>(pos);
        PutEntry(block, specialEntry, special);
        pos += special.mLength;
    }
    return checkFit();
}

uint16_t CEventPacket::DeserializeFromBuffer(void* buffer, size_t length, const QueueEventCopyHandler& copyHandler)
{
    if (!buffer) {
        return ORVSTATUS_FAILURE;
    }
    auto* block = static_cast<uint8_t*>(buffer);
    SParsedBlock parsed;
    // A peer's bytes: a block that is not one is refused with the status,
    // and what is read is judged by IsValid, never asserted.
    if (!ParseBlock(block, length, parsed)) {
        return ORVSTATUS_FAILURE;
    }
    try {
        // Callers expect the block in host order afterwards.
        if (parsed.swap && !FlipToHost(block, length)) {
            return ORVSTATUS_FAILURE;
        }
        // Marks a packet from a peer. GetSerializedSize and SerializeToBuffer then accept a queue
        // request without handlers and leave out its queue section.
        mRemote = true;
        // What ClearEvent and one AddKey per key would leave, with each key
        // set in place: a string key keeps its text copy where it fits.
        ClearFields();
        mCommand = static_cast<ECommand>(parsed.command);
        mSource = static_cast<ESourceOfRequest>(parsed.source);
        mSourceReference = parsed.sourceReference;
        // Keys past keyCount are reset, so no key from an earlier use of the packet survives.
        for (int i = parsed.keyCount; i < kObjectKeyCount; ++i) {
            mObjectKey[i].ResetObjectKey();
        }
        for (int i = 0; i < parsed.keyCount; ++i) {
            const auto& key = parsed.keys[i];
            const auto identifier = static_cast<EEventIdentifier>(key.identifier);
            if (key.mode == EAddrModeByString) {
                // The pointer goes into the block itself; ParseBlock made sure the text ends with
                // a zero byte inside it.
                mObjectKey[i].Set(identifier, block + key.textOffset, EAddrModeByString);
            } else {
                // A numeric reference travels as 32 bits and is widened back into the key's
                // pointer-sized slot.
                mObjectKey[i].Set(identifier, reinterpret_cast<const void*>(static_cast<uintptr_t>(key.reference)),
                                  static_cast<EAddressingMode>(key.mode));
            }
        }
        if (parsed.hasData) {
            // PackData gets a pointer into the block and a size that ParseBlock matched against
            // the data entry.
            PackData(parsed.dataSize, block + parsed.data.mOffset);
        }
        // A reader without a queue ignores the peer's queue block.
        if (parsed.hasSpecial) {
            if (copyHandler) {
                copyHandler(mpBuffer, parsed.special, block + parsed.special.mOffset);
            }
        }
        // The status is set only after every key, the data and the queue section are in.
        mStatus = parsed.status;
        return ORVSTATUS_SUCCESS;
    } catch (...) {
        return ORVSTATUS_FAILURE;
    }
}
