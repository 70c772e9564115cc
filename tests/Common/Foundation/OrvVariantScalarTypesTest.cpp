/*
 * Checks how the scalar node types read settings entries, write their plain and verbose settings
 * forms, report Modified, pack values into event packets and answer text commands. Tests build
 * nodes through the ValueNodeTest fixture and its helpers. ReadInto applies a PutEntry to a
 * settings map and reports the value read and the count of listener calls. Plain and Verbose
 * render a node's settings form as a trace string. OneKeyPacket builds a single-key packet that
 * PerformEventCommand answers through its status and data. DiagCapture gathers the assertions a
 * command raises, so a test can require exactly those.
 */
#include "tests/Common/Foundation/TreeTestSupport.h"
#include "tests/Common/Foundation/ValueNodeTestSupport.h"
#include "tests/Support/DiagCapture.h"

#include "Common/Foundation/SensorTable.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/OrvVariantScalarTypes.h"
#include "Common/Settings/SettingsMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace orveltest;

namespace {

// Adds nothing to ValueNodeTest; it only groups these tests under one suite name.
class OrvVariantScalarTypesTest : public ValueNodeTest {};

// ---- Reading rules: node type x entry kind ------------------------------------------

struct EntryCase {
    // Label shown through SCOPED_TRACE, so a failing expectation names its row.
    const char* kind;
    // Writes the entry under key "V"; the absent row writes "W" instead, so the node finds
    // nothing.
    PutEntry put;
    bool present;  // the node stores (and notifies) at all
    // From flag through sensor, each field is the value expected in a node of that type after the
    // read; a node that does not take the entry keeps its starting value.
    bool flag;
    int16_t shortValue;
    uint16_t ushortValue;
    int32_t intValue;
    uint32_t uintValue;
    // An unsigned char holds at most 255, so "300" leaves it at 7 while short and int take 300.
    uint8_t ucharValue;
    double doubleValue;
    std::string text;
    // Compared as a 32-bit unsigned number, so "-1" gives 7 here just as it does for the other
    // unsigned types.
    uint32_t sensor;
};

// Each row is read into nine nodes, one per scalar type, so a row shows how one entry kind reads
// across all types.
TEST_F(OrvVariantScalarTypesTest, ReadingRulesByNodeTypeAndEntryKind)
{
    // Every node starts at false, 7, 1.0 or "cur".
    const EntryCase cases[] = {
        {"string 300", [](CSettingsMap& m) { m.SetKeyAndString("V", "300"); }, true,
         true, 300, 300, 300, 300, 7, 300.0, "300", 300},
        // A number the type cannot hold gives the node's default (7), not
        // the number cut to the type's width.
        {"string -1", [](CSettingsMap& m) { m.SetKeyAndString("V", "-1"); }, true,
         true, -1, 7, -1, 7, 7, -1.0, "-1", 7},
        {"string 0", [](CSettingsMap& m) { m.SetKeyAndString("V", "0"); }, true,
         false, 0, 0, 0, 0, 0, 0.0, "0", 0},
        // Numbers are read strictly: text that is not exactly a number of
        // the node's kind gives the default, never the number it starts with.
        {"string abc", [](CSettingsMap& m) { m.SetKeyAndString("V", "abc"); }, true,
         false, 7, 7, 7, 7, 7, 1.0, "abc", 7},
        {"string 1.5 between blanks", [](CSettingsMap& m) { m.SetKeyAndString("V", " 1.5 "); }, true,
         true, 7, 7, 7, 7, 7, 1.0, " 1.5 ", 7},
        {"string 1.5", [](CSettingsMap& m) { m.SetKeyAndString("V", "1.5"); }, true,
         true, 7, 7, 7, 7, 7, 1.5, "1.5", 7},
        {"string 0x10", [](CSettingsMap& m) { m.SetKeyAndString("V", "0x10"); }, true,
         false, 7, 7, 7, 7, 7, 1.0, "0x10", 7},
        {"string 2.5abc", [](CSettingsMap& m) { m.SetKeyAndString("V", "2.5abc"); }, true,
         true, 7, 7, 7, 7, 7, 1.0, "2.5abc", 7},
        {"string 1e400", [](CSettingsMap& m) { m.SetKeyAndString("V", "1e400"); }, true,
         true, 7, 7, 7, 7, 7, 1.0, "1e400", 7},
        // A whole number, digits alone or with a fraction, is taken where a
        // double holds it exactly, as an integer entry is.
        {"string past 64 bits", [](CSettingsMap& m) { m.SetKeyAndString("V", "18446744073709551619"); }, true,
         false, 7, 7, 7, 7, 7, 1.0, "18446744073709551619", 7},
        {"string past 53 bits", [](CSettingsMap& m) { m.SetKeyAndString("V", "9007199254740993"); }, true,
         true, 7, 7, 7, 7, 7, 1.0, "9007199254740993", 7},
        {"string 2^53 with a fraction", [](CSettingsMap& m) { m.SetKeyAndString("V", "9007199254740993.0"); }, true,
         true, 7, 7, 7, 7, 7, 1.0, "9007199254740993.0", 7},
        // A double holds an integer exactly; an integer setting takes no
        // double, even one without a fraction.
        {"integer 2", [](CSettingsMap& m) { m.SetKeyAndInteger("V", 2); }, true,
         false, 2, 2, 2, 2, 2, 2.0, "cur", 2},
        {"integer -1", [](CSettingsMap& m) { m.SetKeyAndInteger("V", -1); }, true,
         false, -1, 7, -1, 7, 7, -1.0, "cur", 7},
        {"integer past 53 bits", [](CSettingsMap& m) { m.SetKeyAndInteger("V", (int64_t{1} << 53) + 1); }, true,
         false, 7, 7, 7, 7, 7, 1.0, "cur", 7},
        {"double 2.5", [](CSettingsMap& m) { m.SetKeyAndDouble("V", 2.5); }, true,
         false, 7, 7, 7, 7, 7, 2.5, "cur", 7},
        {"double 3.0", [](CSettingsMap& m) { m.SetKeyAndDouble("V", 3.0); }, true,
         false, 7, 7, 7, 7, 7, 3.0, "cur", 7},
        {"double infinity", [](CSettingsMap& m) { m.SetKeyAndDouble("V", HUGE_VAL); }, true,
         false, 7, 7, 7, 7, 7, 1.0, "cur", 7},
        {"bool true", [](CSettingsMap& m) { m.SetKeyAndBool("V", true); }, true,
         true, 7, 7, 7, 7, 7, 1.0, "cur", 7},
        {"map", [](CSettingsMap& m) { m.SetKeyAndObject("V", CSettingsMap::New()); }, true,
         false, 7, 7, 7, 7, 7, 1.0, "cur", 7},
        {"keystroke string 1", [](CSettingsMap& m) { m.SetKeyAndKEString("V", "1"); }, true,
         false, 7, 7, 7, 7, 7, 1.0, "cur", 7},
        {"null", [](CSettingsMap& m) { m.SetKeyAndObject("V", nullptr); }, false,
         false, 7, 7, 7, 7, 7, 1.0, "cur", 7},
        {"absent", [](CSettingsMap& m) { m.SetKeyAndInteger("W", 2); }, false,
         false, 7, 7, 7, 7, 7, 1.0, "cur", 7},
    };
    // Every read in the loop uses a fresh node from ReadInto, so one row's result never carries
    // into the next.
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.kind);
        // A present entry notifies once even when the node refuses it: "abc" leaves the short at
        // 7, yet its calls are still 1. Only null and absent entries give 0.
        const int calls = c.present ? 1 : 0;

        const auto flag = ReadInto<bool>(false, c.put);
        EXPECT_EQ(flag.value, c.flag);
        EXPECT_EQ(flag.calls, calls);
        // Calls are checked for bool, short, double and string; the other integer types check only
        // the value.
        const auto s = ReadInto<short>(7, c.put);
        EXPECT_EQ(s.value, c.shortValue);
        EXPECT_EQ(s.calls, calls);
        // Negative numbers do not fit, so "-1" and integer -1 both leave 7 here.
        const auto us = ReadInto<unsigned short>(7, c.put);
        EXPECT_EQ(us.value, c.ushortValue);
        const auto i = ReadInto<int>(7, c.put);
        EXPECT_EQ(i.value, c.intValue);
        const auto ui = ReadInto<unsigned int>(7, c.put);
        EXPECT_EQ(ui.value, c.uintValue);
        const auto uc = ReadInto<unsigned char>(7, c.put);
        EXPECT_EQ(uc.value, c.ucharValue);
        // EXPECT_DOUBLE_EQ allows rounding in the last bits of the parsed double.
        const auto d = ReadInto<double>(1.0, c.put);
        EXPECT_DOUBLE_EQ(d.value, c.doubleValue);
        EXPECT_EQ(d.calls, calls);
        // Only a string entry changes the text; integer, double, bool, map and keystroke entries
        // all leave "cur".
        const auto text = ReadInto<std::string>("cur", c.put);
        EXPECT_EQ(text.value, c.text);
        EXPECT_EQ(text.calls, calls);
        // The enum is cast to uint32_t so that it compares with the sensor column's plain numbers.
        const auto sid = ReadInto<SENSOR_ID_>(static_cast<SENSOR_ID_>(7), c.put);
        EXPECT_EQ(static_cast<uint32_t>(sid.value), c.sensor);
    }

    // A field's reading (records, commands, curves) still cuts to the
    // width; a node reads its setting strictly.
    auto map = CSettingsMap::New();
    // -129 is one below signed char's lowest value, -128.
    map->SetKeyAndString("V", "-129");
    // ReadEntry keeps the low eight bits, so -129 + 256 = 127.
    EXPECT_EQ(OrvVariantTraits<signed char>::ReadEntry(*map, "V", 0), 127);
    // ReadSetting refuses the out-of-range number and returns the default it was given, 0.
    EXPECT_EQ(OrvVariantTraits<signed char>::ReadSetting(*map, "V", 0), 0);
}

// ---- Plain and verbose forms ----------------------------------------------------------

TEST_F(OrvVariantScalarTypesTest, PlainAndVerboseFormsOfEveryScalarType)
{
    // The plain form is one key holding the value tagged with its settings kind.
    EXPECT_EQ(Plain<bool>(true), "map[V:bool[true]]");
    EXPECT_EQ(Plain<short>(-1), "map[V:integer[-1]]");
    EXPECT_EQ(Plain<unsigned short>(0xFFFF), "map[V:integer[65535]]");
    // Written as -2147483647 - 1 because the literal 2147483648 does not fit an int.
    EXPECT_EQ(Plain<int>(-2147483647 - 1), "map[V:integer[-2147483648]]");
    EXPECT_EQ(Plain<unsigned int>(0xFFFFFFFFu), "map[V:integer[4294967295]]");
    EXPECT_EQ(Plain<unsigned char>(200), "map[V:integer[200]]");
    // Vendor 0xFFFF in the high 16 bits and product 1 in the low give 0xFFFF0001 = 4294901761,
    // written unsigned rather than negative.
    EXPECT_EQ(Plain<SENSOR_ID_>(SensorIDFromVendorProduct(0xFFFF, 0x0001)), "map[V:integer[4294901761]]");
    // Doubles appear in the trace with six decimals.
    EXPECT_EQ(Plain<double>(2.5), "map[V:double[2.500000]]");
    EXPECT_EQ(Plain<std::string>("abc"), "map[V:string[abc]]");
    // An empty text writes no key at all, so the map stays empty.
    EXPECT_EQ(Plain<std::string>(""), "map[]");

    // The verbose form nests the default and the current value under the node's key.
    EXPECT_EQ(Verbose<short>(-1, 3), "map[V:map[Default:integer[3], Value:integer[-1]]]");
    EXPECT_EQ(Verbose<bool>(false, true), "map[V:map[Default:bool[true], Value:bool[false]]]");
    EXPECT_EQ(Verbose<std::string>("abc", ""), "map[V:map[Value:string[abc]]]");
    EXPECT_EQ(Verbose<std::string>("", "def"), "map[V:map[Default:string[def]]]");
    EXPECT_EQ(Verbose<std::string>("", ""), "map[]");

    // signed char has only its settings form.
    auto map = CSettingsMap::New();
    // Calls the traits directly, since no signed char node form is tested here.
    OrvVariantTraits<signed char>::WriteEntry(*map, "V", static_cast<signed char>(-5));
    EXPECT_EQ(map->GetTraceString(), "map[V:integer[-5]]");
}

TEST_F(OrvVariantScalarTypesTest, AnEmptyTextLeavesItsContainerWithoutTheKey)
{
    // No parent: the container is the top of this small tree.
    COrvContainer device(nullptr, "TD_1", EObjectIDTD);
    auto* id = new StringNode("", &device, "DisplayID", EParameterIDDisplayID);
    device.AddChild(id);
    auto* rate = new IntNode(3, &device, "Rate", EParameterIDRate);
    device.AddChild(rate);
    // The empty DisplayID adds no key, so only Rate appears under TD_1.
    EXPECT_EQ(device.ToSettings(false)->GetTraceString(), "map[TD_1:map[Rate:integer[3]]]");
    // Once the text is non-empty, its key appears beside Rate.
    id->SetVal("main");
    EXPECT_EQ(device.ToSettings(false)->GetTraceString(),
              "map[TD_1:map[DisplayID:string[main], Rate:integer[3]]]");
}

// ---- Modified -------------------------------------------------------------------------

TEST_F(OrvVariantScalarTypesTest, ModifiedComparesValueAndDefault)
{
    // Modified compares the value with the default, not with earlier values: 3 to 4 to 3 ends
    // unmodified.
    IntNode number(3, nullptr, "V", EParameterIDRate);
    EXPECT_FALSE(number.Modified());
    number.SetVal(4);
    EXPECT_TRUE(number.Modified());
    number.SetVal(3);
    EXPECT_FALSE(number.Modified());

    // The default and the starting value are both NaN.
    DoubleNode speed(std::numeric_limits<double>::quiet_NaN(), nullptr, "V", EParameterIDCursorSpeed);
    EXPECT_TRUE(speed.Modified());  // NaN is never equal, not even to itself

    StringNode text("a", nullptr, "V", EParameterIDDisplayID);
    text.SetVal("b");
    EXPECT_TRUE(text.Modified());

    // Orientation compares all three angles; changing only the third counts as modified.
    COrvVariant<SDeviceOrientation, ThreadPolicySemaphore> tilt({1, 2, 3}, nullptr, "V", EParameterIDTabletTiltAngles);
    tilt.SetVal({1, 2, 4});
    EXPECT_TRUE(tilt.Modified());
    tilt.SetVal({1, 2, 3});
    EXPECT_FALSE(tilt.Modified());
}

// ---- Packet widths ----------------------------------------------------------------------

TEST_F(OrvVariantScalarTypesTest, PacketWidthsOfTheFixedSizeTypes)
{
    {
        SCOPED_TRACE("short");
        // The last argument is the byte count expected in the packet: 2 for short, 4 for int, 1
        // for unsigned char, 8 for double.
        CheckPacketWidth<short, ThreadPolicyUnsafeAccess>(-2, 300, 2);
    }
    {
        SCOPED_TRACE("unsigned short");
        CheckPacketWidth<unsigned short, ThreadPolicyUnsafeAccess>(2, 0xFFFF, 2);
    }
    {
        SCOPED_TRACE("int");
        CheckPacketWidth<int, ThreadPolicyUnsafeAccess>(-2, 70000, 4);
    }
    {
        SCOPED_TRACE("unsigned int");
        // A value near the top of the range shows the full 32 bits travel.
        CheckPacketWidth<unsigned int, ThreadPolicyUnsafeAccess>(2, 0xFFFFFFF0u, 4);
    }
    {
        SCOPED_TRACE("unsigned char");
        CheckPacketWidth<unsigned char, ThreadPolicyUnsafeAccess>(2, 250, 1);
    }
    {
        SCOPED_TRACE("double");
        CheckPacketWidth<double, ThreadPolicyUnsafeAccess>(0.5, -1.25, 8);
    }
    {
        SCOPED_TRACE("sensor id");
        CheckPacketWidth<SENSOR_ID_, ThreadPolicyUnsafeAccess>(SID_INVALID, SensorIDFromVendorProduct(1, 2), 4);
    }
    {
        SCOPED_TRACE("tilt angles");
        // Three 32-bit angles give 12 bytes; this node uses the semaphore thread policy.
        CheckPacketWidth<SDeviceOrientation, ThreadPolicySemaphore>({10, -5, 0}, {-90, 45, 7}, 12);
    }
}

// A set carrying NaN or either infinity is refused and the node keeps 0.5.
TEST_F(OrvVariantScalarTypesTest, ADoubleIsNeverSetToNaNOrInfinity)
{
    COrvVariant<double, ThreadPolicyUnsafeAccess> node(0.5, nullptr, "Value", EParameterIDCursorSpeed);
    // Both signs of NaN are tried, along with both infinities.
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(bad);
        // Captures the diagnostics each refusal may raise, so they stay inside this iteration.
        DiagCapture diag;
        CEventPacket set = OneKeyPacket(ECommandSet, EParameterIDCursorSpeed);
        set.PackData_(bad);
        node.PerformEventCommand(set);
        // The refusal is reported in the packet's status; nothing is thrown.
        EXPECT_EQ(set.Status(), ORVSTATUS_API_BAD_PARAMETER);
        EXPECT_EQ(node.GetVal(), 0.5);
    }
    // Any finite number of a node without a range is taken.
    CEventPacket set = OneKeyPacket(ECommandSet, EParameterIDCursorSpeed);
    // A finite number far from 0.5 shows that only non-finite values are refused.
    set.PackData_(-1e300);
    node.PerformEventCommand(set);
    EXPECT_EQ(set.Status(), ORVSTATUS_SUCCESS);
    EXPECT_EQ(node.GetVal(), -1e300);
}

TEST_F(OrvVariantScalarTypesTest, BoolTravelsAsOneByte)
{
    BoolNode node(false, nullptr, "V", EParameterIDTouchEnabled);
    CEventPacket set = OneKeyPacket(ECommandSet, EParameterIDTouchEnabled);
    const unsigned char byte = 0x80;  // any non-zero byte is true
    // Packs a single raw byte, the width a bool travels at.
    set.PackData(1, &byte);
    node.PerformEventCommand(set);
    EXPECT_EQ(set.Status(), ORVSTATUS_SUCCESS);
    EXPECT_TRUE(node.GetVal());

    CEventPacket get = OneKeyPacket(ECommandGet, EParameterIDTouchEnabled);
    node.PerformEventCommand(get);
    ASSERT_EQ(get.DataSize(), 1u);
    // Get answers 1, not the 0x80 that was set: the stored bool is written back as one normalised
    // byte.
    EXPECT_EQ(*static_cast<const unsigned char*>(get.Buffer()), 1);

    CEventPacket wide = OneKeyPacket(ECommandSet, EParameterIDTouchEnabled);
    // Four bytes do not match the one-byte width, so the set is refused with a size error and the
    // node stays true.
    wide.PackData_(int32_t{0});
    DiagCapture diag;
    node.PerformEventCommand(wide);
    EXPECT_EQ(wide.Status(), ORVSTATUS_API_BAD_DATA_SIZE);
    EXPECT_TRUE(node.GetVal());
}

TEST_F(OrvVariantScalarTypesTest, TiltAnglesTravelAsThreeHostOrderIntegers)
{
    COrvVariant<SDeviceOrientation, ThreadPolicySemaphore> tilt({10, -5, 3}, nullptr, "TabletTiltAngles",
                                                               EParameterIDTabletTiltAngles);
    // GetDefault answers the starting default {10, -5, 3}, since no set has run.
    CEventPacket get = OneKeyPacket(ECommandGetDefault, EParameterIDTabletTiltAngles);
    tilt.PerformEventCommand(get);
    ASSERT_EQ(get.DataSize(), 12u);
    // Copying into an int32_t array reads the three angles in host byte order.
    int32_t angles[3] = {};
    std::memcpy(angles, get.Buffer(), sizeof(angles));
    EXPECT_EQ(angles[0], 10);
    EXPECT_EQ(angles[1], -5);
    EXPECT_EQ(angles[2], 3);
}

// ---- Text handler ---------------------------------------------------------------------

TEST_F(OrvVariantScalarTypesTest, TextSetStoresAndNotifiesOnlyOnAChange)
{
    StringNode node("abc", nullptr, "DisplayID", EParameterIDDisplayID);
    // Value and default differ before the listener attaches, so the setup causes no counted calls.
    node.SetVal("main");
    Listener listener(node);

    // Setting the text it already holds succeeds without a notification.
    EXPECT_EQ(SetText(node, EParameterIDDisplayID, "main"), ORVSTATUS_SUCCESS);
    EXPECT_EQ(listener.calls, 0);

    // A different text is stored and notifies once.
    EXPECT_EQ(SetText(node, EParameterIDDisplayID, "second"), ORVSTATUS_SUCCESS);
    EXPECT_EQ(node.GetVal(), "second");
    EXPECT_EQ(listener.calls, 1);

    // The empty text is a text like any other.
    EXPECT_EQ(SetText(node, EParameterIDDisplayID, ""), ORVSTATUS_SUCCESS);
    EXPECT_EQ(node.GetVal(), "");
    EXPECT_EQ(listener.calls, 2);

    // No data at all: nothing stored, nobody told.
    DiagCapture diag;
    CEventPacket none = OneKeyPacket(ECommandSet, EParameterIDDisplayID);
    node.PerformEventCommand(none);
    EXPECT_EQ(none.Status(), ORVSTATUS_PACKET_NO_DATA);
    // The node asserts on the failed status, while its listener stays at two calls.
    EXPECT_TRUE(diag.HasAssertion("event_IO.Status() == ORVSTATUS_SUCCESS"));
    EXPECT_EQ(listener.calls, 2);
}

TEST_F(OrvVariantScalarTypesTest, TextGetAndGetDefaultAnswerTheCharactersAndANul)
{
    StringNode node("abc", nullptr, "DisplayID", EParameterIDDisplayID);
    node.SetVal("xy");

    CEventPacket get = OneKeyPacket(ECommandGet, EParameterIDDisplayID);
    node.PerformEventCommand(get);
    // Get answers "xy" plus its NUL, 3 bytes.
    ASSERT_EQ(get.DataSize(), 3u);
    EXPECT_EQ(std::memcmp(get.Buffer(), "xy", 3), 0);

    CEventPacket def = OneKeyPacket(ECommandGetDefault, EParameterIDDisplayID);
    node.PerformEventCommand(def);
    // GetDefault answers "abc" plus its NUL, 4 bytes.
    ASSERT_EQ(def.DataSize(), 4u);
    EXPECT_EQ(std::memcmp(def.Buffer(), "abc", 4), 0);
}

TEST_F(OrvVariantScalarTypesTest, TextHandlerLeavesOtherCommandsToTheTemplate)
{
    // One command the text handler does not handle, with the status and exact assertion list
    // expected.
    struct Case {
        const char* description;
        int32_t command;
        uint16_t status;
        std::vector<std::string> assertions;  // a packet of this process that names no subscriber is our fault
    };
    const Case cases[] = {
        {"flush", ECommandFlush, ORVSTATUS_METHOD_NOT_IMPLEMENTED, {}},
        {"negative", -1, ORVSTATUS_METHOD_NOT_IMPLEMENTED, {}},
        {"subscribe without callback", ECommandSubscribe, ORVSTATUS_OBJECT_NOT_FOUND,
         {"event_IO.Status() == ORVSTATUS_SUCCESS", "obj_I"}},
        {"unsubscribe unknown", ECommandUnsubscribe, ORVSTATUS_OBJECT_NOT_FOUND, {"obj_I"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        // A fresh node for each case, so a refused command cannot affect the next one.
        StringNode node("abc", nullptr, "DisplayID", EParameterIDDisplayID);
        DiagCapture diag;
        CEventPacket packet = OneKeyPacket(static_cast<ECommand>(c.command), EParameterIDDisplayID);
        node.PerformEventCommand(packet);
        EXPECT_EQ(packet.Status(), c.status);
        EXPECT_EQ(node.GetVal(), "abc");
        // The captured list must match exactly; an empty expectation means no assertion at all.
        EXPECT_EQ(diag.Assertions(), c.assertions);
    }

    // A packet for a parameter behind the node names nothing: refused, the
    // node unchanged. A peer's says nothing; one of this process is our fault.
    StringNode node("abc", nullptr, "DisplayID", EParameterIDDisplayID);
    // The same packets are sent once as remote and once as local.
    for (const bool remote : {true, false}) {
        for (ECommand command : {ECommandGet, ECommandSet, ECommandFlush}) {
            DiagCapture diag;
            // The key names EParameterIDRate, not this node's parameter, so the node does not own
            // it.
            CEventPacket packet = OneKeyPacket(command, EParameterIDRate);
            packet.SetRemote(remote);
            packet.PackString("xyz");
            node.PerformEventCommand(packet);
            EXPECT_EQ(packet.Status(), ORVSTATUS_OBJECT_NOT_FOUND);
            // The payload is still in the packet unread, showing the node consumed nothing.
            EXPECT_EQ(packet.UnPackString(std::string()), "xyz");
            EXPECT_EQ(node.GetVal(), "abc");
            const std::vector<std::string> ours{"IsID(event_IO.CurrentKey()->Identifier())"};
            // Only a local packet raises the identifier assertion.
            EXPECT_EQ(diag.Assertions(), remote ? std::vector<std::string>{} : ours);
        }
    }
}

TEST_F(OrvVariantScalarTypesTest, TextReadFromAnotherKindKeepsTheTextButStillNotifies)
{
    // An integer entry leaves the text at "cur", but the node still notifies once.
    const auto outcome = ReadInto<std::string>("cur", [](CSettingsMap& m) { m.SetKeyAndInteger("V", 5); });
    EXPECT_EQ(outcome.value, "cur");
    EXPECT_EQ(outcome.calls, 1);

    // The unnamed payload node of a notification carries its text all the same.
    StringNode payload("/dev/sensor0", nullptr, "", EObjectIDNothing);
    EXPECT_EQ(payload.GetVal(), "/dev/sensor0");
    EXPECT_FALSE(payload.NotifyOn());
}

// ---- Tilt angles --------------------------------------------------------------------------

TEST_F(OrvVariantScalarTypesTest, TiltAnglesAreReadButNeverWritten)
{
    using TiltNode = COrvVariant<SDeviceOrientation, ThreadPolicySemaphore>;
    COrvContainer device(nullptr, "TD_1", EObjectIDTD);
    // The node starts at {1, 2, 3}, then is set to {4, 5, 6} so its value differs from its
    // default.
    auto* tilt = new TiltNode({1, 2, 3}, &device, "TabletTiltAngles", EParameterIDTabletTiltAngles);
    device.AddChild(tilt);
    tilt->SetVal({4, 5, 6});
    // The node gives no settings form, verbose or plain, even while modified, so its container
    // writes nothing.
    EXPECT_EQ(tilt->ToSettings(false), nullptr);
    EXPECT_EQ(tilt->ToSettings(true), nullptr);
    EXPECT_EQ(device.ToSettings(false)->ObjectCount(), 0u);
    EXPECT_EQ(device.ToSettings(true)->ObjectCount(), 0u);

    Listener listener(*tilt);
    auto angles = CSettingsMap::New();
    // Each angle is read alone: integer 10 and text "-5" are taken, while the double 9.5 is
    // refused and Z keeps 6.
    angles->SetKeyAndInteger("tiltXDegrees", 10);
    angles->SetKeyAndString("tiltYDegrees", "-5");
    angles->SetKeyAndDouble("tiltZDegrees", 9.5);  // not an integer: kept
    auto map = CSettingsMap::New();
    map->SetKeyAndObject("TabletTiltAngles", angles);
    tilt->FromSettings(map);
    // The result (10, -5, 6) mixes the new X and Y with the old Z.
    EXPECT_EQ(tilt->GetVal(), SDeviceOrientation(10, -5, 6));
    EXPECT_EQ(listener.calls, 1);

    auto notAMap = CSettingsMap::New();
    notAMap->SetKeyAndInteger("TabletTiltAngles", 1);
    // An entry that is not a map changes no angle but still notifies, bringing calls to 2.
    tilt->FromSettings(notAMap);
    EXPECT_EQ(tilt->GetVal(), SDeviceOrientation(10, -5, 6));
    EXPECT_EQ(listener.calls, 2);

    // The default is read from the same map, so it equals the current value and the node is no
    // longer modified.
    tilt->DefaultFromSettings(map);
    EXPECT_EQ(tilt->GetDefault(), SDeviceOrientation(10, -5, 6));
    EXPECT_FALSE(tilt->Modified());
}

} // namespace
