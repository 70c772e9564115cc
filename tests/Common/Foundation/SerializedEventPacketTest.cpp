/*
 * Tests the byte layout that CEventPacket writes and reads. Golden blocks built byte by byte pin
 * down the 148-byte header, the ten-byte key records, the sixteen-byte fixup entries and the items
 * after them, and both writing and reading are checked against them. Serialize sizes a buffer with
 * GetSerializedSize and then fills it, the way any sender must. DeserializeFromBuffer is exercised
 * on good blocks, on blocks of the other byte order, on broken blocks and on random mutations.
 * DiagCapture collects assertions, so the tests can tell a local caller's mistake, which asserts,
 * from a peer's bad bytes, which are refused or flagged quietly.
 */
#include "Common/Foundation/SerializedEventPacket.h"

#include "Common/Foundation/EventPacket.h"
#include "tests/Common/Foundation/EventPacketTestUtil.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using orveltest::DescribePacket;
using orveltest::DiagCapture;

// Writes the bytes one by one from offset. at() throws on an offset past the block, so a wrong
// layout constant fails the test instead of writing outside the vector.
void Put(Bytes& block, size_t offset, std::initializer_list<uint8_t> bytes)
{
    for (uint8_t b : bytes) {
        block.at(offset++) = b;
    }
}

// Set [EObjectIDDriver, EParameterIDSaveAllPrefs], no data.
Bytes GoldenSaveAllPrefs()
{
    // The header alone, with no fixup table. Every field not set stays zero, including the status
    // at 0x0C and the unused key records from 0x26 up to 0x80.
    Bytes g(148, 0);
    Put(g, 0x00, {0x4C, 0x4B, 0x51, 0x52}); // magic, "LKQR"
    Put(g, 0x04, {0x01, 0x00, 0x00, 0x00}); // version
    Put(g, 0x08, {0x94, 0x00, 0x00, 0x00}); // total size 148
    Put(g, 0x0E, {0x02, 0x00, 0x00, 0x00}); // ECommandSet
    // Each key record is ten bytes: a four-byte mode, a two-byte id and a four-byte reference. Key
    // 1 therefore starts at 0x12 + 10 = 0x1C.
    Put(g, 0x12, {0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}); // key 0: mode 0, id 1
    Put(g, 0x1C, {0x00, 0x00, 0x00, 0x00, 0x66, 0x00, 0x00, 0x00, 0x00, 0x00}); // key 1: mode 0, id 102
    return g;
}

CEventPacket SaveAllPrefsPacket()
{
    // The packet that GoldenSaveAllPrefs encodes. Keys added with plain AddKey appear in the block
    // as mode 0 with reference 0.
    CEventPacket packet;
    packet.SetCommand(ECommandSet).AddKey(EObjectIDDriver).AddKey(EParameterIDSaveAllPrefs);
    return packet;
}

// Get [EObjectIDDriver, "TD_" in string mode under EObjectIDTDList], 4 data bytes.
Bytes GoldenStringKeyWithData()
{
    // 148-byte header, then two fixup entries at 0x94 and 0xA4, then the key text at 0xB4 (180)
    // and the data at 0xB8 (184). That makes 188 bytes, with no padding between items.
    Bytes g(188, 0);
    Put(g, 0x00, {0x4C, 0x4B, 0x51, 0x52});
    Put(g, 0x04, {0x01, 0x00, 0x00, 0x00});
    Put(g, 0x08, {0xBC, 0x00, 0x00, 0x00}); // total size 188
    Put(g, 0x0C, {0x06, 0x06});             // status 0x0606
    Put(g, 0x0E, {0x01, 0x00, 0x00, 0x00}); // ECommandGet
    Put(g, 0x12, {0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x2A, 0x00, 0x00, 0x00}); // key 0: mode 1, id 1, ref 42
    Put(g, 0x1C, {0x06, 0x00, 0x00, 0x00, 0x3C, 0x01, 0x00, 0x00, 0x00, 0x00}); // key 1: mode 6, id 316, ref 0
    // Must equal the length in the data's fixup entry; a mismatch is one of the refused cases
    // below.
    Put(g, 0x80, {0x04, 0x00, 0x00, 0x00}); // data size
    Put(g, 0x84, {0x02, 0x00, 0x00, 0x00}); // source
    Put(g, 0x88, {0x78, 0x56, 0x34, 0x12}); // source reference
    Put(g, 0x8C, {0x02, 0x00, 0x00, 0x00}); // fixup count
    // The text item's length: the three characters of "TD_" and its NUL.
    Put(g, 0x90, {0x04, 0x00, 0x00, 0x00}); // string size
    // A fixup entry is four 32-bit fields: type, key index, item length, and item offset from the
    // block start. This entry is the text of key 1.
    Put(g, 0x94, {0x00, 0, 0, 0, 0x01, 0, 0, 0, 0x04, 0, 0, 0, 0xB4, 0, 0, 0}); // {0, 1, 4, 180}
    // The event buffer entry, key index 0, pointing at the four data bytes at 184.
    Put(g, 0xA4, {0x01, 0, 0, 0, 0x00, 0, 0, 0, 0x04, 0, 0, 0, 0xB8, 0, 0, 0}); // {1, 0, 4, 184}
    Put(g, 0xB4, {'T', 'D', '_', 0});
    Put(g, 0xB8, {0xDE, 0xAD, 0xBE, 0xEF});
    return g;
}

// The same block as written by a host of the other byte order.
Bytes GoldenStringKeyWithDataSwapped()
{
    // Every multi-byte field is reversed. The status 0x0606, the text and the data bytes are left
    // exactly as in the host block.
    Bytes g(188, 0);
    Put(g, 0x00, {0x52, 0x51, 0x4B, 0x4C});
    Put(g, 0x04, {0x00, 0x00, 0x00, 0x01});
    Put(g, 0x08, {0x00, 0x00, 0x00, 0xBC});
    Put(g, 0x0C, {0x06, 0x06});
    Put(g, 0x0E, {0x00, 0x00, 0x00, 0x01});
    // Within a key record, the mode, id and reference are each reversed on their own.
    Put(g, 0x12, {0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x2A});
    Put(g, 0x1C, {0x00, 0x00, 0x00, 0x06, 0x01, 0x3C, 0x00, 0x00, 0x00, 0x00});
    Put(g, 0x80, {0x00, 0x00, 0x00, 0x04});
    Put(g, 0x84, {0x00, 0x00, 0x00, 0x02});
    Put(g, 0x88, {0x12, 0x34, 0x56, 0x78});
    Put(g, 0x8C, {0x00, 0x00, 0x00, 0x02});
    Put(g, 0x90, {0x00, 0x00, 0x00, 0x04});
    Put(g, 0x94, {0, 0, 0, 0x00, 0, 0, 0, 0x01, 0, 0, 0, 0x04, 0, 0, 0, 0xB4});
    Put(g, 0xA4, {0, 0, 0, 0x01, 0, 0, 0, 0x00, 0, 0, 0, 0x04, 0, 0, 0, 0xB8});
    Put(g, 0xB4, {'T', 'D', '_', 0});
    Put(g, 0xB8, {0xDE, 0xAD, 0xBE, 0xEF});
    return g;
}

CEventPacket StringKeyWithDataPacket()
{
    // Every header field gets a nonzero value, so a field the writer or reader drops or misplaces
    // shows up in the golden comparison.
    CEventPacket packet;
    const uint8_t data[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    packet.SetCommand(ECommandGet)
        .AddKeyInt(EObjectIDDriver, 42, EAddrModeByID)
        .AddKeyString(EObjectIDTDList, "TD_");
    packet.PackData(sizeof data, data);
    packet.SetStatus(ORVSTATUS_OBJECT_NOT_FOUND)
        .SetSource(static_cast<ESourceOfRequest>(2))
        .SetSourceReference(0x12345678);
    return packet;
}

Bytes Serialize(const CEventPacket& packet)
{
    // The buffer is exactly the announced size. A refusal fails the calling test without stopping
    // it, and the block is returned either way.
    Bytes block(packet.GetSerializedSize());
    EXPECT_TRUE(packet.SerializeToBuffer(block.data(), static_cast<uint32_t>(block.size())));
    return block;
}

TEST(SerializedEventPacket, GoldenSetWithoutData)
{
    const CEventPacket packet = SaveAllPrefsPacket();
    EXPECT_EQ(packet.GetSerializedSize(), 148u);
    EXPECT_EQ(Serialize(packet), GoldenSaveAllPrefs());

    Bytes block = GoldenSaveAllPrefs();
    CEventPacket received;
    ASSERT_EQ(received.DeserializeFromBuffer(block.data(), block.size()), ORVSTATUS_SUCCESS);
    EXPECT_EQ(received.Command(), ECommandSet);
    EXPECT_EQ(received.ObjectKey(0)->Identifier(), EObjectIDDriver);
    EXPECT_EQ(received.ObjectKey(1)->Identifier(), EParameterIDSaveAllPrefs);
    // Key slots past the last one sent read as empty.
    EXPECT_TRUE(received.ObjectKey(2)->IsEmpty());
    // With no data entry, the received packet has no buffer.
    EXPECT_EQ(received.Buffer(), nullptr);
}

TEST(SerializedEventPacket, GoldenStringKeyWithData)
{
    const CEventPacket packet = StringKeyWithDataPacket();
    EXPECT_EQ(packet.GetSerializedSize(), 188u);
    EXPECT_EQ(Serialize(packet), GoldenStringKeyWithData());

    Bytes block = GoldenStringKeyWithData();
    // GetFixup searches a raw block's table by type and key index, without building a packet.
    const auto text = GetFixup(eFixupKeyString, 1, block.data(), block.size());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->mOffset, 180u);
    EXPECT_EQ(text->mLength, 4u);
    const auto data = GetFixup(eFixupEventBuffer, 0, block.data(), block.size());
    ASSERT_TRUE(data);
    EXPECT_EQ(data->mOffset, 184u);
    // The block has no special-type entry, so this lookup finds nothing.
    EXPECT_FALSE(GetFixup(eFixupSpecial, 0, block.data(), block.size()));
}

TEST(SerializedEventPacket, RoundTripKeepsEverythingButInMemoryFields)
{
    const CEventPacket sent = StringKeyWithDataPacket();
    Bytes block = Serialize(sent);
    CEventPacket received;
    ASSERT_EQ(received.DeserializeFromBuffer(block.data(), block.size()), ORVSTATUS_SUCCESS);
    // A packet read from a block is marked remote and owns its data buffer.
    EXPECT_TRUE(received.IsRemote());
    EXPECT_TRUE(received.OwnsBuffer());
    CEventPacket expected(sent);
    // Setting remote on a copy of the sender is the only change needed for the descriptions to
    // match, so every other described field survives the trip.
    expected.SetRemote(true);
    EXPECT_EQ(DescribePacket(received), DescribePacket(expected));
    EXPECT_EQ(received.IsValid(), ORVSTATUS_SUCCESS);
}

// A block that reads but breaks the packet rules is the sender's fault: the
// reader learns it from IsValid, and the packet goes back as it came, with
// no assertion on the way.
TEST(SerializedEventPacket, APacketOutsideTheRulesIsReadAndAnsweredWithoutAssertions)
{
    struct Case {
        const char* what;
        size_t at;
        uint8_t byte;
    };
    // The command at 0x0E, the first key's addressing mode at 0x12.
    for (const Case& c : {Case{"command 11", 0x0E, 11}, Case{"key mode 7", 0x12, 7}, Case{"key mode 200", 0x12, 200}}) {
        SCOPED_TRACE(c.what);
        Bytes block = GoldenSaveAllPrefs();
        // Overwrites the byte that holds the field's value in the golden block.
        block[c.at] = c.byte;
        DiagCapture diag;
        CEventPacket received;
        ASSERT_EQ(received.DeserializeFromBuffer(block.data(), block.size()), ORVSTATUS_SUCCESS);
        EXPECT_EQ(received.IsValid(), ORVSTATUS_RESOURCE_BAD);
        received.SetStatus(ORVSTATUS_RESOURCE_BAD);
        Bytes answer(received.GetSerializedSize());
        ASSERT_TRUE(received.SerializeToBuffer(answer.data(), static_cast<uint32_t>(answer.size())));
        // The answer carries the odd byte exactly as received: the reader keeps it and the writer
        // does not reject it.
        EXPECT_EQ(answer[c.at], c.byte);
        CEventPacket back;
        ASSERT_EQ(back.DeserializeFromBuffer(answer.data(), answer.size()), ORVSTATUS_SUCCESS);
        EXPECT_EQ(back.Status(), ORVSTATUS_RESOURCE_BAD);
        EXPECT_EQ(diag.Assertions(), std::vector<std::string>{});
    }
}

TEST(SerializedEventPacket, ReceivingAgainReusesKeyTextAndDropsOldKeys)
{
    // first has three keys and a five-character name. second has two keys and a shorter name.
    // third puts an integer key where the string key was.
    CEventPacket first;
    first.SetCommand(ECommandGet).AddKey(EObjectIDDriver).AddKeyString(EObjectIDTDList, "TD_12").AddKey(
        EParameterIDSaveAllPrefs);
    CEventPacket second;
    second.SetCommand(ECommandSet).AddKey(EObjectIDDriver).AddKeyString(EObjectIDTDList, "TD_3");
    CEventPacket third;
    third.SetCommand(ECommandGet).AddKey(EObjectIDDriver).AddKeyInt(EObjectIDTDMgr, 7);

    CEventPacket received;
    Bytes block = Serialize(first);
    ASSERT_EQ(received.DeserializeFromBuffer(block.data(), block.size()), ORVSTATUS_SUCCESS);
    // The key's own copy of the text, kept to see whether the next read reuses it.
    const char* text = received.ObjectKey(1)->ReferenceString();

    // A shorter name fits the copy the key already holds.
    block = Serialize(second);
    ASSERT_EQ(received.DeserializeFromBuffer(block.data(), block.size()), ORVSTATUS_SUCCESS);
    EXPECT_EQ(received.ObjectKey(1)->ReferenceString(), text);
    CEventPacket expected(second);
    expected.SetRemote(true);
    // first's third key is gone, so received now describes exactly like second, with two keys.
    EXPECT_EQ(DescribePacket(received, true), DescribePacket(expected, true));

    // A key of another mode in its place gives its text up.
    block = Serialize(third);
    ASSERT_EQ(received.DeserializeFromBuffer(block.data(), block.size()), ORVSTATUS_SUCCESS);
    expected = third;
    expected.SetRemote(true);
    EXPECT_EQ(DescribePacket(received, true), DescribePacket(expected, true));
    EXPECT_EQ(received.IsValid(), ORVSTATUS_SUCCESS);
}

// A received packet sent on goes out with the text its keys hold now: a
// shorter name in a reused copy, or a name cut at a NUL inside its item.
TEST(SerializedEventPacket, ReceivedKeyTextIsSentOnAsItNowStands)
{
    CEventPacket longer;
    longer.SetCommand(ECommandGet).AddKey(EObjectIDDriver).AddKeyString(EObjectIDTDList, "TD_12345");
    CEventPacket received;
    Bytes block = Serialize(longer);
    // received first holds "TD_12345", then reads "TD_" into that larger copy. The block it writes
    // must still match the golden, so the item length comes from the text, not from the room in
    // the copy.
    ASSERT_EQ(received.DeserializeFromBuffer(block.data(), block.size()), ORVSTATUS_SUCCESS);
    block = GoldenStringKeyWithData();
    ASSERT_EQ(received.DeserializeFromBuffer(block.data(), block.size()), ORVSTATUS_SUCCESS);
    EXPECT_EQ(Serialize(received), GoldenStringKeyWithData());

    // "T\0_" in an item of four bytes arrives as "T".
    block = GoldenStringKeyWithData();
    // 0xB5 is the second byte of the text item at 0xB4.
    block[0xB5] = 0;
    ASSERT_EQ(received.DeserializeFromBuffer(block.data(), block.size()), ORVSTATUS_SUCCESS);
    EXPECT_STREQ(received.ObjectKey(1)->ReferenceString(), "T");
    // 188 - 2: the text item shrinks from four bytes to two ("T" and its NUL), and with no padding
    // the data moves from 184 to 182.
    EXPECT_EQ(received.GetSerializedSize(), 186u);
    const Bytes sent = Serialize(received);
    const auto text = GetFixup(eFixupKeyString, 1, sent.data(), sent.size());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->mLength, 2u);
    EXPECT_EQ(sent[text->mOffset], 'T');
    EXPECT_EQ(sent[text->mOffset + 1], 0);
}

TEST(SerializedEventPacket, OtherByteOrderIsReadAndConvertedInPlace)
{
    Bytes block = GoldenStringKeyWithDataSwapped();
    // The block queries read the other byte order correctly without converting the block.
    EXPECT_TRUE(ValidSerializedBuffer(block.data(), block.size(), 1));
    EXPECT_EQ(SerializedBufferVersion(block.data(), block.size()), 1u);
    EXPECT_EQ(SerializedBufferSize(block.data(), block.size()), 188u);

    CEventPacket received;
    ASSERT_EQ(received.DeserializeFromBuffer(block.data(), block.size()), ORVSTATUS_SUCCESS);
    CEventPacket expected = StringKeyWithDataPacket();
    expected.SetRemote(true);
    // Data bytes are never reversed.
    EXPECT_EQ(DescribePacket(received), DescribePacket(expected));
    // A successful read converts the caller's buffer in place; it now equals the host-order golden
    // byte for byte.
    EXPECT_EQ(block, GoldenStringKeyWithData());

    Bytes swapped = GoldenStringKeyWithDataSwapped();
    // FlipToHost does the same conversion on its own and returns true.
    ASSERT_TRUE(FlipToHost(swapped.data(), swapped.size()));
    EXPECT_EQ(swapped, GoldenStringKeyWithData());
}

TEST(SerializedEventPacket, PointerReferencesArriveAsTheirLow32Bits)
{
    CEventPacket sent;
    // Distinct bytes in each half show which 32 bits survive; on a 64-bit host the upper half
    // 0x11223344 is lost.
    const auto pointer = reinterpret_cast<void*>(static_cast<uintptr_t>(0x1122334455667788ull));
    sent.SetCommand(ECommandUnsubscribe).AddKey(EObjectIDDriver, pointer, EAddrModeByIndex);
    Bytes block = Serialize(sent);
    CEventPacket received;
    ASSERT_EQ(received.DeserializeFromBuffer(block.data(), block.size()), ORVSTATUS_SUCCESS);
    // The reference field is four bytes, so only 0x55667788 travels, whether read as an integer or
    // as a pointer.
    EXPECT_EQ(received.ObjectKey(0)->ReferenceInt(), 0x55667788u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(received.ObjectKey(0)->Reference()), 0x55667788u);
}

TEST(SerializedEventPacket, InProcessValuesDoNotTravel)
{
    CEventPacket sent;
    sent.SetCommand(ECommandSubscribe).AddKey(EObjectIDDriver);
    // A std::function value exists only in this process. The writer leaves it out, so the block is
    // the bare 148-byte header.
    sent.PackData_(std::function<uint16_t(void*)>([](void*) -> uint16_t { return 0; }));
    Bytes block = Serialize(sent);
    EXPECT_EQ(block.size(), 148u);
    CEventPacket received;
    ASSERT_EQ(received.DeserializeFromBuffer(block.data(), block.size()), ORVSTATUS_SUCCESS);
    EXPECT_FALSE(received.HasLocalValue());
    // With no local value, unpacking one fails.
    EXPECT_FALSE(received.UnPackData_(std::function<uint16_t(void*)>{}));
}

TEST(SerializedEventPacket, TooSmallBuffersAreRefused)
{
    DiagCapture diag;
    for (const CEventPacket& packet : {SaveAllPrefsPacket(), StringKeyWithDataPacket()}) {
        const uint32_t size = packet.GetSerializedSize();
        // Exactly sized allocations, so any write past the end is caught.
        for (uint32_t shortBy : {1u, 4u, 5u, 20u, 40u, size - 147u, size}) {
            // Keeps size - shortBy from wrapping, should a packet be smaller than a listed amount.
            if (shortBy > size) {
                continue;
            }
            Bytes block(size - shortBy);
            EXPECT_FALSE(packet.SerializeToBuffer(block.data(), static_cast<uint32_t>(block.size())))
                << size << " short by " << shortBy;
        }
    }
    EXPECT_FALSE(SaveAllPrefsPacket().SerializeToBuffer(nullptr, 148));
    // Each refusal is the caller's mistake, said where the write stopped.
    EXPECT_TRUE(diag.HasAssertion("(size_t)(dataRef - bufferRef) <= size_I"));
    EXPECT_TRUE(diag.HasAssertion("\"Data to large for buffer\""));
    EXPECT_TRUE(diag.HasAssertion("\"Data too large for buffer\""));

    // Where each item stops the write.
    const CEventPacket packet = StringKeyWithDataPacket();
    // Needed sizes: header to 148, string entry to 164, data entry to 180, text to 184, data to
    // 188. Each case size stops the write inside one of these.
    struct Case {
        uint32_t size;
        const char* assertion;
    } cases[] = {
        {160, "\"Data to large for buffer\""},  // no room for the string entry
        {170, "\"Data too large for buffer\""}, // no room for the data entry
        {182, "\"Data to large for buffer\""},  // no room for the text
        {186, "\"Data to large for buffer\""},  // no room for the data
    };
    for (const auto& c : cases) {
        diag.Clear();
        Bytes block(c.size);
        EXPECT_FALSE(packet.SerializeToBuffer(block.data(), c.size));
        EXPECT_TRUE(diag.HasAssertion(c.assertion)) << c.size;
    }

    // A larger buffer works; its size is what the block records.
    Bytes roomy(300);
    ASSERT_TRUE(packet.SerializeToBuffer(roomy.data(), 300));
    // The total size field records the 300 bytes given, not the 188 the packet needs, and the
    // reader accepts the trailing zeros.
    EXPECT_EQ(SerializedBufferSize(roomy.data(), roomy.size()), 300u);
    CEventPacket received;
    EXPECT_EQ(received.DeserializeFromBuffer(roomy.data(), roomy.size()), ORVSTATUS_SUCCESS);
}

// Each case breaks one rule of the format; every one is refused whole.
struct SMalformed {
    const char* name;
    std::function<void(Bytes&)> mutate;
    size_t lengthDelta = 0; // bytes cut off the received length
};

// Stores v in host order, the order of the golden block.
void PutU32(Bytes& b, size_t offset, uint32_t v)
{
    std::memcpy(b.data() + offset, &v, 4);
}

void PutU16(Bytes& b, size_t offset, uint16_t v)
{
    std::memcpy(b.data() + offset, &v, 2);
}

const std::vector<SMalformed>& MalformedCases()
{
    // Offsets follow GoldenStringKeyWithData: entry 0 (text) at 0x94 and entry 1 (data) at 0xA4,
    // with type at +0, key index at +4, length at +8 and offset at +12.
    static const std::vector<SMalformed> cases = {
        {"wrong magic", [](Bytes& b) { b[0] = 'X'; }},
        {"version 2", [](Bytes& b) { PutU32(b, 0x04, 2); }},
        {"version 0", [](Bytes& b) { PutU32(b, 0x04, 0); }},
        {"total size beyond the message", [](Bytes& b) { PutU32(b, 0x08, 189); }},
        {"total size below the header", [](Bytes& b) { PutU32(b, 0x08, 100); }},
        {"message shorter than its total size", [](Bytes&) {}, 1},
        {"truncated header", [](Bytes&) {}, 188 - 147},
        {"only the magic", [](Bytes&) {}, 188 - 4},
        {"empty message", [](Bytes&) {}, 188},
        {"huge fixup count", [](Bytes& b) { PutU32(b, 0x8C, 0xFFFFFFFF); }},
        {"fixup count one too many", [](Bytes& b) { PutU32(b, 0x8C, 3); }},
        {"string size too large", [](Bytes& b) { PutU32(b, 0x90, 0x1000); }},
        {"string offset beyond the end", [](Bytes& b) { PutU32(b, 0x94 + 12, 188); }},
        {"string length beyond the end", [](Bytes& b) { PutU32(b, 0x94 + 8, 9); }},
        {"offset plus length wraps", [](Bytes& b) {
             // 0x20 + 0xFFFFFFF0 wraps to 0x10 in 32 bits, which is below 188 although the offset
             // alone is far past the end.
             PutU32(b, 0x94 + 8, 0x20);
             PutU32(b, 0x94 + 12, 0xFFFFFFF0);
         }},
        {"data offset beyond the end", [](Bytes& b) { PutU32(b, 0xA4 + 12, 0x7FFFFFFF); }},
        {"data length differs from the data size", [](Bytes& b) { PutU32(b, 0x80, 3); }},
        {"data length beyond the end", [](Bytes& b) {
             // Data size and entry agree on 8; only the end, 184 + 8 = 192 > 188, is wrong.
             PutU32(b, 0x80, 8);
             PutU32(b, 0xA4 + 8, 8);
         }},
        {"string key without its entry", [](Bytes& b) { PutU32(b, 0x94 + 4, 5); }},
        {"string key entry of another type", [](Bytes& b) { PutU32(b, 0x94, 2); }},
        {"unterminated string", [](Bytes& b) { b[0xB7] = 'X'; }},
        {"empty string item", [](Bytes& b) { PutU32(b, 0x94 + 8, 0); }},
        {"unknown fixup type", [](Bytes& b) { PutU32(b, 0xA4, 7); }},
        {"ten key records", [](Bytes& b) {
             // Record i's id field is at 0x12 + 10 * i + 4. Giving records 2 to 9 id 5 makes ten
             // records carry an id.
             for (int i = 2; i < 10; ++i) {
                 PutU16(b, 0x12 + 10 * i + 4, 5);
             }
         }},
        {"eleven key records", [](Bytes& b) {
             // Records 2 to 10 likewise; record 10, at 0x76, is the last before 0x80.
             for (int i = 2; i < 11; ++i) {
                 PutU16(b, 0x12 + 10 * i + 4, 5);
             }
         }},
        {"string key in a later record without an entry", [](Bytes& b) {
             // Record 2 at 0x26 gets mode 6, the string mode of key 1, and an id, but no fixup
             // entry names key index 2.
             PutU32(b, 0x12 + 20, 6);
             PutU16(b, 0x12 + 24, 5);
         }},
        {"other byte order with a huge fixup count", [](Bytes& b) {
             b = GoldenStringKeyWithDataSwapped();
             // PutU32 writes in host order, so in this block the count reads back byte-reversed;
             // either way it far exceeds the block.
             PutU32(b, 0x8C, 0x7FFFFFFF);
         }},
        {"other byte order with a bad offset", [](Bytes& b) {
             b = GoldenStringKeyWithDataSwapped();
             // The most significant byte of the big-endian data offset, which makes it 0x100000B8.
             b[0xA4 + 12] = 0x10;
         }},
        {"data item inside the header", [](Bytes& b) { PutU32(b, 0xA4 + 12, 0x10); }},
        {"string item inside the fixup table", [](Bytes& b) {
             // Those four zero bytes would read as a terminated string, so only the overlap with
             // the table makes this block bad.
             PutU32(b, 0x94 + 12, 0xA8); // entry 1's key index: four zero bytes
         }},
        {"other byte order, string item inside the fixup table", [](Bytes& b) {
             b = GoldenStringKeyWithDataSwapped();
             // The low byte of entry 0's big-endian offset, turning it into 0xA8 as in the case
             // above.
             b[0x94 + 15] = 0xA8;
         }},
        {"other byte order, version 2", [](Bytes& b) {
             b = GoldenStringKeyWithDataSwapped();
             // Byte 7 is the low byte of the big-endian version.
             b[0x07] = 2;
         }},
    };
    return cases;
}

TEST(SerializedEventPacket, MalformedBlocksAreRefusedAndChangeNothing)
{
    DiagCapture diag;
    for (const auto& c : MalformedCases()) {
        Bytes block = GoldenStringKeyWithData();
        c.mutate(block);
        const Bytes before = block;
        // Exactly the received bytes, so a read past them is caught.
        const size_t length = block.size() - c.lengthDelta;
        Bytes message(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(length));

        // Data and a nonzero status, so a reader that cleared or partly filled fields before
        // failing would change the description.
        CEventPacket packet = SaveAllPrefsPacket();
        packet.PackString("untouched");
        packet.SetStatus(0x0123);
        const std::string expected = DescribePacket(packet);

        // An empty message is passed as nullptr with length 0.
        EXPECT_EQ(packet.DeserializeFromBuffer(message.empty() ? nullptr : message.data(), length),
                  ORVSTATUS_FAILURE)
            << c.name;
        EXPECT_EQ(DescribePacket(packet), expected) << c.name;
        EXPECT_FALSE(packet.IsRemote()) << c.name;
        // Compared with the mutated block, so a swapped block must not be flipped in place when
        // the read fails.
        EXPECT_TRUE(std::equal(message.begin(), message.end(), before.begin())) << c.name << ": block changed";
    }
    // A peer's bytes are answered with the status alone.
    EXPECT_EQ(diag.Assertions(), std::vector<std::string>{});
}

TEST(SerializedEventPacket, RandomMutationsNeverBreakTheRules)
{
    DiagCapture diag;
    // A fixed seed makes every run try the same 4000 blocks, so a failing round number can be
    // reproduced.
    std::mt19937 random(20261212);
    const Bytes seeds[] = {GoldenSaveAllPrefs(), GoldenStringKeyWithData(), GoldenStringKeyWithDataSwapped()};
    for (int round = 0; round < 4000; ++round) {
        Bytes block = seeds[random() % 3];
        // One to four edits per round: a random byte, one flipped bit, or 0x00 or 0xFF.
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            const size_t at = random() % block.size();
            switch (random() % 3) {
            case 0: block[at] = static_cast<uint8_t>(random()); break;
            case 1: block[at] ^= static_cast<uint8_t>(1u << (random() % 8)); break;
            default: block[at] = (random() % 2) ? 0x00 : 0xFF; break;
            }
        }
        if (random() % 8 == 0) {
            // One round in eight is cut to a random length from 0 up to one byte short, which can
            // leave the block empty.
            block.resize(random() % block.size());
        }
        // The helper's report must be empty and nothing may assert, whatever the reader makes of
        // the block; ASSERT stops at the first bad round.
        ASSERT_EQ(orveltest::DeserializeBrokenPromise(block.data(), block.size()), "") << "round " << round;
        ASSERT_EQ(diag.Assertions(), std::vector<std::string>{}) << "round " << round;
    }
}

TEST(SerializedEventPacket, NullBufferIsRefused)
{
    CEventPacket packet;
    // Each entry point refuses a null block even with a valid length, giving failure, false or 0.
    EXPECT_EQ(packet.DeserializeFromBuffer(nullptr, 188), ORVSTATUS_FAILURE);
    EXPECT_FALSE(ValidSerializedBuffer(nullptr, 188, 1));
    EXPECT_EQ(SerializedBufferVersion(nullptr, 188), 0u);
    EXPECT_EQ(SerializedBufferSize(nullptr, 188), 0u);
    EXPECT_FALSE(GetFixup(eFixupKeyString, 0, nullptr, 188));
    EXPECT_FALSE(FlipToHost(nullptr, 188));
}

TEST(SerializedEventPacket, BlockQueries)
{
    Bytes block = GoldenStringKeyWithData();
    EXPECT_TRUE(ValidSerializedBuffer(block.data(), block.size(), 1));
    EXPECT_FALSE(ValidSerializedBuffer(block.data(), block.size(), 2));
    // Seven bytes cannot hold the header.
    EXPECT_FALSE(ValidSerializedBuffer(block.data(), 7, 1));
    EXPECT_EQ(SerializedBufferVersion(block.data(), block.size()), 1u);

    DiagCapture diag;
    // Breaks the magic.
    block[1] = 0;
    EXPECT_FALSE(ValidSerializedBuffer(block.data(), block.size(), 1));
    EXPECT_EQ(SerializedBufferSize(block.data(), block.size()), 0u);
    // A query on a block that fails the check records this assertion.
    EXPECT_TRUE(diag.HasAssertion("ValidSerializedBuffer(pBuffer_I)"));

    // A fixup table that does not fit is not searched, nor flipped.
    Bytes swapped = GoldenStringKeyWithDataSwapped();
    const Bytes before = swapped;
    // 160 bytes hold the header but not the table, which runs to 180. The block is left untouched
    // rather than flipped halfway.
    EXPECT_FALSE(FlipToHost(swapped.data(), 160));
    EXPECT_EQ(swapped, before);
    // One byte short of the header.
    EXPECT_FALSE(FlipToHost(swapped.data(), 147));
    Bytes host = GoldenStringKeyWithData();
    // 170 ends inside entry 1, which spans 164 to 180.
    EXPECT_FALSE(GetFixup(eFixupEventBuffer, 0, host.data(), 170));
}

TEST(SerializedEventPacket, SpecialBlockGoesThroughTheHandlers)
{
    CEventPacket sent;
    const uint32_t data = 0x01020304;
    sent.SetCommand(ECommandGet).AddKey(EObjectIDDriver).AddKey(EParameterIDQueue);
    sent.PackData(4, &data);

    const uint8_t extra[6] = {9, 8, 7, 6, 5, 4};
    // Claims six bytes for the special item.
    const QueueEventSizeHandler sizeHandler = [](const void*, uint32_t) -> uint32_t { return 6; };
    const QueueEventWriteHandler writeHandler = [&](const void* d, FixupEntry& entry, uint32_t offset,
                                                    uint8_t* destination) {
        // With no destination, the handler only sets the entry's type.
        if (!destination) {
            entry.mFixupType = eFixupSpecial;
            return true;
        }
        EXPECT_EQ(std::memcmp(d, &data, 4), 0); // the copy inside the block
        // mLength gives the room left for the item; refusing below six makes the whole write fail.
        if (entry.mLength < sizeof extra) {
            return false;
        }
        std::memcpy(destination, extra, sizeof extra);
        entry.mLength = sizeof extra;
        // Header 148, two entries 32, then the 4 data bytes: the special item starts at 184.
        EXPECT_EQ(offset, 148u + 32u + 4u);
        return true;
    };

    const uint32_t size = sent.GetSerializedSize(sizeHandler);
    // 148 + 32 + 4 + 6 = 190: the size handler adds both its six bytes and a second fixup entry.
    EXPECT_EQ(size, 148u + 16u * 2 + 4u + 6u);
    Bytes block(size);
    ASSERT_TRUE(sent.SerializeToBuffer(block.data(), size, writeHandler));
    const auto special = GetFixup(eFixupSpecial, 0, block.data(), block.size());
    ASSERT_TRUE(special);
    EXPECT_EQ(special->mOffset, 184u);
    EXPECT_EQ(special->mLength, 6u);
    EXPECT_EQ(std::memcmp(block.data() + 184, extra, 6), 0);

    // Room for the entry but not the block: the handler sees only what is left.
    Bytes tight(size - 1);
    // 189 bytes leave five for the item, so the handler above refuses.
    EXPECT_FALSE(sent.SerializeToBuffer(tight.data(), size - 1, writeHandler));

    std::vector<uint8_t> copied;
    CEventPacket received;
    ASSERT_EQ(received.DeserializeFromBuffer(
                  block.data(), block.size(),
                  [&](void* packetData, const FixupEntry& entry, const uint8_t* item) {
                      EXPECT_EQ(std::memcmp(packetData, &data, 4), 0);
                      copied.assign(item, item + entry.mLength);
                      return true;
                  }),
              ORVSTATUS_SUCCESS);
    EXPECT_EQ(copied, Bytes(extra, extra + 6));

    // Without handlers the special block is left out (writing) or ignored
    // (reading). A packet of the program's own without them is its fault; a
    // peer's queue request is answered without its queue, and says nothing.
    DiagCapture diag;
    // Without the size handler, only one entry and the data count: 148 + 16 + 4 = 168. The missing
    // handler asserts, since this packet is local.
    EXPECT_EQ(sent.GetSerializedSize(), 148u + 16u + 4u);
    EXPECT_TRUE(diag.HasAssertion("queueEventSizeHandler_I"));
    Bytes plain(148 + 16 + 4);
    EXPECT_TRUE(sent.SerializeToBuffer(plain.data(), static_cast<uint32_t>(plain.size())));
    EXPECT_TRUE(diag.HasAssertion("queueEventHandler_I"));
    diag.Clear();
    EXPECT_EQ(received.DeserializeFromBuffer(block.data(), block.size()), ORVSTATUS_SUCCESS);
    // Read without a handler, the special item is skipped, and the remote packet sizes and writes
    // as 168 bytes.
    EXPECT_EQ(received.GetSerializedSize(), 148u + 16u + 4u);
    EXPECT_TRUE(received.SerializeToBuffer(plain.data(), static_cast<uint32_t>(plain.size())));
    EXPECT_EQ(diag.Assertions(), std::vector<std::string>{});
}

TEST(SerializedEventPacket, Flippers)
{
    // CFlipper reverses the stored bytes of each value it is given, floats included.
    const CFlipper flipper;
    const CNotFlipper notFlipper;
    // Through a CFlipper reference, a CNotFlipper still leaves values unchanged, so the behaviour
    // is chosen at run time, not by the static type.
    const CFlipper& viaBase = notFlipper;
    EXPECT_EQ(flipper.Flip<unsigned short>(0x1234), 0x3412);
    EXPECT_EQ(flipper.Flip(0x11223344u), 0x44332211u);
    EXPECT_EQ(flipper.Flip(0x1122334455667788ull), 0x8877665544332211ull);
    // 0x01000000 reversed is 0x00000001.
    EXPECT_EQ(flipper.Flip(int32_t{0x01000000}), 1);
    EXPECT_EQ(flipper.Flip(flipper.Flip(1.5f)), 1.5f);
    EXPECT_EQ(flipper.Flip(flipper.Flip(-2.25)), -2.25);
    uint32_t floatBits;
    const float flipped = flipper.Flip(1.0f);
    std::memcpy(&floatBits, &flipped, 4);
    // 1.0f is stored as 0x3F800000, and its reversed bytes read back as 0x0000803F. The bytes are
    // reversed, not the value converted.
    EXPECT_EQ(floatBits, 0x0000803Fu);
    EXPECT_EQ(viaBase.Flip(0x11223344u), 0x11223344u);
    EXPECT_EQ(viaBase.Flip(2.5), 2.5);
}

} // namespace
