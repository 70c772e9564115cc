/*
 * Checks the event packet: its list of object keys with a cursor, its data buffer (the caller's or
 * its own), typed packing with fallbacks, and the exceptions thrown when the key list is full.
 * Values travel as plain bytes, as a settings archive, or, for types that own storage, only as an
 * in-process value. Tests build packets directly, pack data, then unpack it or run MapToData_
 * under a command. They then read status codes and the diagnostics DiagCapture records. A packet
 * marked remote refuses in-process values and treats text without a terminator as no text.
 */
#include "Common/Foundation/EventPacket.h"

#include "Common/Foundation/FileVersion.h"
#include "Common/Foundation/Geometry.h"

#include "Common/Settings/SettingsInteger.h"
#include "Common/Settings/SettingsMap.h"

#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using orveltest::DiagCapture;

// A record of two plain integers, packed and compared as its bytes.
struct STestRecord {
    int32_t a;
    int32_t b;
    bool operator==(const STestRecord&) const = default;
};

// A value that owns storage: handed over in process only.
struct STestOwning {
    std::vector<int> items;
};

using Callback = std::function<uint16_t(void*)>;

// Only types that own storage or point into the process are in-process only; plain values,
// records, strings and byte vectors can travel.
static_assert(!kOrvInProcessOnly<int>);
static_assert(!kOrvInProcessOnly<STestRecord>);
static_assert(!kOrvInProcessOnly<std::string>);
static_assert(!kOrvInProcessOnly<std::vector<unsigned char>>);
static_assert(kOrvInProcessOnly<STestOwning>);
static_assert(kOrvInProcessOnly<Callback>);
static_assert(kOrvInProcessOnly<void*>);

// Keys get identifiers 10, 11, 12 and so on, so tests can tell them apart by number.
CEventPacket PacketWithKeys(int count)
{
    CEventPacket packet;
    for (int i = 0; i < count; ++i) {
        packet.AddKey(static_cast<EEventIdentifier>(10 + i));
    }
    return packet;
}

int KeyCount(const CEventPacket& packet)
{
    int n = 0;
    // A key list ends at its first empty key, so counting stops there or at the end of the array.
    while (n < kObjectKeyCount && !packet.ObjectKey(n)->IsEmpty()) {
        ++n;
    }
    return n;
}

TEST(EventPacket, FreshPacketIsValidAndEmpty)
{
    CEventPacket packet;
    EXPECT_EQ(packet.IsValid(), ORVSTATUS_SUCCESS);
    EXPECT_EQ(packet.Command(), ECommandDoNothing);
    EXPECT_EQ(packet.Status(), 0);
    EXPECT_EQ(packet.CurrentKey(), packet.ObjectKey(0));
    EXPECT_TRUE(packet.CurrentKey()->IsEmpty());
    EXPECT_EQ(packet.Buffer(), nullptr);
    EXPECT_EQ(packet.BufferSize(), 0u);
    EXPECT_EQ(packet.DataSize(), 0u);
    EXPECT_EQ(packet.Version(), 0x100);
    EXPECT_EQ(packet.Signature(), 0x5A51);
    EXPECT_FALSE(packet.IsRemote());
    // With no keys, the last key is slot 0 and there is no next key to move to.
    EXPECT_EQ(packet.LastObjectKey(), packet.ObjectKey(0));
    EXPECT_EQ(packet.NextObjectKey(), ORVSTATUS_OBJECT_NOT_FOUND);
}

TEST(EventPacket, ExceptionTextIsBuiltFromItsPieces)
{
    struct Case {
        const char* file;
        int line;
        const char* message;
        uint16_t status;
        const char* what;
    } cases[] = {
        {nullptr, 0, "AddKey full", 0x0100, "Status: 100,  \"AddKey full\""},
        {"Packet.cpp", 42, "bad", 0x0A0F, "File: Packet.cpp, Line: 42, Status: a0f,  \"bad\""},
        {"Packet.cpp", 7, "no status", 0, "File: Packet.cpp, Line: 7,  \"no status\""},
        {nullptr, 0, "plain", 0, " \"plain\""},
    };
    // File and line appear only when a file is given; a nonzero status shows in lower-case hex
    // without leading zeros, and 0 leaves it out. The quoted message always follows a space, after
    // the comma of any earlier part.
    for (const auto& c : cases) {
        COrvException e(c.file, c.line, c.message, c.status);
        EXPECT_STREQ(e.what(), c.what) << c.message;
        EXPECT_EQ(e.Status(), c.status);
        EXPECT_EQ(e.Message(), c.message);
        EXPECT_EQ(e.Line(), c.line);
    }
}

TEST(EventPacket, TenthKeyThrowsAndLeavesTheNineKeys)
{
    // kMaxUsedObjectKeys is 9, which leaves slot 9 as the empty key that ends the list.
    CEventPacket packet = PacketWithKeys(kMaxUsedObjectKeys);
    EXPECT_EQ(packet.IsValid(), ORVSTATUS_SUCCESS);
    EXPECT_EQ(KeyCount(packet), 9);
    try {
        packet.AddKey(EObjectIDDriver);
        FAIL() << "no exception";
    } catch (const COrvException& e) {
        // The status 100 in the text is ORVSTATUS_MEMORY_BAD shown in hex; no file or line is
        // attached.
        EXPECT_STREQ(e.what(), "Status: 100,  \"AddKey full\"");
        EXPECT_EQ(e.Status(), ORVSTATUS_MEMORY_BAD);
        EXPECT_EQ(e.File(), nullptr);
        EXPECT_EQ(e.Line(), 0);
    }
    // The failed add records the status on the packet and changes none of the nine keys.
    EXPECT_EQ(packet.Status(), ORVSTATUS_MEMORY_BAD);
    EXPECT_EQ(KeyCount(packet), 9);
    EXPECT_TRUE(packet.ObjectKey(9)->IsEmpty());
}

TEST(EventPacket, RemoveKeyEmptiesTheLastKeyOrThrowsWhenTenAreInUse)
{
    CEventPacket packet = PacketWithKeys(3);
    packet.AdvanceCurrentKey();
    packet.AdvanceCurrentKey();
    packet.AdvanceCurrentKey(); // on the terminator
    // With keys 10, 11 and 12, RemoveKey empties key 12, leaving 11 last.
    packet.RemoveKey();
    EXPECT_EQ(KeyCount(packet), 2);
    EXPECT_EQ(packet.LastObjectKey()->Identifier(), 11);
    EXPECT_EQ(packet.IsValid(), ORVSTATUS_SUCCESS); // cursor follows the shorter list

    {
        DiagCapture diag;
        CEventPacket empty;
        // An empty list has no last key: the call is reported by assertion and throws nothing.
        empty.RemoveKey();
        EXPECT_TRUE(diag.HasAssertion("mObjectKey[index].Identifier() != EObjectIDNothing"));
    }

    // Ten keys can only come from copying an over-long list.
    OBJECT_KEY keys[kObjectKeyCount];
    for (int i = 0; i < 10; ++i) {
        keys[i].Set(static_cast<EEventIdentifier>(20 + i), nullptr, EAddrModeByIndex);
    }
    DiagCapture diag;
    CEventPacket full;
    // The copy is reported yet still made, so the RemoveKey below meets all ten keys in use.
    full.SetObjectKeys(keys);
    EXPECT_TRUE(diag.HasAssertion("IsObjectKeyValid(pSource_I) == ORVSTATUS_SUCCESS"));
    try {
        full.RemoveKey();
        FAIL() << "no exception";
    } catch (const COrvException& e) {
        EXPECT_STREQ(e.what(), "Status: 100,  \"RemoveKey full\"");
    }
    // The packet also fails its own validity check while ten keys are set.
    EXPECT_TRUE(diag.HasAssertion("IsValid() == ORVSTATUS_SUCCESS"));
    EXPECT_EQ(full.Status(), ORVSTATUS_MEMORY_BAD);
}

TEST(EventPacket, AddKeyVariants)
{
    DiagCapture diag;
    CEventPacket packet;
    int subscriber = 0;
    // A final true turns a key into EAddrModeAllSubordinate whatever mode is passed with it.
    packet.AddKey(EObjectIDDriver, &subscriber, EAddrModeByID)
        .AddKeyInt(EObjectIDTDList, 0xDEADBEEF, EAddrModeByLocalIndex)
        .AddKey(EParameterIDSaveAllPrefs, nullptr, EAddrModeByIndex, true)
        .AddKeyString(EObjectIDTDList, std::string("TD_1"));
    EXPECT_EQ(packet.ObjectKey(0)->Reference(), &subscriber);
    EXPECT_EQ(packet.ObjectKey(0)->AddressMode(), EAddrModeByID);
    EXPECT_EQ(packet.ObjectKey(1)->ReferenceInt(), 0xDEADBEEFu);
    EXPECT_EQ(packet.ObjectKey(1)->AddressMode(), EAddrModeByLocalIndex);
    EXPECT_EQ(packet.ObjectKey(2)->AddressMode(), EAddrModeAllSubordinate);
    EXPECT_EQ(packet.ObjectKey(3)->AddressMode(), EAddrModeByString);
    EXPECT_STREQ(packet.ObjectKey(3)->ReferenceString(), "TD_1");
    // A key not addressed by string reports an empty string rather than null.
    EXPECT_STREQ(packet.ObjectKey(0)->ReferenceString(), "");
    EXPECT_TRUE(diag.Assertions().empty());

    // An empty identifier is reported, added, and overwritten by the next key.
    packet.AddKey(EObjectIDNothing);
    EXPECT_TRUE(diag.HasAssertion("nIdentifier_I"));
    packet.AddKey(EObjectIDDriver);
    EXPECT_EQ(packet.ObjectKey(4)->Identifier(), EObjectIDDriver);
    EXPECT_EQ(KeyCount(packet), 5);
}

TEST(EventPacket, StringKeysStayStringKeysWhenAddedAllSubordinate)
{
    // The flag would have turned the key into one whose text routing and
    // the wire ignore, and whose copies point at the original's text.
    auto original = std::make_unique<CEventPacket>();
    // AddKeyString ignores the true flag, so key 0 stays a string key, while AddKey follows it.
    original->AddKeyString(EObjectIDTDList, "TD_2", true).AddKey(EObjectIDFilterList, nullptr, EAddrModeByIndex, true);
    EXPECT_EQ(original->ObjectKey(0)->AddressMode(), EAddrModeByString);
    EXPECT_STREQ(original->ObjectKey(0)->ReferenceString(), "TD_2");
    EXPECT_EQ(original->ObjectKey(1)->AddressMode(), EAddrModeAllSubordinate);

    // The copy is read after the original is destroyed, so its text has to live in the copy.
    CEventPacket copy(*original);
    original.reset();
    EXPECT_EQ(copy.ObjectKey(0)->AddressMode(), EAddrModeByString);
    EXPECT_STREQ(copy.ObjectKey(0)->ReferenceString(), "TD_2");
    EXPECT_EQ(copy.IsValid(), ORVSTATUS_SUCCESS);
}

TEST(EventPacket, StringKeysOwnTheirText)
{
    char text[32] = "TD_";
    OBJECT_KEY key(EObjectIDTDList, text, EAddrModeByString);
    // The key copies the text when built, so changing the caller's array afterwards leaves it
    // reading TD_.
    std::strcpy(text, "changed");
    EXPECT_STREQ(key.ReferenceString(), "TD_");
    // Reference returns the key's own copy of the text.
    EXPECT_EQ(key.Reference(), static_cast<const void*>(key.ReferenceString()));
    EXPECT_EQ(key.IsValid(), ORVSTATUS_SUCCESS);

    // A longer name is taken whole, so the key's storage grows with the text.
    key.Set(EObjectIDTDList, "a much longer name than before", EAddrModeByString);
    EXPECT_STREQ(key.ReferenceString(), "a much longer name than before");

    OBJECT_KEY copy(key);
    OBJECT_KEY assigned;
    assigned = key;
    // Copy construction and assignment each give the new key its own text, which is why changing
    // key later leaves copy alone.
    EXPECT_NE(copy.ReferenceString(), key.ReferenceString());
    EXPECT_NE(assigned.ReferenceString(), key.ReferenceString());
    key.Set(EObjectIDTDList, "x", EAddrModeByString);
    EXPECT_STREQ(copy.ReferenceString(), "a much longer name than before");

    assigned = assigned; // self-assignment keeps the text
    EXPECT_STREQ(assigned.ReferenceString(), "a much longer name than before");

    // Another mode frees the copy.
    key.Set(EObjectIDTDList, nullptr, EAddrModeByIndex);
    EXPECT_STREQ(key.ReferenceString(), "");
    EXPECT_EQ(key.Reference(), nullptr);

    // A copied packet's string keys outlive the original.
    auto original = std::make_unique<CEventPacket>();
    original->AddKey(EObjectIDDriver).AddKeyString(EObjectIDTDList, "TD_7");
    CEventPacket packetCopy(*original);
    original.reset();
    EXPECT_STREQ(packetCopy.ObjectKey(1)->ReferenceString(), "TD_7");
}

TEST(EventPacket, KeyAndKeyListValidity)
{
    struct Case {
        int32_t identifier;
        int32_t mode;
        uint16_t expected;
    } cases[] = {
        {1, 0, ORVSTATUS_SUCCESS},
        {626, 6, ORVSTATUS_SUCCESS},
        {627, 0, ORVSTATUS_RESOURCE_BAD},
        {1, 7, ORVSTATUS_RESOURCE_BAD},
        {1, -1, ORVSTATUS_RESOURCE_BAD}, // no mode is negative
        {1, INT32_MIN, ORVSTATUS_RESOURCE_BAD},
        {1, INT32_MIN + 6, ORVSTATUS_RESOURCE_BAD},
        {-5, 0, ORVSTATUS_SUCCESS},
    };
    // Identifiers 0..626 and modes 0..6 are accepted; 627 is MAX_KEY_ID, 7 is one past the last
    // mode, and no negative mode passes, however far below zero.
    for (const auto& c : cases) {
        OBJECT_KEY key(static_cast<EEventIdentifier>(c.identifier), nullptr, static_cast<EAddressingMode>(c.mode));
        EXPECT_EQ(key.IsValid(), c.expected) << c.identifier << "/" << c.mode;
    }

    EXPECT_EQ(IsObjectKeyValid(nullptr), ORVSTATUS_MEMORY_NULL_PTR);
    OBJECT_KEY keys[kObjectKeyCount];
    // Default keys are empty, so an all-empty list is valid with no keys.
    EXPECT_EQ(IsObjectKeyValid(keys), ORVSTATUS_SUCCESS);
    keys[0].Set(EObjectIDDriver, nullptr, EAddrModeByIndex);
    keys[2].Set(static_cast<EEventIdentifier>(900), nullptr, EAddrModeByIndex); // after the end: not looked at
    EXPECT_EQ(IsObjectKeyValid(keys), ORVSTATUS_SUCCESS);
    keys[1].Set(EObjectIDDriver, nullptr, static_cast<EAddressingMode>(9));
    // One bad mode inside the list fails the whole list.
    EXPECT_EQ(IsObjectKeyValid(keys), ORVSTATUS_RESOURCE_BAD);
    for (int i = 0; i < 10; ++i) {
        keys[i].Set(EObjectIDDriver, nullptr, EAddrModeByIndex);
    }
    // Ten filled keys exceed the nine a list may use.
    EXPECT_EQ(IsObjectKeyValid(keys), ORVSTATUS_RESOURCE_BAD);

    DiagCapture diag;
    // Both null arguments are reported; CopyObjectKey also reports its ten-key source.
    ResetObjectKey(nullptr, 3);
    CopyObjectKey(nullptr, keys);
    EXPECT_TRUE(diag.HasAssertion("pObjectKey_I"));
    EXPECT_TRUE(diag.HasAssertion("pDest_O"));
    EXPECT_TRUE(diag.HasAssertion("IsObjectKeyValid(pSource_I) == ORVSTATUS_SUCCESS"));
}

TEST(EventPacket, CursorMovesWithinTheList)
{
    CEventPacket packet = PacketWithKeys(2);
    // With keys in slots 0 and 1, the cursor may rest on slot 2, the empty key that ends the list,
    // but not beyond it.
    EXPECT_EQ(packet.NextObjectKey(), ORVSTATUS_SUCCESS);
    EXPECT_EQ(packet.CurrentKeyIndex(), 1);
    EXPECT_EQ(packet.NextObjectKey(), ORVSTATUS_SUCCESS);
    EXPECT_EQ(packet.CurrentKeyIndex(), 2);
    EXPECT_EQ(packet.NextObjectKey(), ORVSTATUS_OBJECT_NOT_FOUND);
    // AdvanceCurrentKey stops at the terminator and RetreatCurrentKey stops at slot 0, without any
    // report.
    packet.AdvanceCurrentKey();
    EXPECT_EQ(packet.CurrentKeyIndex(), 2);
    EXPECT_EQ(packet.LastObjectKey(), packet.ObjectKey(1));
    packet.RetreatCurrentKey();
    packet.RetreatCurrentKey();
    packet.RetreatCurrentKey();
    EXPECT_EQ(packet.CurrentKeyIndex(), 0);
    packet.SetCurrentKey(packet.ObjectKey(2));
    packet.ResetCurrentKey();
    EXPECT_EQ(packet.CurrentKeyIndex(), 0);

    DiagCapture diag;
    // Index 11 is past MAX_KEY, so it is clamped to slot 10 with an assertion.
    EXPECT_EQ(packet.ObjectKey(11), packet.ObjectKey(10));
    EXPECT_TRUE(diag.HasAssertion("keyIndex_I <= MAX_KEY"));
    OBJECT_KEY foreign;
    packet.SetCurrentKey(&foreign);
    // Past one end of the list or the other, wherever the key lies.
    EXPECT_TRUE(diag.HasAssertion("pObjectKey_I <= &mObjectKey[MAX_KEY]") ||
                diag.HasAssertion("pObjectKey_I >= &mObjectKey[0]"));
    // A null cursor is reported and leaves the packet invalid; ResetCurrentKey afterwards puts the
    // cursor back on slot 0.
    packet.SetCurrentKey(nullptr);
    EXPECT_TRUE(diag.HasAssertion("pObjectKey_I"));
    EXPECT_TRUE(diag.HasAssertion("IsValid() == ORVSTATUS_SUCCESS"));
    packet.ResetCurrentKey();
}

TEST(EventPacket, PlaceKeeperRestoresTheCursorAfterAnException)
{
    CEventPacket packet = PacketWithKeys(3);
    packet.AdvanceCurrentKey();
    try {
        // The keeper takes the cursor at index 1; three keys plus six more make nine, so the
        // seventh AddKey is the tenth key and throws.
        StObjectKeyPlaceKeeper keeper(&packet);
        packet.AdvanceCurrentKey();
        packet.AdvanceCurrentKey();
        packet.AddKey(EObjectIDDriver).AddKey(EObjectIDDriver).AddKey(EObjectIDDriver);
        packet.AddKey(EObjectIDDriver).AddKey(EObjectIDDriver).AddKey(EObjectIDDriver);
        packet.AddKey(EObjectIDDriver); // tenth key
        FAIL() << "no exception";
    } catch (const COrvException&) {
    }
    // The keeper's destructor ran during unwinding and put the cursor back at 1, undoing the two
    // advances.
    EXPECT_EQ(packet.CurrentKeyIndex(), 1);

    DiagCapture diag;
    { StObjectKeyPlaceKeeper keeper(nullptr); }
    EXPECT_TRUE(diag.HasAssertion("pEvent_I"));
}

TEST(EventPacket, BufferOwnershipModes)
{
    unsigned char caller[16];
    std::memset(caller, 0xEE, sizeof caller);
    // A caller's buffer is used in place and is not owned by the packet.
    CEventPacket packet(sizeof caller, caller);
    EXPECT_EQ(packet.Buffer(), caller);
    EXPECT_FALSE(packet.OwnsBuffer());

    const uint32_t small = 0x01020304;
    // 4 bytes fit the 16-byte buffer, so they are written into it; the size stays 16 and byte 4
    // keeps its 0xEE fill.
    packet.PackData(4, &small);
    EXPECT_EQ(packet.Buffer(), caller);
    EXPECT_EQ(packet.BufferSize(), 16u);
    EXPECT_EQ(packet.DataSize(), 4u);
    EXPECT_FALSE(packet.OwnsBuffer());
    EXPECT_EQ(std::memcmp(caller, &small, 4), 0);
    EXPECT_EQ(caller[4], 0xEE);

    unsigned char big[32];
    for (int i = 0; i < 32; ++i) {
        big[i] = static_cast<unsigned char>(i);
    }
    packet.SetStatus(0x1234);
    // 32 bytes do not fit in 16, so the packet allocates its own 32-byte buffer; packing also
    // resets the status to 0.
    packet.PackData(sizeof big, big);
    EXPECT_NE(packet.Buffer(), caller);
    EXPECT_TRUE(packet.OwnsBuffer());
    EXPECT_EQ(packet.BufferSize(), 32u);
    EXPECT_EQ(packet.Status(), 0);
    EXPECT_EQ(std::memcmp(packet.Buffer(), big, 32), 0);

    // A smaller pack reuses the owned buffer; data from within it is kept.
    void* owned = packet.Buffer();
    // The source overlaps the destination: bytes 4..11 move to the front, so byte 0 now holds 4.
    packet.PackData(8, static_cast<unsigned char*>(owned) + 4);
    EXPECT_EQ(packet.Buffer(), owned);
    EXPECT_EQ(packet.BufferSize(), 32u);
    EXPECT_EQ(static_cast<unsigned char*>(owned)[0], 4);

    // Growing from data that lives in the current buffer.
    packet.SetDataSize(32);
    packet.PackData(32, owned);
    unsigned char grown[64] = {};
    std::memcpy(grown, packet.Buffer(), 32);
    // 64 bytes exceed the owned 32, so the buffer is replaced by a 64-byte one.
    packet.PackData(64, grown);
    EXPECT_EQ(packet.BufferSize(), 64u);

    // Packing nothing frees the owned buffer and leaves the packet with no buffer at all.
    packet.PackData(0, nullptr);
    EXPECT_EQ(packet.Buffer(), nullptr);
    EXPECT_EQ(packet.BufferSize(), 0u);
    EXPECT_FALSE(packet.OwnsBuffer());

    DiagCapture diag;
    // A size without a buffer is refused: the packet is left with no buffer and size 0.
    packet.SetNewBuffer(8, nullptr);
    EXPECT_TRUE(diag.HasAssertion("(sizeOfBuffer_I && pBuffer_I) || (!sizeOfBuffer_I && !pBuffer_I)"));
    EXPECT_EQ(packet.BufferSize(), 0u);
    packet.SetNewBuffer(sizeof caller, caller);
    // 40 is more than the 16-byte buffer holds, so the data size is clamped to 16.
    packet.SetDataSize(40);
    EXPECT_TRUE(diag.HasAssertion("size_I <= mSizeOfBuffer"));
    EXPECT_EQ(packet.DataSize(), 16u);
}

TEST(EventPacket, UnPackDataChecksTheCallersRoom)
{
    CEventPacket packet;
    const uint32_t value = 0xAABBCCDD;
    packet.PackData(4, &value);

    uint16_t tooSmall = 0x5555;
    uint32_t size = 2;
    // size is both in and out: 2 bytes of room for 4 bytes of data sets it to 4, sets
    // MEMORY_OVERRUN and copies nothing.
    packet.UnPackData(size, &tooSmall);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(packet.Status(), ORVSTATUS_MEMORY_OVERRUN);
    EXPECT_EQ(tooSmall, 0x5555);

    uint32_t out = 0;
    size = 8;
    // Room for 8 takes the 4 data bytes, reports 4 back and clears the status.
    packet.UnPackData(size, &out);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(out, value);
    EXPECT_EQ(packet.Status(), 0);

    size = 0;
    packet.SetStatus(7);
    // Size 0 with no target only asks for the data size, and the status is cleared.
    packet.UnPackData(size, nullptr);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(packet.Status(), 0);
}

TEST(EventPacket, TypedPackAndUnpack)
{
    CEventPacket packet;

    // A bool packs as one byte, and a byte of 2 reads back as true.
    packet.PackData_(true);
    ASSERT_EQ(packet.DataSize(), 1u);
    EXPECT_EQ(*static_cast<unsigned char*>(packet.Buffer()), 1);
    const unsigned char two = 2;
    packet.PackData(1, &two);
    EXPECT_TRUE(packet.UnPackData_(false));

    // Each fixed-size value packs its own size: 2 bytes for unsigned short, 8 for double, sizeof
    // for the record.
    packet.PackData_(static_cast<unsigned short>(0xBEEF));
    EXPECT_EQ(packet.DataSize(), 2u);
    EXPECT_EQ(packet.UnPackData_<unsigned short>(0), 0xBEEF);

    packet.PackData_(-123456);
    EXPECT_EQ(packet.UnPackData_(0), -123456);

    packet.PackData_(2.5);
    EXPECT_EQ(packet.DataSize(), 8u);
    EXPECT_EQ(packet.UnPackData_(0.0), 2.5);

    packet.PackData_(STestRecord{3, -4});
    EXPECT_EQ(packet.DataSize(), sizeof(STestRecord));
    EXPECT_EQ(packet.UnPackData_(STestRecord{}), (STestRecord{3, -4}));

    // Text packs with its terminator, so TD_ takes 4 bytes.
    packet.PackString("TD_");
    EXPECT_EQ(packet.DataSize(), 4u);
    EXPECT_EQ(std::memcmp(packet.Buffer(), "TD_", 4), 0);
    EXPECT_EQ(packet.UnPackString("x"), "TD_");

    const char* cString = "abc";
    packet.PackData_(cString);
    // A C string packs as text bytes, not as an in-process pointer.
    EXPECT_FALSE(packet.HasLocalValue());
    EXPECT_EQ(packet.UnPackString(""), "abc");
    packet.PackData_("literal");
    EXPECT_EQ(packet.UnPackString(""), "literal");

    // The empty string still packs its terminator, 1 byte, so it is real data and unpacks as an
    // empty string rather than the fallback.
    packet.PackString("");
    EXPECT_EQ(packet.DataSize(), 1u);
    EXPECT_EQ(packet.UnPackString("fallback"), "");

    {
        DiagCapture diag;
        // Three bytes with no terminator: locally the last byte is dropped with an assertion,
        // giving ab.
        packet.PackData(3, "abc");
        EXPECT_EQ(packet.UnPackString("x"), "ab");
        EXPECT_TRUE(diag.HasAssertion("((char*)mpBuffer)[mSizeOfData - 1] == 0"));
        // A peer's text without its terminator is no text: refused, unsaid.
        diag.Clear();
        packet.SetRemote(true);
        EXPECT_EQ(packet.UnPackString("x"), "x");
        EXPECT_EQ(diag.Assertions(), std::vector<std::string>{});
        packet.SetRemote(false);
    }

    const std::vector<unsigned char> bytes{1, 2, 3, 0, 5};
    // A byte vector keeps every byte, the embedded 0 included, and an empty vector packs no
    // buffer.
    packet.PackData_(bytes);
    EXPECT_EQ(packet.DataSize(), 5u);
    EXPECT_EQ(packet.UnPackData_(std::vector<unsigned char>{}), bytes);
    packet.PackData_(std::vector<unsigned char>{});
    EXPECT_EQ(packet.Buffer(), nullptr);
}

TEST(EventPacket, UnpackFallbacks)
{
    CEventPacket packet;
    packet.SetStatus(0x0777);
    // With no data, the fallback is returned and the status becomes PACKET_NO_DATA.
    EXPECT_EQ(packet.UnPackData_(99), 99);
    EXPECT_EQ(packet.Status(), ORVSTATUS_PACKET_NO_DATA);

    const uint16_t two = 2;
    packet.PackData(2, &two);
    packet.SetStatus(0x0777);
    // Two bytes cannot be an int32, so the fallback is returned again, but the status is left as
    // it was.
    EXPECT_EQ(packet.UnPackData_(99), 99);
    EXPECT_EQ(packet.Status(), 0x0777);

    // Variable-size types give the fallback for empty data.
    unsigned char caller[4];
    CEventPacket empty(sizeof caller, caller);
    empty.SetStatus(0x0777);
    // With a caller's buffer but no data, text and vectors give their fallbacks and the status is
    // untouched.
    EXPECT_EQ(empty.UnPackString("keep"), "keep");
    EXPECT_EQ(empty.UnPackData_(std::vector<unsigned char>{9}), std::vector<unsigned char>{9});
    EXPECT_EQ(empty.Status(), 0x0777);
}

TEST(EventPacket, MapToDataFollowsTheCommand)
{
    struct Case {
        const char* name;
        ECommand command;
        std::vector<unsigned char> data; // empty: no buffer
        int32_t expectedValue;
        uint16_t expectedStatus;
        int32_t expectedPacked; // -1: nothing packed
    } cases[] = {
        {"get packs the value", ECommandGet, {}, 5, 0, 5},
        {"get default packs the default", ECommandGetDefault, {}, 5, 0, 9},
        {"set takes the data", ECommandSet, {7, 0, 0, 0}, 7, 0, -1},
        {"set without data keeps the value", ECommandSet, {}, 5, ORVSTATUS_PACKET_NO_DATA, -1},
        {"set of the wrong size keeps the value", ECommandSet, {7, 0}, 5, ORVSTATUS_API_BAD_DATA_SIZE, -1},
        {"flush is not implemented", ECommandFlush, {}, 5, ORVSTATUS_METHOD_NOT_IMPLEMENTED, -1},
        {"nothing is not implemented", ECommandDoNothing, {}, 5, ORVSTATUS_METHOD_NOT_IMPLEMENTED, -1},
    };
    for (const auto& c : cases) {
        CEventPacket packet;
        packet.SetCommand(c.command);
        if (!c.data.empty()) {
            packet.PackData(static_cast<uint32_t>(c.data.size()), c.data.data());
        }
        int32_t value = 5;
        // The default 9 matters only under GetDefault, which packs it; Get packs the current 5
        // instead.
        packet.MapToData_(value, 9);
        EXPECT_EQ(value, c.expectedValue) << c.name;
        EXPECT_EQ(packet.Status(), c.expectedStatus) << c.name;
        // -1 as the fallback cannot be mistaken for a packed 5 or 9.
        if (c.expectedPacked >= 0) {
            EXPECT_EQ(packet.UnPackData_(-1), c.expectedPacked) << c.name;
        }
    }

    CEventPacket text;
    // MapToString follows the same Set rule for text, taking the packed string over the old value.
    text.SetCommand(ECommandSet).PackString("new");
    std::string value = "old";
    text.MapToString(value, "default");
    EXPECT_EQ(value, "new");
}

TEST(EventPacket, AssignmentCopiesTheWholeBuffer)
{
    unsigned char caller[16];
    for (int i = 0; i < 16; ++i) {
        caller[i] = static_cast<unsigned char>(0xA0 + i);
    }
    // The source uses the caller's 16-byte buffer with 2 bytes of data, has two keys, and ends
    // with its cursor on key 1.
    CEventPacket source(sizeof caller, caller);
    const uint16_t value = 0x0102;
    source.AddKey(EObjectIDDriver).AddKeyString(EObjectIDTDList, "TD_2");
    source.SetCommand(ECommandSet).SetSource(static_cast<ESourceOfRequest>(2)).SetSourceReference(77);
    source.PackData(2, &value);
    source.SetStatus(0x0606).SetRemote(true);
    source.AdvanceCurrentKey();

    CEventPacket copy;
    copy.AddKey(EParameterIDSaveAllPrefs).AddKey(EParameterIDSaveAllPrefs).AddKey(EParameterIDSaveAllPrefs);
    // Assignment replaces copy's three keys with the source's two, copies all 16 buffer bytes into
    // a buffer of its own, and resets the cursor to 0.
    copy = source;
    EXPECT_EQ(copy.BufferSize(), 16u);
    EXPECT_TRUE(copy.OwnsBuffer());
    EXPECT_NE(copy.Buffer(), caller);
    EXPECT_EQ(std::memcmp(copy.Buffer(), caller, 16), 0);
    EXPECT_EQ(copy.DataSize(), 2u);
    EXPECT_EQ(copy.Status(), 0x0606);
    EXPECT_EQ(copy.Command(), ECommandSet);
    EXPECT_EQ(copy.Source(), 2);
    EXPECT_EQ(copy.SourceReference(), 77u);
    EXPECT_TRUE(copy.IsRemote());
    EXPECT_EQ(copy.CurrentKeyIndex(), 0);
    EXPECT_EQ(KeyCount(copy), 2);
    EXPECT_STREQ(copy.ObjectKey(1)->ReferenceString(), "TD_2");
    EXPECT_EQ(copy.IsValid(), ORVSTATUS_SUCCESS);

    // Self-assignment keeps the data.
    copy = copy;
    EXPECT_EQ(copy.DataSize(), 2u);
}

TEST(EventPacket, ValidityOfCommandsAndBuffers)
{
    CEventPacket packet;
    // 11, -1 and INT32_MIN are refused as commands, while MAX_COMMAND itself is valid.
    packet.SetCommand(static_cast<ECommand>(11));
    EXPECT_EQ(packet.IsValid(), ORVSTATUS_RESOURCE_BAD);
    for (const int32_t command : {-1, INT32_MIN, 11}) {
        packet.SetCommand(static_cast<ECommand>(command));
        EXPECT_EQ(packet.IsValid(), ORVSTATUS_RESOURCE_BAD) << command;
    }
    packet.SetCommand(MAX_COMMAND);
    EXPECT_EQ(packet.IsValid(), ORVSTATUS_SUCCESS);

    unsigned char caller[4];
    DiagCapture diag;
    packet.SetNewBuffer(0, caller); // a buffer without a size
    EXPECT_TRUE(diag.HasAssertion("(sizeOfBuffer_I && pBuffer_I) || (!sizeOfBuffer_I && !pBuffer_I)"));
    EXPECT_EQ(packet.IsValid(), ORVSTATUS_RESOURCE_BAD);
}

TEST(EventPacket, PackEventSetsCommandKeysSourceAndData)
{
    OBJECT_KEY keys[kObjectKeyCount];
    keys[0].Set(EObjectIDDriver, nullptr, EAddrModeByIndex);
    keys[1].Set(EParameterIDSaveAllPrefs, nullptr, EAddrModeByIndex);
    CEventPacket packet;
    packet.SetSourceReference(5).SetStatus(3);
    const uint32_t data = 42;
    // PackEvent takes the keys up to the first empty one (two here), the 4 data bytes and the
    // source, and clears the source reference and status set before.
    packet.PackEvent(ECommandSet, keys, 4, &data, static_cast<ESourceOfRequest>(2));
    EXPECT_EQ(packet.Command(), ECommandSet);
    EXPECT_EQ(packet.Source(), 2);
    EXPECT_EQ(packet.SourceReference(), 0u);
    EXPECT_EQ(packet.Status(), 0);
    EXPECT_EQ(KeyCount(packet), 2);
    EXPECT_EQ(packet.UnPackData_(0u), 42u);
}

TEST(EventPacket, InProcessValuesNeverComeFromARemotePacket)
{
    int calls = 0;
    Callback callback = [&calls](void*) -> uint16_t {
        ++calls;
        return 0;
    };
    CEventPacket packet;
    // The callback is held as an in-process value, so no bytes are packed.
    packet.SetCommand(ECommandSubscribe).PackData_(callback);
    EXPECT_TRUE(packet.HasLocalValue());
    EXPECT_EQ(packet.DataSize(), 0u);

    // The copy constructor carries the in-process value over, so the copy's callback runs the same
    // lambda.
    CEventPacket copy(packet);
    Callback received = copy.UnPackData_(Callback{});
    ASSERT_TRUE(received);
    received(nullptr);
    EXPECT_EQ(calls, 1);

    // Asking for another type finds nothing; the status stays.
    copy.SetStatus(0);
    EXPECT_TRUE(copy.UnPackData_(STestOwning{{1}}).items == std::vector<int>{1});
    EXPECT_EQ(copy.Status(), 0);

    // Once marked remote, the packet yields an empty callback.
    copy.SetRemote(true);
    EXPECT_FALSE(copy.UnPackData_(Callback{}));

    // A byte pack replaces the in-process value.
    packet.PackData_(3);
    EXPECT_FALSE(packet.HasLocalValue());
    CEventPacket empty;
    // An empty packet gives the owning fallback and sets PACKET_NO_DATA.
    EXPECT_TRUE(empty.UnPackData_(STestOwning{{4, 5}}).items.size() == 2);
    EXPECT_EQ(empty.Status(), ORVSTATUS_PACKET_NO_DATA);

    STestOwning owning{{7, 8, 9}};
    packet.PackData_(owning);
    // Packing copies the value, so clearing the original afterwards still leaves 7, 8, 9 in the
    // packet.
    owning.items.clear();
    EXPECT_EQ(packet.UnPackData_(STestOwning{}).items, (std::vector<int>{7, 8, 9}));
}

TEST(EventPacket, MapToDataRefusesInProcessValuesToARemotePacket)
{
    const STestOwning member{{1, 2}};
    // Each command is tried on a local packet, which succeeds, and on a remote one, which must
    // refuse it.
    for (ECommand command : {ECommandGet, ECommandSet, ECommandGetDefault}) {
        SCOPED_TRACE(static_cast<int>(command));
        CEventPacket local;
        local.SetCommand(command).PackData_(STestOwning{{7}});
        STestOwning value = member;
        local.MapToData_(value, STestOwning{{9}});
        EXPECT_EQ(local.Status(), ORVSTATUS_SUCCESS);

        CEventPacket remote;
        remote.SetCommand(command).SetRemote(true);
        value = member;
        remote.MapToData_(value, STestOwning{{9}});
        // The remote packet is refused with ACCESS_DENIED, the member keeps {1, 2}, and no value
        // is packed for the peer.
        EXPECT_EQ(remote.Status(), ORVSTATUS_RESOURCE_ACCESS_DENIED);
        EXPECT_EQ(value.items, member.items);
        EXPECT_FALSE(remote.HasLocalValue());
    }

    // Plain values answer a remote packet as usual.
    CEventPacket remote;
    remote.SetCommand(ECommandGet).SetRemote(true);
    int32_t plain = 5;
    // Get on an int packs the current 5 even for a remote packet.
    remote.MapToData_(plain, 9);
    EXPECT_EQ(remote.Status(), ORVSTATUS_SUCCESS);
    EXPECT_EQ(remote.UnPackData_(0), 5);
}

// Records of plain bytes travel as their image; records that own storage
// are handed over inside the process only.
static_assert(OrvPacketForm<SPoint>() == EPacketForm::Bytes);
static_assert(OrvPacketForm<SRegion>() == EPacketForm::Bytes);
static_assert(OrvPacketForm<SMappingQuad>() == EPacketForm::Bytes);
static_assert(OrvPacketForm<SDeviceOrientation>() == EPacketForm::Bytes);
static_assert(OrvPacketForm<FileVersion>() == EPacketForm::Bytes);
static_assert(kOrvInProcessOnly<SDisplayInfo>);
static_assert(kOrvInProcessOnly<SMultiCal>);
// A settings map pointer takes the Settings form and travels as its archive.
static_assert(OrvPacketForm<std::shared_ptr<CSettingsMap>>() == EPacketForm::Settings);

TEST(EventPacket, RecordsTravelAsTheirBytes)
{
    CEventPacket packet;
    const SMappingQuad quad(SPoint(1, 2), SPoint(300, 400));
    packet.PackData_(quad);
    // Four points of two int32 values each make 32 bytes.
    ASSERT_EQ(packet.DataSize(), 32u);
    int32_t words[8];
    std::memcpy(words, packet.Buffer(), sizeof words);
    const int32_t expected[8] = {1, 2, 300, 2, 1, 400, 300, 400}; // UL, UR, LL, LR; x then y
    EXPECT_EQ(std::memcmp(words, expected, sizeof words), 0);

    SMappingQuad member;
    packet.SetCommand(ECommandSet);
    // Set reads the 32 bytes back into a quad equal to the one packed.
    packet.MapToData_(member, SMappingQuad());
    EXPECT_EQ(member, quad);

    packet.PackData_(FileVersion(4, 2, 6, FileVersion::EFinalVersion, 12));
    // FileVersion packs as five single bytes, one for each constructor argument in order.
    ASSERT_EQ(packet.DataSize(), 5u);
    const unsigned char version[5] = {4, 2, 6, 5, 12};
    EXPECT_EQ(std::memcmp(packet.Buffer(), version, 5), 0);
    EXPECT_EQ(packet.UnPackData_(FileVersion()), FileVersion(4, 2, 6, FileVersion::EFinalVersion, 12));

    packet.PackData_(SDeviceOrientation{1, -2, 3});
    // Three 4-byte fields make 12 bytes.
    EXPECT_EQ(packet.DataSize(), 12u);
}

TEST(EventPacket, SettingsObjectsTravelAsTheirArchive)
{
    auto map = CSettingsMap::New();
    map->SetKeyAndInteger("Speed", 7);
    map->SetKeyAndString("Name", "TD_1");

    CEventPacket packet;
    packet.PackData_(map);
    // The archive runs longer than the 6-byte header checked next.
    ASSERT_GT(packet.DataSize(), 6u);
    const unsigned char magic[] = {0x02, 0x04, 0x4F, 0x72, 0x76, 0x6D}; // INTEGER "Orvm"
    EXPECT_EQ(std::memcmp(packet.Buffer(), magic, sizeof magic), 0);
    EXPECT_EQ(packet.Status(), 0);

    // Unpacking decodes a new map, equal to but not the same object as the one packed.
    const auto asMap = packet.UnPackData_(std::shared_ptr<CSettingsMap>());
    ASSERT_TRUE(asMap);
    EXPECT_NE(asMap, map);
    EXPECT_TRUE(asMap->IsEqualTo(map));
    // Asking for the base settings type also decodes the map.
    const auto asObject = packet.UnPackData_(std::shared_ptr<CSettingsObject>());
    EXPECT_TRUE(asObject && asObject->IsEqualTo(map));

    // A node of another class gives an empty pointer, not the fallback.
    const auto fallback = CSettingsInteger::New(1);
    EXPECT_EQ(packet.UnPackData_(std::shared_ptr<CSettingsInteger>(fallback)), nullptr);

    // Nothing decodable gives the fallback.
    packet.PackData(3, "bad");
    EXPECT_EQ(packet.UnPackData_(std::shared_ptr<CSettingsInteger>(fallback)), fallback);

    // An empty pointer packs no data.
    packet.PackData_(std::shared_ptr<CSettingsMap>());
    EXPECT_EQ(packet.Buffer(), nullptr);

    // Set of a member map through MapToData_.
    std::shared_ptr<CSettingsMap> member = CSettingsMap::New();
    CEventPacket set;
    set.SetCommand(ECommandSet).PackData_(map);
    // Set decodes the archive into member, replacing the empty map it held.
    set.MapToData_(member, std::shared_ptr<CSettingsMap>());
    ASSERT_TRUE(member);
    EXPECT_EQ(member->IntegerForKeyWithDefault("Speed", int64_t{0}), 7);
    set.PackData(3, "bad");
    // Undecodable data under Set gives API_BAD_DATA_SIZE and leaves the member's Speed at 7.
    set.MapToData_(member, std::shared_ptr<CSettingsMap>());
    EXPECT_EQ(set.Status(), ORVSTATUS_API_BAD_DATA_SIZE);
    EXPECT_EQ(member->IntegerForKeyWithDefault("Speed", int64_t{0}), 7);
}

} // namespace
