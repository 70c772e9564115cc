/*
 * Tests COrvVariant nodes whose values are records: point, region, mapping quad, file version,
 * display info, calibration grid and touch frame. It also tests the traits of SDoublePoint and
 * SQueuedState, which are used without a node. It checks the plain and verbose settings forms, and
 * reading back from typed maps, from all-text maps and from XML, including which fields a read
 * keeps when the map lacks them or holds the wrong class. Further checks cover how a grid is sized
 * from its points and caps what it writes, the per-type Modified rules, and the width and byte
 * layout of event packets. Device gathers one node of every type under a TD_1 container, so a
 * whole container can be written by one object and read by another.
 */
#include "tests/Common/Foundation/TreeTestSupport.h"
#include "tests/Common/Foundation/ValueNodeTestSupport.h"
#include "tests/Support/DiagCapture.h"

#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/OrvVariantRecordTypes.h"
#include "Common/Settings/SettingsArray.h"
#include "Common/Settings/SettingsBool.h"
#include "Common/Settings/SettingsDouble.h"
#include "Common/Settings/SettingsInteger.h"
#include "Common/Settings/SettingsMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace orveltest;

namespace {

using PointNode = COrvVariant<SPoint, ThreadPolicySemaphore>;
using DisplayNode = COrvVariant<SDisplayInfo, ThreadPolicySemaphore>;
using QuadNode = COrvVariant<SMappingQuad, ThreadPolicySemaphore>;
using GridNode = COrvVariant<SMultiCal, ThreadPolicySemaphore>;
using RegionNode = COrvVariant<SRegion, ThreadPolicySemaphore>;
using VersionNode = COrvVariant<FileVersion, ThreadPolicySemaphore>;
using FrameNode = COrvVariant<TouchData, ThreadPolicySemaphore>;

// Gives every test here the ValueNodeTest fixture without adding anything.
class OrvVariantRecordTypesTest : public ValueNodeTest {};

// Wraps one entry under a key, which is the shape FromSettings reads. A node looks up its own name
// in the map it is given, as Calibration_1 and FullDesktop show below.
std::shared_ptr<CSettingsMap> MapWith(const std::string& key, const std::shared_ptr<CSettingsObject>& entry)
{
    auto map = CSettingsMap::New();
    map->SetKeyAndObject(key, entry);
    return map;
}

// The same tree with every number as text, the way untyped XML arrives.
std::shared_ptr<CSettingsObject> AsText(const std::shared_ptr<CSettingsObject>& node)
{
    // Maps and arrays are rebuilt with the same keys and order, so only the leaves change.
    if (auto map = node->CastTo<CSettingsMap>()) {
        auto copy = CSettingsMap::New();
        for (const std::string& key : map->GetKeys()) {
            copy->SetKeyAndObject(key, AsText(map->ObjectForKey(key)));
        }
        return copy;
    }
    if (auto array = node->CastTo<CSettingsArray>()) {
        auto copy = CSettingsArray::New();
        for (size_t i = 0; i < array->ObjectCount(); ++i) {
            copy->AddObject(AsText(array->ObjectForIndex(i)));
        }
        return copy;
    }
    if (auto flag = node->CastTo<CSettingsBool>()) {
        // A bool becomes "1" or "0", not "true" or "false". A flag read from text is taken as a
        // number, as isPrimary "1" shows later.
        return CSettingsString::New(flag->GetStringValue() == "true" ? "1" : "0");
    }
    if (node->CastTo<CSettingsInteger>() || node->CastTo<CSettingsDouble>()) {
        // An integer or double becomes its GetStringValue text, so -768 turns into the string
        // "-768".
        return CSettingsString::New(node->GetStringValue());
    }
    // Strings and any other leaf are returned as the same object, not copied.
    return node;
}

// Sets only the four fields the settings form carries. ID and size keep the Finger defaults.
Finger StateFinger(uint32_t state, int x, int y, int z)
{
    Finger finger;
    finger.SetState(state);
    finger.SetPosition(x, y);
    finger.SetPressure(z);
    return finger;
}

SDisplayInfo SecondDisplay()
{
    // A non-primary display whose rectangle has origin (-1920, 0), size 1920 by 1080 and edge 0.
    // Type 1 and orientation 3 are given as raw numbers, and the path is non-empty so that it gets
    // written.
    return SDisplayInfo("/display/2", false, static_cast<EDisplayType>(1), static_cast<EDisplayOrientation>(3),
                        SRect(SPoint(-1920, 0), 1920, 1080, 0));
}

SMultiCal TwoByTwoGrid()
{
    // Four points for 2 rows by 2 columns, stored row by row. Point i belongs to row i / 2 and
    // column i % 2.
    SMultiCal grid;
    grid.marginTop = 1;
    grid.marginBottom = 2;
    grid.marginLeft = 3;
    grid.marginRight = 4;
    grid.rows = 2;
    grid.cols = 2;
    grid.data = {SPoint(1, -1), SPoint(2, -2), SPoint(3, -3), SPoint(4, -4)};
    return grid;
}

// ---- Settings forms -------------------------------------------------------------------

TEST_F(OrvVariantRecordTypesTest, PlainFormOfEveryRecord)
{
    using P = ThreadPolicySemaphore;
    // Each record is written as a map of its fields, and the trace lists the keys in alphabetical
    // order.
    EXPECT_EQ((Plain<SPoint, P>(SPoint(-1, 2))), "map[V:map[x:integer[-1], y:integer[2]]]");
    EXPECT_EQ((Plain<SRegion, P>(SRegion(1, -2, 3, 4))),
              "map[V:map[bottom:integer[4], left:integer[1], right:integer[3], top:integer[-2]]]");
    // The two-point constructor fills all four corners from upper-left (1, 2) and lower-right (30,
    // 40). So ll is (1, 40) and ur is (30, 2).
    EXPECT_EQ((Plain<SMappingQuad, P>(SMappingQuad(SPoint(1, 2), SPoint(30, 40)))),
              "map[V:map[llX:integer[1], llY:integer[40], lrX:integer[30], lrY:integer[40], "
              "ulX:integer[1], ulY:integer[2], urX:integer[30], urY:integer[2]]]");
    // The arguments are major, minor, variation, release and build. The release is written as its
    // enum number, and EFinalVersion gives 5.
    EXPECT_EQ((Plain<FileVersion, P>(FileVersion(4, 2, 6, FileVersion::EFinalVersion, 255))),
              "map[V:map[build:integer[255], major:integer[4], minor:integer[2], release:integer[5], "
              "variation:integer[6]]]");
    // The rectangle is split into origin and extent fields, and its edge is not written.
    EXPECT_EQ((Plain<SDisplayInfo, P>(SecondDisplay())),
              "map[V:map[displayOrient:integer[3], displayPath:string[/display/2], displayType:integer[1], "
              "isPrimary:bool[false], xExtent:integer[1920], xOrigin:integer[-1920], yExtent:integer[1080], "
              "yOrigin:integer[0]]]");
    // rows and cols are not written. Each offset item carries a row and a col derived from its
    // index.
    EXPECT_EQ((Plain<SMultiCal, P>(TwoByTwoGrid())),
              "map[V:map[marginBottom:integer[2], marginLeft:integer[3], marginRight:integer[4], "
              "marginTop:integer[1], offset:array["
              "0:map[col:integer[0], row:integer[0], x:integer[1], y:integer[-1]], "
              "1:map[col:integer[1], row:integer[0], x:integer[2], y:integer[-2]], "
              "2:map[col:integer[0], row:integer[1], x:integer[3], y:integer[-3]], "
              "3:map[col:integer[1], row:integer[1], x:integer[4], y:integer[-4]]]]]");

    // Of a frame only the fingers' state, position and pressure.
    TouchData frame;
    // The ID and size set here do not appear in the written form.
    Finger first = StateFinger(eDown, 5, 6, 7);
    first.SetID(9);
    first.SetSize(3, 3);
    frame.addFinger(first);
    // 0x80000001 is written as 2147483649, so the state goes out as an unsigned 32-bit number
    // rather than a negative int.
    frame.addFinger(StateFinger(0x80000001u, -8, 6, -1));
    EXPECT_EQ((Plain<TouchData, P>(frame)),
              "map[V:map[fingers:array[0:map[state:integer[1], x:integer[5], y:integer[6], z:integer[7]], "
              "1:map[state:integer[2147483649], x:integer[-8], y:integer[6], z:integer[-1]]]]]");
    // An empty frame still writes its fingers key, with an empty array.
    EXPECT_EQ((Plain<TouchData, P>(TouchData())), "map[V:map[fingers:array[]]]");

    // The two records that have a settings form but no node.
    auto map = CSettingsMap::New();
    // These two records are written only through their traits' WriteEntry. Doubles print with six
    // decimals, and the queued state's state is written as its integer, so eUp gives 2.
    OrvVariantTraits<SDoublePoint>::WriteEntry(*map, "P", SDoublePoint(1.5, -2.0));
    OrvVariantTraits<SQueuedState>::WriteEntry(*map, "Q", SQueuedState{0.25, eUp});
    EXPECT_EQ(map->GetTraceString(), "map[P:map[x:double[1.500000], y:double[-2.000000]], "
                                     "Q:map[delay:double[0.250000], state:integer[2]]]");
}

TEST_F(OrvVariantRecordTypesTest, VerboseFormNestsValueAndDefault)
{
    // The arguments are the default, the parent (none here), the name and the parameter ID. SetVal
    // changes the value while the default stays (0, 0).
    PointNode extents(SPoint(0, 0), nullptr, "LogicalExtents", EParameterIDLogicalExtents);
    extents.SetVal(SPoint(1024, 768));
    // Passing true gives the verbose form: under the node's name, the value sits under Value and
    // the default under Default.
    const auto verbose = extents.ToSettings(true);
    EXPECT_EQ(verbose->GetTraceString(),
              "map[LogicalExtents:map[Default:map[x:integer[0], y:integer[0]], "
              "Value:map[x:integer[1024], y:integer[768]]]]");

    // Read back, the verbose map has no "x" or "y" of its own: the value
    // stays, and the subscribers still hear of the set.
    extents.SetVal(SPoint(5, 5));
    Listener listener(extents);
    // FromSettings looks for x and y directly under LogicalExtents. The verbose map holds only
    // Value and Default, so each field keeps its current value.
    extents.FromSettings(verbose);
    EXPECT_EQ(extents.GetVal(), SPoint(5, 5));
    // A read notifies the listener exactly once, even when nothing changed.
    EXPECT_EQ(listener.calls, 1);
}

// A device-like container with a node of every record type.
struct Device {
    // Members are initialized top to bottom, so root must be declared first: every Add below takes
    // &root as the parent.
    COrvContainer root{nullptr, "TD_1", EObjectIDTD};
    PointNode* extents = Add<PointNode>(SPoint(), "LogicalExtents", EParameterIDLogicalExtents);
    RegionNode* region = Add<RegionNode>(SRegion(), "TouchRegion", EParameterIDTouchRegion);
    QuadNode* quad = Add<QuadNode>(SMappingQuad(), "Calibration_0", EParameterIDCal0);
    VersionNode* version = Add<VersionNode>(FileVersion(), "DriverVersion", EParameterIDFileVersion);
    DisplayNode* display = Add<DisplayNode>(SDisplayInfo(), "FullDesktop", EParameterIDFullDesktop);
    GridNode* grid = Add<GridNode>(SMultiCal(), "MultiCal", EParameterIDMultiCal);
    FrameNode* frame = Add<FrameNode>(TouchData(), "FilteredData", EParameterIDFilteredData);

    // Builds the node with root as parent and passes the raw pointer to root.AddChild. Device
    // never deletes the nodes itself.
    template <class Node, class T>
    Node* Add(T initial, const char* name, EEventIdentifier id)
    {
        auto* node = new Node(initial, &root, name, id);
        root.AddChild(node);
        return node;
    }
};


// A device-like container with a node of every record type writes its map,
// and another such container reads it back: typed, and as untyped text.
TEST_F(OrvVariantRecordTypesTest, EveryRecordRoundTripsThroughItsContainersMap)
{
    Device source;
    source.extents->SetVal(SPoint(1024, -768));
    source.region->SetVal(SRegion(-1, 2, 300, 400));
    source.quad->SetVal(SMappingQuad(SPoint(10, 20), SPoint(1000, 2000)));
    source.version->SetVal(FileVersion(7, 1, 2, FileVersion::EBetaVersion, 33));
    source.display->SetVal(SecondDisplay());
    source.grid->SetVal(TwoByTwoGrid());
    TouchData frame;
    frame.addFinger(StateFinger(eDown, 5, 6, 7));
    // A combined state, which must come back with both bits.
    frame.addFinger(StateFinger(eUp | eFullClick, 8, 9, 10));
    source.frame->SetVal(frame);
    // One map for the whole container. The untyped XML later shows the children nested under TD_1.
    const auto written = source.root.ToSettings(false);

    for (bool asText : {false, true}) {
        SCOPED_TRACE(asText ? "as text" : "typed");
        Device target;
        // The text pass turns every number into a string, so each record's reader must also parse
        // text.
        target.root.FromSettings(asText ? AsText(written)->CastTo<CSettingsMap>() : written);
        EXPECT_EQ(target.extents->GetVal(), SPoint(1024, -768));
        EXPECT_EQ(target.region->GetVal(), SRegion(-1, 2, 300, 400));
        EXPECT_EQ(target.quad->GetVal(), SMappingQuad(SPoint(10, 20), SPoint(1000, 2000)));
        EXPECT_EQ(target.version->GetVal(), FileVersion(7, 1, 2, FileVersion::EBetaVersion, 33));
        EXPECT_EQ(target.display->GetVal(), SecondDisplay());
        const TouchData read = target.frame->GetVal();
        ASSERT_EQ(read.numFingers(), 2u);
        EXPECT_EQ(read.finger(1).State(), eUp | eFullClick);
        EXPECT_EQ(read.finger(1).Position(), SPoint(8, 9));
        EXPECT_EQ(read.finger(1).Pressure(), 10);
        // Grid points are read as integers only: text keeps the reader's zeros.
        const SMultiCal grid = target.grid->GetVal();
        // Margins do parse from text, so marginRight 4 comes back in both passes.
        EXPECT_EQ(grid.marginRight, 4u);
        ASSERT_EQ(grid.data.size(), 4u);
        EXPECT_EQ(grid.data[3], asText ? SPoint(0, 0) : SPoint(4, -4));
    }
}

// The preference file's way: the device's map as an XML document and back,
// typed as the writer leaves it, and as untyped text written by hand.
TEST_F(OrvVariantRecordTypesTest, RecordsComeBackFromTheirXmlForm)
{
    Device source;
    source.extents->SetVal(SPoint(1024, -768));
    source.quad->SetVal(SMappingQuad(SPoint(10, 20), SPoint(1000, 2000)));
    source.version->SetVal(FileVersion(7, 1, 2, FileVersion::EBetaVersion, 33));
    source.display->SetVal(SecondDisplay());
    source.grid->SetVal(TwoByTwoGrid());
    // The region and frame stay unset here. Only the five records checked below go through XML.
    const std::string xml = source.root.ToSettings(false)->GetXMLString("");

    Device typed;
    // The grid comes back whole from this XML, although a text pass zeroes its points. So the
    // writer's XML keeps the integer types.
    typed.root.FromSettings(CSettingsObject::ReadFromXMLBuffer(xml)->CastTo<CSettingsMap>());
    EXPECT_EQ(typed.extents->GetVal(), SPoint(1024, -768));
    EXPECT_EQ(typed.quad->GetVal(), SMappingQuad(SPoint(10, 20), SPoint(1000, 2000)));
    EXPECT_EQ(typed.version->GetVal(), FileVersion(7, 1, 2, FileVersion::EBetaVersion, 33));
    EXPECT_EQ(typed.display->GetVal(), SecondDisplay());
    EXPECT_EQ(typed.grid->GetVal(), TwoByTwoGrid());

    // Hand-written XML carries no types, so every leaf is text, one value is padded (" 480 "), and
    // most fields are missing.
    const auto untyped = CSettingsObject::ReadFromXMLBuffer(
        "<root><TD_1>"
        "<LogicalExtents><x>640</x><y> 480 </y></LogicalExtents>"
        "<DriverVersion><major>4</major><release>5</release></DriverVersion>"
        "<FullDesktop><isPrimary>1</isPrimary><xExtent>800</xExtent></FullDesktop>"
        "</TD_1></root>");
    ASSERT_TRUE(untyped);
    Device byHand;
    byHand.root.FromSettings(untyped->CastTo<CSettingsMap>());
    // The spaces around " 480 " do not stop it from being read.
    EXPECT_EQ(byHand.extents->GetVal(), SPoint(640, 480));
    // Only major and release are given, and release "5" is EFinalVersion. The other fields keep
    // the fresh node's FileVersion() values, which this check shows to be 0.
    EXPECT_EQ(byHand.version->GetVal(), FileVersion(4, 0, 0, FileVersion::EFinalVersion, 0));
    // isPrimary "1" reads as true, and xExtent alone sets the width to 800.
    EXPECT_TRUE(byHand.display->GetVal().isPrimary);
    EXPECT_EQ(byHand.display->GetVal().displayRect.Width(), 800);
}

// ---- Reading records back -----------------------------------------------------------

TEST_F(OrvVariantRecordTypesTest, PointFieldsTakeTheirOwnClassOrText)
{
    struct Case {
        const char* description;
        std::shared_ptr<CSettingsMap> map;
        SPoint expected;
    };
    auto textAndNumber = CSettingsMap::New();
    textAndNumber->SetKeyAndString("x", "1024");
    textAndNumber->SetKeyAndInteger("y", 768);
    auto doubleOnly = CSettingsMap::New();
    doubleOnly->SetKeyAndDouble("x", 10.5);
    auto unreadable = CSettingsMap::New();
    unreadable->SetKeyAndString("x", "wide");
    unreadable->SetKeyAndBool("y", true);
    auto notAMap = CSettingsMap::New();
    notAMap->SetKeyAndInteger("LogicalExtents", 5);

    // The node starts at (3, 4). A field is taken from an integer or from text that parses. A
    // double, a bool or text such as "wide" leaves that field as it was, and a non-map entry
    // leaves both fields.
    const Case cases[] = {
        {"text x, integer y", MapWith("LogicalExtents", textAndNumber), SPoint(1024, 768)},
        {"a double and no y", MapWith("LogicalExtents", doubleOnly), SPoint(3, 4)},
        {"unreadable text and a bool", MapWith("LogicalExtents", unreadable), SPoint(3, 4)},
        {"an integer instead of a map", notAMap, SPoint(3, 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        PointNode node(SPoint(3, 4), nullptr, "LogicalExtents", EParameterIDLogicalExtents);
        Listener listener(node);
        node.FromSettings(c.map);
        EXPECT_EQ(node.GetVal(), c.expected);
        // Every case notifies once, including those that change nothing.
        EXPECT_EQ(listener.calls, 1);
    }
}

TEST_F(OrvVariantRecordTypesTest, DisplayRecordsKeepWhatTheyDoNotRead)
{
    // An empty path is not written; reading that map keeps the reader's path.
    SDisplayInfo unnamed = SecondDisplay();
    // The path is cleared and the edge set to 1, to show that neither comes back.
    unnamed.displayPath.clear();
    unnamed.displayRect = SRect(SPoint(10, 20), 300, 200, 1);
    // ToSettingsMap gives the field map alone, without the node's name around it, and MapWith adds
    // that name.
    const auto written = OrvVariantTraits<SDisplayInfo>::ToSettingsMap(unnamed);
    EXPECT_FALSE(written->IsKeyPresent("displayPath"));

    SDisplayInfo reader("/display/1", true, static_cast<EDisplayType>(1), static_cast<EDisplayOrientation>(0),
                        SRect(SPoint(0, 0), 1920, 1080, 0));
    reader.displayName = "Built-in";
    // The reader has a path and a displayName. displayName is not part of the written form, so a
    // read keeps it.
    DisplayNode node(reader, nullptr, "FullDesktop", EParameterIDFullDesktop);
    node.FromSettings(MapWith("FullDesktop", written));
    const SDisplayInfo read = node.GetVal();
    EXPECT_EQ(read.displayPath, "/display/1");
    EXPECT_EQ(read.displayName, "Built-in");
    // isPrimary and displayOrient do come from the map: false and 3 replace the reader's true and
    // 0.
    EXPECT_FALSE(read.isPrimary);
    EXPECT_EQ(read.displayOrient, 3u);
    // The rectangle comes back with edge value 0.
    EXPECT_EQ(read.displayRect, SRect(SPoint(10, 20), 300, 200, 0));

    // Negative extents, as a damaged file gives them, reach back from the
    // origins: the rectangle writes back the numbers it was read from, save
    // after save.
    auto backwards = CSettingsMap::New();
    // The y pair sits near the 32-bit limit (INT32_MAX is 2147483647), and both extents are
    // negative. All four numbers must still come back unchanged.
    backwards->SetKeyAndInteger("xOrigin", -400);
    backwards->SetKeyAndInteger("yOrigin", 2147483000);
    backwards->SetKeyAndInteger("xExtent", -300);
    backwards->SetKeyAndInteger("yExtent", -2147483000);
    DisplayNode damaged(reader, nullptr, "FullDesktop", EParameterIDFullDesktop);
    damaged.FromSettings(MapWith("FullDesktop", backwards));
    const auto rewritten = OrvVariantTraits<SDisplayInfo>::ToSettingsMap(damaged.GetVal());
    for (const char* key : {"xOrigin", "yOrigin", "xExtent", "yExtent"}) {
        // The two defaults differ (0 against 1), so a key missing from either map makes the check
        // fail instead of passing by accident.
        EXPECT_EQ(rewritten->IntegerForKeyWithDefault<int64_t>(key, 0), backwards->IntegerForKeyWithDefault<int64_t>(key, 1))
            << key;
    }

    // A primary flag given as text is a number; a missing rectangle keeps
    // the current one.
    auto primary = CSettingsMap::New();
    // The map holds only isPrimary and displayType. Origins and extents are absent, so the
    // rectangle read earlier remains.
    primary->SetKeyAndString("isPrimary", "1");
    primary->SetKeyAndInteger("displayType", -1);
    node.FromSettings(MapWith("FullDesktop", primary));
    EXPECT_TRUE(node.GetVal().isPrimary);
    // A negative displayType is taken as given.
    EXPECT_EQ(node.GetVal().displayType, -1);
    EXPECT_EQ(node.GetVal().displayRect, SRect(SPoint(10, 20), 300, 200, 0));
}

TEST_F(OrvVariantRecordTypesTest, VersionReadsOnlyWhatTheMapHolds)
{
    // Fields absent from the map keep the current value, so this read changes only the release.
    VersionNode node(FileVersion(4, 2, 6, FileVersion::EFinalVersion, 12), nullptr, "DriverVersion",
                     EParameterIDFileVersion);
    auto release = CSettingsMap::New();
    // The text "3" gives EWebVersion, because release is read as the enum's number.
    release->SetKeyAndString("release", "3");
    node.FromSettings(MapWith("DriverVersion", release));
    EXPECT_EQ(node.GetVal(), FileVersion(4, 2, 6, FileVersion::EWebVersion, 12));

    // Numbers are cut to a byte.
    auto wide = CSettingsMap::New();
    // 257 cut to a byte is 257 & 0xFF, which is 1.
    wide->SetKeyAndInteger("build", 257);
    node.FromSettings(MapWith("DriverVersion", wide));
    EXPECT_EQ(node.GetVal().Build(), 1);
}

TEST_F(OrvVariantRecordTypesTest, QuadAndRegionFieldsGoToTheirOwnCorners)
{
    // Each key names one coordinate of one corner: lrX is lowerRight.x, and llY is lowerLeft.y,
    // given as text. Every other coordinate keeps the default quad's value.
    auto corners = CSettingsMap::New();
    corners->SetKeyAndInteger("lrX", 9);
    corners->SetKeyAndString("llY", "-8");
    QuadNode quad(SMappingQuad(), nullptr, "Calibration_1", EParameterIDCal0);
    quad.FromSettings(MapWith("Calibration_1", corners));
    SMappingQuad expected;
    expected.lowerRight = SPoint(9, 0);
    expected.lowerLeft = SPoint(0, -8);
    EXPECT_EQ(quad.GetVal(), expected);

    auto sides = CSettingsMap::New();
    sides->SetKeyAndString("bottom", "480");
    // Bottom reads the text "480", but the double for top is ignored, so top stays 2. Left and
    // right are absent and keep 1 and 3.
    sides->SetKeyAndDouble("top", 1.0);
    RegionNode region(SRegion(1, 2, 3, 4), nullptr, "TouchRegion", EParameterIDTouchRegion);
    region.FromSettings(MapWith("TouchRegion", sides));
    EXPECT_EQ(region.GetVal(), SRegion(1, 2, 3, 480));
}

TEST_F(OrvVariantRecordTypesTest, FramesAreBuiltAfreshFromTheirFingers)
{
    // The node starts with one finger, and every read below drops it: a frame is built fresh, not
    // merged with the current one.
    TouchData current;
    current.addFinger(StateFinger(eDown, 1, 1, 1));

    struct Case {
        const char* description;
        std::shared_ptr<CSettingsMap> map;
    };
    auto noFingers = CSettingsMap::New();
    noFingers->SetKeyAndInteger("fingers", 1);
    auto notAMap = CSettingsMap::New();
    notAMap->SetKeyAndString("UnfilteredData", "frame");
    // An entry that is not a map, or a fingers key that is not an array, gives an empty frame.
    // Each still notifies once.
    const Case empties[] = {
        {"not a map", notAMap},
        {"no array under fingers", MapWith("UnfilteredData", noFingers)},
    };
    for (const Case& c : empties) {
        SCOPED_TRACE(c.description);
        FrameNode node(current, nullptr, "UnfilteredData", EParameterIDUnfilteredData);
        Listener listener(node);
        node.FromSettings(c.map);
        EXPECT_EQ(node.GetVal().numFingers(), 0u);
        EXPECT_EQ(listener.calls, 1);
    }

    // What an item leaves out it takes from the item before; items that are
    // not maps add no finger.
    auto first = CSettingsMap::New();
    first->SetKeyAndInteger("state", 1);
    first->SetKeyAndInteger("x", 5);
    first->SetKeyAndInteger("y", 6);
    first->SetKeyAndInteger("z", 7);
    auto second = CSettingsMap::New();
    second->SetKeyAndInteger("x", 8);
    auto fingers = CSettingsArray::New();
    fingers->AddObject(first);
    // This integer item sits between the two maps and adds no finger.
    fingers->AddInteger(3);
    fingers->AddObject(second);
    auto entry = CSettingsMap::New();
    entry->SetKeyAndObject("fingers", fingers);

    FrameNode node(current, nullptr, "UnfilteredData", EParameterIDUnfilteredData);
    node.FromSettings(MapWith("UnfilteredData", entry));
    const TouchData read = node.GetVal();
    ASSERT_EQ(read.numFingers(), 2u);
    EXPECT_EQ(read.finger(0).State(), eDown);
    EXPECT_EQ(read.finger(0).Position(), SPoint(5, 6));
    EXPECT_EQ(read.finger(0).Pressure(), 7);
    // The second item gives only x = 8. State, y and pressure carry over from the first finger:
    // eDown, 6 and 7.
    EXPECT_EQ(read.finger(1).State(), eDown);
    EXPECT_EQ(read.finger(1).Position(), SPoint(8, 6));
    EXPECT_EQ(read.finger(1).Pressure(), 7);
}

TEST_F(OrvVariantRecordTypesTest, DoublePointsReadTheirTextFormOrDoubleFields)
{
    using Traits = OrvVariantTraits<SDoublePoint>;
    const SDoublePoint current(1.0, 2.0);
    auto map = CSettingsMap::New();
    // One string holding the whole point, "{3.5, -4}", is parsed into both fields.
    map->SetKeyAndString("P", "{3.5, -4}");
    EXPECT_EQ(Traits::ReadEntry(*map, "P", current), SDoublePoint(3.5, -4.0));

    auto fields = CSettingsMap::New();
    fields->SetKeyAndDouble("x", 7.25);
    fields->SetKeyAndString("y", "9");  // text under a field is not parsed
    map->SetKeyAndObject("P", fields);
    // x is taken from the double 7.25. y keeps the current 2.0.
    EXPECT_EQ(Traits::ReadEntry(*map, "P", current), SDoublePoint(7.25, 2.0));

    map->SetKeyAndInteger("P", 1);
    // An entry that is neither a string nor a map returns the current point unchanged.
    EXPECT_EQ(Traits::ReadEntry(*map, "P", current), current);

    auto queued = CSettingsMap::New();
    // Unlike SDoublePoint's fields, SQueuedState parses its fields from text: state "4" gives
    // eHover and delay "0.5" gives 0.5.
    queued->SetKeyAndString("state", "4");
    queued->SetKeyAndString("delay", "0.5");
    map->SetKeyAndObject("Q", queued);
    const SQueuedState read = OrvVariantTraits<SQueuedState>::ReadEntry(*map, "Q", SQueuedState{2.0, eDown});
    EXPECT_EQ(read.state, eHover);
    EXPECT_DOUBLE_EQ(read.delay, 0.5);
}

// ---- Calibration grids --------------------------------------------------------------

std::shared_ptr<CSettingsMap> GridItem(int64_t row, int64_t col, int x, int y)
{
    auto item = CSettingsMap::New();
    // A negative row or col leaves that key out, which builds items without a position.
    if (row >= 0) {
        item->SetKeyAndInteger("row", row);
    }
    if (col >= 0) {
        item->SetKeyAndInteger("col", col);
    }
    item->SetKeyAndInteger("x", x);
    item->SetKeyAndInteger("y", y);
    return item;
}

std::shared_ptr<CSettingsMap> GridEntry(const std::vector<std::shared_ptr<CSettingsMap>>& items)
{
    auto offsets = CSettingsArray::New();
    for (const auto& item : items) {
        offsets->AddObject(item);
    }
    auto entry = CSettingsMap::New();
    // A marginTop of 50 in every entry shows whether a read took the margins.
    entry->SetKeyAndInteger("marginTop", 50);
    entry->SetKeyAndObject("offset", offsets);
    return MapWith("MultiCal", entry);
}

TEST_F(OrvVariantRecordTypesTest, GridPointsComeInArrayOrderAndSizeTheGrid)
{
    GridNode node(SMultiCal(), nullptr, "MultiCal", EParameterIDMultiCal);

    // No points: nothing is read, margins included.
    node.FromSettings(GridEntry({}));
    // With an empty offset array, even marginTop 50 is not read, and the node keeps the default
    // grid.
    EXPECT_EQ(node.GetVal(), SMultiCal());

    node.FromSettings(GridEntry({GridItem(0, 0, 1, 1), GridItem(0, 1, 2, 2), GridItem(1, 0, 3, 3),
                                 GridItem(1, 1, 4, 4)}));
    SMultiCal grid = node.GetVal();
    EXPECT_EQ(grid.marginTop, 50u);
    // rows and cols are one more than the largest row and col read, so indices up to 1 give 2 by
    // 2.
    EXPECT_EQ(grid.rows, 2u);
    EXPECT_EQ(grid.cols, 2u);
    EXPECT_EQ(grid.data, (std::vector<SPoint>{{1, 1}, {2, 2}, {3, 3}, {4, 4}}));

    // Without "row" and "col" every point still counts, in a 1 x 1 grid.
    node.FromSettings(GridEntry({GridItem(-1, -1, 5, 5), GridItem(-1, -1, 6, 6), GridItem(-1, -1, 7, 7)}));
    grid = node.GetVal();
    EXPECT_EQ(grid.rows, 1u);
    EXPECT_EQ(grid.cols, 1u);
    EXPECT_EQ(grid.data.size(), 3u);
}

TEST_F(OrvVariantRecordTypesTest, GridsThatClaimMorePointsThanTheyHoldWriteOnlyTheirPoints)
{
    struct Case {
        const char* description;
        uint64_t rows;
        uint64_t cols;
        size_t points;
        size_t written;
    };
    // A short grid comes from a file: written without a word.
    const Case cases[] = {
        {"full grid", 2, 3, 6, 6},
        {"more points than the grid", 1, 2, 5, 2},
        {"short by one", 2, 3, 5, 5},
        {"huge grid, one point", 0x10000, 0x10000, 1, 1},
        {"grid whose size overflows 64 bits", uint64_t{1} << 40, uint64_t{1} << 40, 2, 2},
        {"no rows", 0, 7, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        SMultiCal grid;
        grid.rows = c.rows;
        grid.cols = c.cols;
        grid.data.assign(c.points, SPoint(1, 2));
        // The capture covers only the write, so any diagnostic the write raises fails the check.
        DiagCapture diag;
        const auto map = OrvVariantTraits<SMultiCal>::ToSettingsMap(grid);
        EXPECT_TRUE(diag.Records().empty());
        // offset is present even when no item is written.
        const auto offsets = map->ObjectForKey<CSettingsArray>("offset");
        ASSERT_TRUE(offsets);
        EXPECT_EQ(offsets->ObjectCount(), c.written);
    }

    // A row index at the top of the range wraps the row count to 0: no grid,
    // and nothing past the points is ever touched.
    GridNode node(SMultiCal(), nullptr, "MultiCal", EParameterIDMultiCal);
    // Row 0xFFFFFFFF plus one wraps to 0 in 32 bits, giving rows 0. Col 1 gives cols 2.
    node.FromSettings(GridEntry({GridItem(0xFFFFFFFF, 1, 1, 1)}));
    EXPECT_EQ(node.GetVal().rows, 0u);
    EXPECT_EQ(node.GetVal().cols, 2u);
    // With rows at 0, rows * cols is 0, so the one point held is not written.
    EXPECT_EQ(node.ToSettings(false)->ObjectForKey<CSettingsMap>("MultiCal")
                  ->ObjectForKey<CSettingsArray>("offset")->ObjectCount(), 0u);

    // The short grid of the file written back: its own points, row by row.
    node.FromSettings(GridEntry({GridItem(0, 0, 1, 1), GridItem(2, 2, 9, 9)}));
    EXPECT_EQ(node.GetVal().rows, 3u);
    DiagCapture diag;
    const auto written = node.ToSettings(false)->ObjectForKey<CSettingsMap>("MultiCal")
                             ->ObjectForKey<CSettingsArray>("offset");
    ASSERT_EQ(written->ObjectCount(), 2u);
    // The second point is written at index 1. Its row and col are derived from that index in a
    // 3-column grid (row 0, col 1), not from the (2, 2) it was read with.
    EXPECT_EQ(written->ObjectForIndex(1)->GetTraceString(),
              "map[col:integer[1], row:integer[0], x:integer[9], y:integer[9]]");
}

// ---- Modified -----------------------------------------------------------------------

TEST_F(OrvVariantRecordTypesTest, ModifiedIsDecidedPerRecordType)
{
    // Modified compares the value with the default, and the rule differs by record type.
    PointNode point(SPoint(1, 2), nullptr, "P", EParameterIDLogicalExtents);
    EXPECT_FALSE(point.Modified());
    point.SetVal(SPoint(1, 3));
    EXPECT_TRUE(point.Modified());

    RegionNode region(SRegion(), nullptr, "R", EParameterIDTouchRegion);
    region.SetVal(SRegion(0, 0, 0, 1));
    EXPECT_TRUE(region.Modified());

    QuadNode quad(SMappingQuad(), nullptr, "Calibration_0", EParameterIDCal0);
    quad.SetVal(SMappingQuad());
    // Setting a quad equal to its default leaves it unmodified.
    EXPECT_FALSE(quad.Modified());
    quad.SetVal(SMappingQuad(SPoint(1, 1)));
    EXPECT_TRUE(quad.Modified());

    DisplayNode display(SecondDisplay(), nullptr, "D", EParameterIDFullDesktop);
    SDisplayInfo labelled = SecondDisplay();
    labelled.displayName = "Other label";  // not part of the setting
    display.SetVal(labelled);
    EXPECT_FALSE(display.Modified());
    // The edge counts toward Modified even though it is not written.
    labelled.displayRect.edge = 1;
    display.SetVal(labelled);
    EXPECT_TRUE(display.Modified());

    GridNode grid(SMultiCal(), nullptr, "MultiCal", EParameterIDMultiCal);
    EXPECT_TRUE(grid.Modified());  // always written

    VersionNode version(FileVersion(1, 0, 0, FileVersion::EFinalVersion, 0), nullptr, "DriverVersion",
                        EParameterIDFileVersion);
    version.SetVal(FileVersion(2, 0, 0, FileVersion::EFinalVersion, 0));
    // A version reports unmodified here even though its major differs from the default.
    EXPECT_FALSE(version.Modified());

    FrameNode frame(TouchData(), nullptr, "FilteredData", EParameterIDFilteredData);
    TouchData touched;
    touched.addFinger(StateFinger(eDown, 1, 1, 1));
    frame.SetVal(touched);
    // A frame with one finger against an empty default also reports unmodified.
    EXPECT_FALSE(frame.Modified());

    // Exact comparison, unlike the almost-equal == of the record.
    using DoubleTraits = OrvVariantTraits<SDoublePoint>;
    const SDoublePoint one(1.0, 1.0);
    // nextafter gives the smallest double above 1.0, which the record's == still accepts as equal
    // to 1.0.
    const SDoublePoint nextToOne(std::nextafter(1.0, 2.0), 1.0);
    EXPECT_TRUE(one == nextToOne);
    EXPECT_TRUE(DoubleTraits::Modified(nextToOne, one));
    EXPECT_FALSE(DoubleTraits::Modified(one, one));
    const SDoublePoint nan(std::numeric_limits<double>::quiet_NaN(), 0.0);
    // NaN never equals itself, so a point holding NaN counts as modified even against itself.
    EXPECT_TRUE(DoubleTraits::Modified(nan, nan));
    // SQueuedState reports modified even for two default records.
    EXPECT_TRUE(OrvVariantTraits<SQueuedState>::Modified(SQueuedState(), SQueuedState()));
}

TEST_F(OrvVariantRecordTypesTest, DefaultFromSettingsMakesTheRecordItsOwnDefault)
{
    auto corners = CSettingsMap::New();
    corners->SetKeyAndInteger("ulX", 5);
    QuadNode quad(SMappingQuad(), nullptr, "Calibration_0", EParameterIDCal0);
    // The entry is read into the default, and the value ends up equal to it, since Modified stays
    // false.
    quad.DefaultFromSettings(MapWith("Calibration_0", corners));
    EXPECT_EQ(quad.GetDefault().upperLeft, SPoint(5, 0));
    EXPECT_FALSE(quad.Modified());

    quad.SetVal(SMappingQuad(SPoint(1, 1)));
    // With a null object and an empty name, the value falls back to the default read above, so
    // upperLeft is (5, 0) again.
    quad.SetData(nullptr, "");
    EXPECT_EQ(quad.GetVal().upperLeft, SPoint(5, 0));
}

// ---- Packets --------------------------------------------------------------------------

TEST_F(OrvVariantRecordTypesTest, PacketWidthsOfTheFixedRecords)
{
    {
        SCOPED_TRACE("point");
        // The last argument is the payload width in bytes. A point is 2 int32s (8), a region 4
        // (16), a quad 8 (32), and a version 5 single bytes.
        CheckPacketWidth<SPoint, ThreadPolicySemaphore>(SPoint(1024, 768), SPoint(-1, 7), 8);
    }
    {
        SCOPED_TRACE("region");
        CheckPacketWidth<SRegion, ThreadPolicySemaphore>(SRegion(1, 2, 3, 4), SRegion(-4, -3, -2, -1), 16);
    }
    {
        SCOPED_TRACE("quad");
        CheckPacketWidth<SMappingQuad, ThreadPolicySemaphore>(SMappingQuad(SPoint(1, 2), SPoint(3, 4)),
                                                              SMappingQuad(SPoint(9, 9)), 32);
    }
    {
        SCOPED_TRACE("version");
        CheckPacketWidth<FileVersion, ThreadPolicySemaphore>(
            FileVersion(4, 2, 6, FileVersion::EFinalVersion, 12),
            FileVersion(1, 0, 0, FileVersion::EAlphaVersion, 3), 5);
    }
}

TEST_F(OrvVariantRecordTypesTest, FixedRecordsTravelFieldByFieldInHostOrder)
{
    QuadNode quad(SMappingQuad(), nullptr, "Calibration_0", EParameterIDCal0);
    SMappingQuad value;
    value.upperLeft = SPoint(1, 2);
    value.upperRight = SPoint(3, 4);
    value.lowerLeft = SPoint(5, 6);
    value.lowerRight = SPoint(7, -8);
    quad.SetVal(value);
    // A Get fills the packet with the quad's eight int32s: upperLeft, upperRight, lowerLeft,
    // lowerRight, x before y, in host byte order, since memcpy reads them back directly.
    CEventPacket get = OneKeyPacket(ECommandGet, EParameterIDCal0);
    quad.PerformEventCommand(get);
    ASSERT_EQ(get.DataSize(), 32u);
    int32_t fields[8] = {};
    std::memcpy(fields, get.Buffer(), sizeof(fields));
    EXPECT_EQ(std::vector<int32_t>(fields, fields + 8), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, -8}));

    VersionNode version(FileVersion(4, 2, 6, FileVersion::EWebVersion, 12), nullptr, "DriverVersion",
                        EParameterIDFileVersion);
    CEventPacket versionGet = OneKeyPacket(ECommandGet, EParameterIDFileVersion);
    version.PerformEventCommand(versionGet);
    ASSERT_EQ(versionGet.DataSize(), 5u);
    const auto* bytes = static_cast<const unsigned char*>(versionGet.Buffer());
    // The version goes out as major, minor, variation, release and build, one byte each, and
    // EWebVersion is 3.
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 5), (std::vector<unsigned char>{4, 2, 6, 3, 12}));

    RegionNode region(SRegion(), nullptr, "TouchRegion", EParameterIDTouchRegion);
    const int32_t sides[4] = {-1, 2, 300, 400};
    CEventPacket set = OneKeyPacket(ECommandSet, EParameterIDTouchRegion);
    // A Set takes four int32s in left, top, right, bottom order, the same order as SRegion's
    // constructor.
    set.PackData(sizeof(sides), sides);
    region.PerformEventCommand(set);
    EXPECT_EQ(region.GetVal(), SRegion(-1, 2, 300, 400));
}

TEST_F(OrvVariantRecordTypesTest, RecordsThatOwnStorageStayInsideTheProcess)
{
    {
        SCOPED_TRACE("display");
        // Display, grid and frame hold strings or vectors. Unlike the fixed records above, they
        // get no packet-width check and are given to CheckInProcessOnly with a value, a different
        // default and their parameter ID.
        CheckInProcessOnly(SecondDisplay(), SDisplayInfo(), EParameterIDFullDesktop);
    }
    {
        SCOPED_TRACE("grid");
        CheckInProcessOnly(TwoByTwoGrid(), SMultiCal(), EParameterIDMultiCal);
    }
    {
        SCOPED_TRACE("frame");
        TouchData frame;
        frame.addFinger(StateFinger(eDown, 1, 2, 3));
        CheckInProcessOnly(frame, TouchData(), EParameterIDFilteredData);
    }
}

} // namespace
