/*
 * Checks the two migrations that bring old settings trees up to date: MigrateTouch, keyed on
 * TouchPrefsVersion, and MigratePen, keyed on ImportFileVersion. Each takes the root map, rewrites
 * it in place by the steps its version still needs, stamps the current version and returns that
 * same map; an unusable version leaves the tree alone and raises an assertion. RunCases drives
 * table cases through either function, comparing trace strings and captured assertions, and seeded
 * MigrationTreeMaker trees show that odd shapes under the keys the steps read still migrate.
 */
#include "Common/Commands/Keystroke.h"
#include "Common/Devices/SensorTable.h"
#include "Common/Devices/VendorID.h"
#include "Common/Settings/SettingsArray.h"
#include "Common/Settings/SettingsBool.h"
#include "Common/Settings/SettingsInteger.h"
#include "Common/Settings/SettingsKEString.h"
#include "Common/Settings/SettingsMap.h"
#include "Common/Settings/SettingsMigration.h"
#include "Common/Settings/SettingsNULL.h"
#include "Common/Settings/SettingsString.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Entries = std::vector<std::pair<std::string, CSettingsObjectPtr>>;

// Short builders so expected trees fit on a line: integer, string and bool nodes, and Null for a
// null node.
CSettingsObjectPtr I(int64_t value) { return CSettingsInteger::New(value); }
CSettingsObjectPtr S(const std::string& text) { return CSettingsString::New(text); }
CSettingsObjectPtr B(bool value) { return CSettingsBool::New(value); }
CSettingsObjectPtr Null() { return CSettingsNULL::New(); }

// Builds a map from key and node pairs; traces show the keys sorted whatever their order here.
CSettingsMapPtr M(const Entries& entries)
{
    const CSettingsMapPtr map = CSettingsMap::New();
    for (const auto& [key, node] : entries) {
        map->SetKeyAndObject(key, node);
    }
    return map;
}

// Builds an array in the items' order, which traces show as indices 0, 1 and so on.
CSettingsArrayPtr A(const std::vector<CSettingsObjectPtr>& items)
{
    const CSettingsArrayPtr array = CSettingsArray::New();
    for (const CSettingsObjectPtr& item : items) {
        array->AddObject(item);
    }
    return array;
}

// An old keystroke wrapper.
CSettingsMapPtr Wrapped(const std::string& text) { return M({{"String", S(text)}}); }

// The decimal text of the sensor id for this vendor and the given product, as it appears in trace
// strings.
std::string Sid(uint16_t product)
{
    return std::to_string(static_cast<uint32_t>(SensorIDFromVendorProduct(ORVEL_VENDOR_ID, product)));
}

// The trace of the sensor id that model 0 and unusable product ids give.
const std::string kInvalidSid = "4294967295";
// Old model code 50 stands for product 0x0084.
const uint16_t kModel = 50;
// 0x0084 is 132 decimal, which is why ProductID text 132 gives the same sensor id as model 50.
const uint16_t kModelProduct = 0x0084;

// The keystroke string for the given modifiers alone, with key and code 0, as the shared keystroke
// manager encodes it.
std::string KEStroke(EModifier modifiers)
{
    return CKeystrokeManager::SharedInstance()->EncodeKeystroke(SKeystroke(modifiers, 0, 0, nullptr));
}

struct SCase {
    const char* description;
    CSettingsMapPtr tree;
    std::string expected;   // trace string of the migrated tree
    // Assertion texts the migration must raise, in order.
    std::vector<std::string> assertions;
};

// Each case's tree is migrated in place: the result must be that same map, its trace must match,
// and a fresh capture per case must hold exactly the listed assertions.
void RunCases(const std::vector<SCase>& cases, CSettingsMapPtr (*migrate)(const CSettingsMapPtr&))
{
    for (const SCase& c : cases) {
        orveltest::DiagCapture diag;
        const CSettingsMapPtr result = migrate(c.tree);
        EXPECT_EQ(result, c.tree) << c.description;
        EXPECT_EQ(result->GetTraceString(), c.expected) << c.description;
        EXPECT_EQ(diag.Assertions(), c.assertions) << c.description;
    }
}

// --- touch

TEST(SettingsMigrationTouch, Versions)
{
    // The assertion text, quotes included, raised when a tree's version is missing or unusable.
    const std::string invalid = "\"Invalid settings version\"";
    // Touch trees are current at version 4. Any text counts as version 3, versions above 4 are
    // stamped down without running steps, and a version of 0, below 0, null, of another class or
    // missing leaves the tree untouched with one assertion.
    RunCases(
        {
            {"text version counts as 3: the step runs",
             M({{"TouchPrefsVersion", S("2")}, {"TabletModel", I(0)}}),
             "map[SensorID:integer[" + kInvalidSid + "], TouchPrefsVersion:integer[4]]",
             {}},
            {"any text counts as 3",
             M({{"TouchPrefsVersion", S("")}}),
             "map[TouchPrefsVersion:integer[4]]",
             {}},
            {"current version runs nothing",
             M({{"TouchPrefsVersion", I(4)}, {"TabletModel", I(0)}}),
             "map[TabletModel:integer[0], TouchPrefsVersion:integer[4]]",
             {}},
            {"newer version runs nothing and is stamped down",
             M({{"TouchPrefsVersion", I(9)}, {"TabletModel", I(0)}}),
             "map[TabletModel:integer[0], TouchPrefsVersion:integer[4]]",
             {}},
            {"version 1 runs the step",
             M({{"TouchPrefsVersion", I(1)}, {"ProductID", S("0")}}),
             "map[SensorID:integer[" + kInvalidSid + "], TouchPrefsVersion:integer[4]]",
             {}},
            {"no version: untouched",
             M({{"TabletModel", I(0)}}),
             "map[TabletModel:integer[0]]",
             {invalid}},
            {"version 0: untouched",
             M({{"TouchPrefsVersion", I(0)}, {"TabletModel", I(0)}}),
             "map[TabletModel:integer[0], TouchPrefsVersion:integer[0]]",
             {invalid}},
            {"negative version: untouched",
             M({{"TouchPrefsVersion", I(-3)}}),
             "map[TouchPrefsVersion:integer[-3]]",
             {invalid}},
            {"null version: untouched",
             M({{"TouchPrefsVersion", Null()}}),
             "map[TouchPrefsVersion:null[]]",
             {invalid}},
            {"version of another class: untouched",
             M({{"TouchPrefsVersion", B(true)}}),
             "map[TouchPrefsVersion:bool[true]]",
             {invalid}},
            {"the pen's version key means nothing here",
             M({{"ImportFileVersion", I(3)}}),
             "map[ImportFileVersion:integer[3]]",
             {invalid}},
        },
        SettingsMigration::MigrateTouch);

    // A null tree is passed back as null.
    EXPECT_EQ(SettingsMigration::MigrateTouch(nullptr), nullptr);
}

TEST(SettingsMigrationTouch, TabletModelAndProductIDBecomeSensorID)
{
    const std::string v = ", TouchPrefsVersion:integer[4]]";
    // Builds a version-3 touch tree so only the TabletModel and ProductID step runs.
    const auto old = [](const Entries& entries) {
        const CSettingsMapPtr map = M(entries);
        map->SetKeyAndInteger("TouchPrefsVersion", 3);
        return map;
    };
    // TabletModel wins over ProductID and is cut to 16 bits: 65536 + 50 and the text 65586 both
    // give product 0x0084, while text past 32 bits such as 4295032882 gives the unknown sensor.
    // Text is read with a leading space and sign allowed and trailing words ignored. ProductID is
    // read only as text and its low 16 bits must be nonzero. A model of another class stops the
    // step, and an existing SensorID is kept.
    RunCases(
        {
            {"model 0 is the unknown sensor", old({{"TabletModel", I(0)}}),
             "map[SensorID:integer[" + kInvalidSid + "]" + v, {}},
            {"known model", old({{"TabletModel", I(kModel)}}),
             "map[SensorID:integer[" + Sid(kModelProduct) + "]" + v, {}},
            {"model cut to 16 bits", old({{"TabletModel", I(65536 + kModel)}}),
             "map[SensorID:integer[" + Sid(kModelProduct) + "]" + v, {}},
            {"model array: items that are no integer count as 0",
             old({{"TabletModel", A({I(kModel), I(0), S("50")})}}),
             "map[SensorID:array[0:integer[" + Sid(kModelProduct) + "], 1:integer[" + kInvalidSid +
                 "], 2:integer[" + kInvalidSid + "]]" + v,
             {}},
            {"model text read as a number", old({{"TabletModel", S(" +50 pro")}}),
             "map[SensorID:integer[" + Sid(kModelProduct) + "]" + v, {}},
            {"model text cut to 16 bits", old({{"TabletModel", S("65586")}}),
             "map[SensorID:integer[" + Sid(kModelProduct) + "]" + v, {}},
            {"model text that is no number", old({{"TabletModel", S("pro")}}),
             "map[SensorID:integer[" + kInvalidSid + "]" + v, {}},
            {"model text beyond 32 bits", old({{"TabletModel", S("4295032882")}}),
             "map[SensorID:integer[" + kInvalidSid + "]" + v, {}},
            {"model of another kind stays, product id beside it too",
             old({{"TabletModel", B(true)}, {"ProductID", S("132")}}),
             "map[ProductID:string[132], TabletModel:bool[true]" + v, {}},
            {"a sensor id already there wins", old({{"SensorID", I(5)}, {"TabletModel", I(3)}}),
             "map[SensorID:integer[5], TabletModel:integer[3]" + v, {}},
            {"product id text", old({{"ProductID", S("132")}}),
             "map[SensorID:integer[" + Sid(kModelProduct) + "]" + v, {}},
            {"product id 0", old({{"ProductID", S("0")}}),
             "map[SensorID:integer[" + kInvalidSid + "]" + v, {}},
            {"product id read as text only", old({{"ProductID", I(211)}}),
             "map[SensorID:integer[" + kInvalidSid + "]" + v, {}},
            {"product id with no low bits", old({{"ProductID", S("65536")}}),
             "map[SensorID:integer[" + kInvalidSid + "]" + v, {}},
            {"product id that is no number", old({{"ProductID", S("0x84")}}),
             "map[SensorID:integer[" + kInvalidSid + "]" + v, {}},
            {"product id beyond 32 bits", old({{"ProductID", S("-99999999999")}}),
             "map[SensorID:integer[" + kInvalidSid + "]" + v, {}},
            {"null model: the product id is used", old({{"TabletModel", Null()}, {"ProductID", S("132")}}),
             "map[SensorID:integer[" + Sid(kModelProduct) + "], TabletModel:null[]" + v, {}},
        },
        SettingsMigration::MigrateTouch);
}

// The step reaches maps inside arrays and maps at any depth and leaves items that are no map as
// they are.
TEST(SettingsMigrationTouch, EveryMapOfTheTreeIsVisited)
{
    const CSettingsMapPtr tree = M({
        {"TouchPrefsVersion", I(3)},
        {"Devices", A({M({{"TabletModel", I(kModel)}}), S("not a map"), Null(), A({M({{"ProductID", S("0")}})})})},
        {"Settings", M({{"Empty", Null()}, {"Inner", M({{"TabletModel", S("0")}})}})},
    });
    orveltest::DiagCapture diag;
    SettingsMigration::MigrateTouch(tree);
    // Each nested map gets its own SensorID: model 50 gives product 0x0084, while ProductID text 0
    // and TabletModel text 0 give the unknown sensor.
    EXPECT_EQ(tree->GetTraceString(),
              "map[Devices:array[0:map[SensorID:integer[" + Sid(kModelProduct) +
                  "]], 1:string[not a map], 2:null[], 3:array[0:map[SensorID:integer[" + kInvalidSid +
                  "]]]], Settings:map[Empty:null[], Inner:map[SensorID:integer[" + kInvalidSid +
                  "]]], TouchPrefsVersion:integer[4]]");
    EXPECT_TRUE(diag.Assertions().empty());
}

// --- pen

// A pen tree of the given version holding the entries.
CSettingsMapPtr Pen(int version, const Entries& entries)
{
    // Sets the version after the entries, so it overrides any ImportFileVersion among them.
    const CSettingsMapPtr map = M(entries);
    map->SetKeyAndInteger("ImportFileVersion", version);
    return map;
}

// Pen trees are current at version 5; every migrated pen trace holds this entry.
const std::string kPenV = "ImportFileVersion:integer[5]";
// The assertion raised when a wrapped keystroke's text is empty or not enclosed in brackets.
const std::string kBrackets =
    "!KEstring.empty() && StringUtilities::StartsWith(KEstring, \"[\") && StringUtilities::EndsWith(KEstring, \"]\")";

TEST(SettingsMigrationPen, Versions)
{
    const std::string invalid = "\"Invalid settings version\"";
    // Any text version counts as 1, so every step runs; version 5 and above run nothing, newer
    // ones being stamped down, and a missing version or only the touch key leaves the tree
    // untouched with an assertion.
    RunCases(
        {
            {"text version counts as 1: every step runs",
             M({{"ImportFileVersion", S("4")}, {"TouchRingName", S("R")}}),
             "map[" + kPenV + ", TouchStripEnableTapZones:bool[false], TouchStripModeName:string[R]]",
             {}},
            {"current version runs nothing",
             Pen(5, {{"TabletModel", I(kModel)}}),
             "map[" + kPenV + ", TabletModel:integer[50]]",
             {}},
            {"newer version runs nothing and is stamped down",
             Pen(7, {{"Modifier", I(1)}}),
             "map[" + kPenV + ", Modifier:integer[1]]",
             {}},
            {"no version: untouched",
             M({{"TabletModel", I(kModel)}}),
             "map[TabletModel:integer[50]]",
             {invalid}},
            {"the touch version key means nothing here",
             M({{"TouchPrefsVersion", I(4)}}),
             "map[TouchPrefsVersion:integer[4]]",
             {invalid}},
        },
        SettingsMigration::MigratePen);

    EXPECT_EQ(SettingsMigration::MigratePen(nullptr), nullptr);
}

// A wrapper map with a String entry becomes a KE string of that text without its first and last
// characters.
TEST(SettingsMigrationPen, KeystrokeWrappersAreUnwrapped)
{
    // A Keystroke is unwrapped only beside a nonempty ButtonName; ring keystrokes need none. Empty
    // text keeps the wrapper and is reported; other text not in brackets is reported but still
    // loses its outer characters, so abc becomes b and a lone [ becomes empty. The radial menu
    // keystroke is unwrapped in the version-2 tree but not in the version-3 one.
    RunCases(
        {
            {"button keystroke", Pen(1, {{"ButtonName", S("A")}, {"Keystroke", Wrapped("[X]")}}),
             "map[ButtonName:string[A], " + kPenV + ", Keystroke:kestring[X]]", {}},
            {"no button name: stays", Pen(1, {{"ButtonName", S("")}, {"Keystroke", Wrapped("[X]")}}),
             "map[ButtonName:string[], " + kPenV + ", Keystroke:map[String:string[[X]]]]", {}},
            {"empty text: reported, the wrapper stays",
             Pen(1, {{"ButtonName", S("A")}, {"Keystroke", Wrapped("")}}),
             "map[ButtonName:string[A], " + kPenV + ", Keystroke:map[String:string[]]]", {kBrackets}},
            {"no brackets: reported, the outer characters go all the same",
             Pen(1, {{"ButtonName", S("A")}, {"Keystroke", Wrapped("abc")}}),
             "map[ButtonName:string[A], " + kPenV + ", Keystroke:kestring[b]]", {kBrackets}},
            {"one character", Pen(1, {{"ButtonName", S("A")}, {"Keystroke", Wrapped("[")}}),
             "map[ButtonName:string[A], " + kPenV + ", Keystroke:kestring[]]", {kBrackets}},
            {"just the brackets", Pen(1, {{"ButtonName", S("A")}, {"Keystroke", Wrapped("[]")}}),
             "map[ButtonName:string[A], " + kPenV + ", Keystroke:kestring[]]", {}},
            {"a keystroke that is no map stays", Pen(1, {{"ButtonName", S("A")}, {"Keystroke", S("[X]")}}),
             "map[ButtonName:string[A], " + kPenV + ", Keystroke:string[[X]]]", {}},
            {"touch ring keystrokes, each on its own",
             Pen(1, {{"Ring", M({{"TouchRingCCWKeystroke", Wrapped("[L]")}, {"TouchRingCWKeystroke", Wrapped("R")}})}}),
             "map[" + kPenV + ", Ring:map[TouchRingCCWKeystroke:kestring[L], TouchRingCWKeystroke:kestring[]]]",
             {kBrackets}},
            {"radial menu keystroke, from version 2 on",
             Pen(2, {{"RadialFunctionHandle", M({{"Keystroke", Wrapped("[K]")}})}}),
             "map[" + kPenV + ", RadialFunctionHandle:map[Keystroke:kestring[K]]]", {}},
            {"radial menu keystroke of a version-3 tree stays",
             Pen(3, {{"RadialFunctionHandle", M({{"Keystroke", Wrapped("[K]")}})}}),
             "map[" + kPenV + ", RadialFunctionHandle:map[Keystroke:map[String:string[[K]]]]]", {}},
        },
        SettingsMigration::MigratePen);
}

// In the version-1 tree with an integer ButtonFunction, ButtonKeystrokeName, StringName and String
// are all renamed; a string ButtonFunction renames none of them, and the version-2 tree gets only
// String renamed to Keystroke. A TouchRingModesArray becomes a TouchStripModes map and the ring
// name beside it stays.
TEST(SettingsMigrationPen, ButtonAndRingRenames)
{
    RunCases(
        {
            {"button function names, then the keystroke text",
             Pen(1, {{"ButtonFunction", I(2)},
                     {"ButtonKeystrokeName", S("k")},
                     {"StringName", S("n")},
                     {"String", S("t")}}),
             "map[ButtonApplicationRunName:string[n], ButtonFunction:integer[2], "
             "ButtonKeystrokeShortcutName:string[k], " + kPenV + ", Keystroke:string[t]]",
             {}},
            {"a button function that is no integer renames nothing",
             Pen(1, {{"ButtonFunction", S("2")}, {"ButtonKeystrokeName", S("k")}, {"String", S("t")}}),
             "map[ButtonFunction:string[2], ButtonKeystrokeName:string[k], " + kPenV + ", String:string[t]]",
             {}},
            {"version-2 tree: only the keystroke text is renamed",
             Pen(2, {{"ButtonFunction", I(2)}, {"StringName", S("n")}, {"String", S("t")}}),
             "map[ButtonFunction:integer[2], " + kPenV + ", Keystroke:string[t], StringName:string[n]]",
             {}},
            {"ring name beside a modes array stays",
             Pen(1, {{"TouchRingName", S("R")}, {"TouchRingModesArray", A({})}}),
             "map[" + kPenV + ", TouchRingName:string[R], TouchStripModes:map[]]",
             {}},
        },
        SettingsMigration::MigratePen);
}

// The entries of TabletControls, of TabletTransducer inside TransducerAttributes and of
// TransducerButtonSettings move into the root and the groups go; Shared ends as buttons, so
// TransducerButtonSettings is merged after TabletControls and overwrites both it and the root.
TEST(SettingsMigrationPen, NestedGroupsAreFlattened)
{
    RunCases(
        {
            {"groups merge in order, inner entries win",
             Pen(2, {{"Outer", I(0)},
                     {"Shared", S("outer")},
                     {"TabletControls", M({{"Shared", S("controls")}, {"FromControls", I(1)}})},
                     {"TransducerAttributes", M({{"TabletTransducer", M({{"Deep", I(3)}})}})},
                     {"TransducerButtonSettings", M({{"Shared", S("buttons")}})}}),
             "map[Deep:integer[3], FromControls:integer[1], " + kPenV +
                 ", Outer:integer[0], Shared:string[buttons]]",
             {}},
            {"a group that is no map stays",
             Pen(2, {{"TabletControls", S("x")}}),
             "map[" + kPenV + ", TabletControls:string[x]]",
             {}},
        },
        SettingsMigration::MigratePen);
}

// Legacy modifier bits in version-2 trees are converted before encoding, so eShift | eCommand at
// version 2 and eModifierShift | eModifierCommand at version 3 give the same keystroke string.
TEST(SettingsMigrationPen, ModifiersBecomeKeystrokeStrings)
{
    // Computed through the keystroke manager so the expected trace does not spell out its
    // encoding; it must not be empty.
    const std::string shiftCommand = KEStroke(eModifierShift | eModifierCommand);
    ASSERT_FALSE(shiftCommand.empty());
    RunCases(
        {
            {"legacy bits are converted, then written as a keystroke",
             Pen(2, {{"Modifier", I(eShift | eCommand)}}),
             "map[" + kPenV + ", Modifier:kestring[" + shiftCommand + "]]",
             {}},
            {"version-3 tree: the bits are taken as they are",
             Pen(3, {{"Modifier", I(eModifierShift | eModifierCommand)}}),
             "map[" + kPenV + ", Modifier:kestring[" + shiftCommand + "]]",
             {}},
            {"a modifier that is no integer stays",
             Pen(2, {{"Modifier", S("4")}}),
             "map[" + kPenV + ", Modifier:string[4]]",
             {}},
        },
        SettingsMigration::MigratePen);
}

// ApplicationMap moves to OSInterface, and its ApplicationArray becomes an inner ApplicationMap
// keyed AppID plus each item's ApplicationId, the id entry removed. Items that are no map or lack
// an id are dropped. Of items sharing a nonempty name only the smallest key stays, while empty
// names never collide. The id is written as a signed 32-bit value, so 0xFFFFFFFE gives AppID-2.
TEST(SettingsMigrationPen, ApplicationListIsRestructured)
{
    RunCases(
        {
            {"array to map by id; items without an id or that are no map go",
             Pen(2, {{"ApplicationMap",
                      M({{"ApplicationArray",
                          A({M({{"ApplicationId", I(7)}, {"ApplicationName", S("P")}}),
                             M({{"ApplicationName", S("Q")}}), S("not a map"), Null()})},
                         {"Other", I(1)}})}}),
             "map[" + kPenV +
                 ", OSInterface:map[ApplicationMap:map[AppID7:map[ApplicationName:string[P]]], Other:integer[1]]]",
             {}},
            {"duplicate names: the smallest key stays",
             Pen(2, {{"ApplicationMap",
                      M({{"ApplicationArray",
                          A({M({{"ApplicationId", I(2)}, {"ApplicationName", S("P")}}),
                             M({{"ApplicationId", I(1)}, {"ApplicationName", S("P")}}),
                             M({{"ApplicationId", I(3)}, {"ApplicationName", S("")}}),
                             M({{"ApplicationId", I(4)}, {"ApplicationName", S("")}})})}})}}),
             "map[" + kPenV +
                 ", OSInterface:map[ApplicationMap:map[AppID1:map[ApplicationName:string[P]], "
                 "AppID3:map[ApplicationName:string[]], AppID4:map[ApplicationName:string[]]]]]",
             {}},
            {"an id beyond 31 bits is written signed",
             Pen(2, {{"ApplicationMap", M({{"ApplicationArray", A({M({{"ApplicationId", I(0xFFFFFFFE)}})})}})}}),
             "map[" + kPenV + ", OSInterface:map[ApplicationMap:map[AppID-2:map[]]]]",
             {}},
            {"an application map without an array just moves",
             Pen(2, {{"ApplicationMap", M({{"AppID1", M({})}})}}),
             "map[" + kPenV + ", OSInterface:map[AppID1:map[]]]",
             {}},
        },
        SettingsMigration::MigratePen);
}

// Version-3 trees turn ring settings into strip settings. Ring mode keys are renamed one by one,
// CCW to Increase and CW to Decrease, and TouchRingFastScroll, cut to 8 bits, becomes
// TouchStripEnableTapZones, so 256 gives false. Maps with TouchStripSensorMethod are strip groups:
// Name becomes the mode name, Up and Down become Increase and Decrease, and direction 0 becomes 1
// while 1 or none becomes -1. A ring modes array becomes a map keyed by mode name, the last item
// of a name winning.
TEST(SettingsMigrationPen, TouchRingsBecomeTouchStrips)
{
    RunCases(
        {
            {"ring mode: every rename, fast scroll becomes tap zones",
             Pen(3, {{"TouchRingModeName", S("M")},
                     {"TouchRingFunction", I(1)},
                     {"TouchRingSpeed", I(2)},
                     {"TouchRingDir", I(3)},
                     {"TouchRingKeystrokeName", S("k")},
                     {"Modifier", I(4)},
                     {"TouchRingCCWKeystroke", S("ccw")},
                     {"TouchRingCWKeystroke", S("cw")},
                     {"TouchRingFastScroll", I(1)}}),
             "map[" + kPenV +
                 ", TouchStripDirection:integer[3], TouchStripEnableTapZones:bool[true], "
                 "TouchStripFunction:integer[1], TouchStripKeystrokeDecrease:string[cw], "
                 "TouchStripKeystrokeIncrease:string[ccw], TouchStripKeystrokeName:string[k], "
                 "TouchStripModeName:string[M], TouchStripModifiers:integer[4], TouchStripSpeed2:integer[2]]",
             {}},
            {"fast scroll cut to 8 bits", Pen(3, {{"TouchRingModeName", S("M")}, {"TouchRingFastScroll", I(256)}}),
             "map[" + kPenV + ", TouchStripEnableTapZones:bool[false], TouchStripModeName:string[M]]", {}},
            {"strip group: renames, direction 0 becomes 1",
             Pen(3, {{"TouchStripSensorMethod", I(1)},
                     {"Name", S("N")},
                     {"TouchStripRepeats", B(true)},
                     {"KeystrokeName", S("k")},
                     {"Modifier", I(4)},
                     {"TouchStripKeystrokeUp", S("up")},
                     {"TouchStripKeystrokeDown", S("down")},
                     {"TouchStripDirection", I(0)}}),
             "map[" + kPenV +
                 ", TouchStripDirection:integer[1], TouchStripEnableTapZones:bool[true], "
                 "TouchStripKeystrokeDecrease:string[down], TouchStripKeystrokeIncrease:string[up], "
                 "TouchStripKeystrokeName:string[k], TouchStripModeName:string[N], TouchStripModifiers:integer[4], "
                 "TouchStripSensorMethod:integer[1]]",
             {}},
            {"strip direction 1 becomes -1", Pen(3, {{"TouchStripSensorMethod", I(1)}, {"TouchStripDirection", I(1)}}),
             "map[" + kPenV + ", TouchStripDirection:integer[-1], TouchStripSensorMethod:integer[1]]", {}},
            {"no strip direction becomes -1", Pen(3, {{"TouchStripSensorMethod", I(1)}}),
             "map[" + kPenV + ", TouchStripDirection:integer[-1], TouchStripSensorMethod:integer[1]]", {}},
            {"strip modes are named after their keys",
             Pen(3, {{"TouchStripModes", M({{"Mode00", M({})},
                                            {"Mode01", M({{"TouchStripModeName", S("old")}})},
                                            {"Mode02", S("not a map")},
                                            {"Mode03", M({})}})}}),
             "map[" + kPenV +
                 ", TouchStripModes:map[Mode00:map[TouchStripModeName:string[Mode00]], "
                 "Mode01:map[TouchStripModeName:string[Mode01]], Mode02:string[not a map], Mode03:map[]]]",
             {}},
            {"ring modes array: items were renamed first, then keyed by name; the last of a name wins",
             Pen(3, {{"TouchRingModesArray",
                      A({M({{"TouchRingModeName", S("A")}, {"TouchRingFunction", I(1)}}),
                         M({{"TouchRingModeName", S("B")}}), S("not a map"), Null(),
                         M({{"TouchRingModeName", S("A")}, {"TouchRingFunction", I(2)}})})}}),
             "map[" + kPenV +
                 ", TouchStripModes:map[A:map[TouchStripEnableTapZones:bool[false], TouchStripFunction:integer[2], "
                 "TouchStripModeName:string[A]], B:map[TouchStripEnableTapZones:bool[false], "
                 "TouchStripModeName:string[B]]]]",
             {}},
            {"a ring mode without a name is keyed by the empty text",
             Pen(3, {{"TouchRingModesArray", A({M({{"Other", I(1)}})})}}),
             "map[" + kPenV + ", TouchStripModes:map[:map[Other:integer[1]]]]",
             {"isValidXMLName"}},
        },
        SettingsMigration::MigratePen);
}

// At version 4 only the model step is left: TabletModel, as an integer, array or text, becomes
// SensorID, but ProductID is not read.
TEST(SettingsMigrationPen, TabletModelBecomesSensorIDWithoutProductIDs)
{
    RunCases(
        {
            {"model", Pen(4, {{"TabletModel", I(kModel)}}),
             "map[" + kPenV + ", SensorID:integer[" + Sid(kModelProduct) + "]]", {}},
            {"model array", Pen(4, {{"TabletModel", A({I(0), I(kModel)})}}),
             "map[" + kPenV + ", SensorID:array[0:integer[" + kInvalidSid + "], 1:integer[" + Sid(kModelProduct) +
                 "]]]",
             {}},
            {"model text", Pen(4, {{"TabletModel", S("50")}}),
             "map[" + kPenV + ", SensorID:integer[" + Sid(kModelProduct) + "]]", {}},
            {"product ids stay", Pen(4, {{"ProductID", S("132")}}),
             "map[" + kPenV + ", ProductID:string[132]]", {}},
            {"a sensor id already there wins", Pen(4, {{"SensorID", I(5)}, {"TabletModel", I(kModel)}}),
             "map[" + kPenV + ", SensorID:integer[5], TabletModel:integer[50]]", {}},
        },
        SettingsMigration::MigratePen);
}

// A version-1 tree of null nodes and empty containers passes every pen step and only gets its
// version; ApplicationMap and Modifier holding null stay where they are.
TEST(SettingsMigrationPen, NullNodesAndEmptyContainersPassEveryStep)
{
    const CSettingsMapPtr tree = Pen(1, {{"A", Null()},
                                         {"B", A({Null(), M({}), A({})})},
                                         {"C", M({{"ApplicationMap", Null()}, {"Modifier", Null()}})}});
    orveltest::DiagCapture diag;
    SettingsMigration::MigratePen(tree);
    EXPECT_EQ(tree->GetTraceString(), "map[A:null[], B:array[0:null[], 1:map[], 2:array[]], "
                                      "C:map[ApplicationMap:null[], Modifier:null[]], " + kPenV + "]");
    EXPECT_TRUE(diag.Assertions().empty());
}

// Trees of every node kind under the keys the steps look at, to show that
// no shape of an old file trips a step.
class MigrationTreeMaker {
public:
    // The seed fixes the trees drawn, so a failing seed can be rebuilt.
    explicit MigrationTreeMaker(uint32_t seed) : mRandom(seed) {}

    // Builds one node; depth bounds the nesting below it, each child getting depth - 1.
    CSettingsObjectPtr Make(int depth)
    {
        // At depth 0 only the six leaf kinds are drawn; above it kinds 7 and 8 both build maps, so
        // maps come twice as often as arrays.
        switch (Pick(depth > 0 ? 9 : 6)) {
        // Spreads the 32-bit draw over the signed 32-bit range, from -2^31 to 2^31 - 1.
        case 0: return I(static_cast<int64_t>(mRandom()) - 0x80000000LL);
        case 1: return I(Pick(4));
        // Either bracketed keystroke text or decimal text up to 69999, past the 16 bits the model
        // step keeps.
        case 2: return S(Pick(2) ? "[K]" : std::to_string(Pick(70000)));
        case 3: return B(Pick(2) != 0);
        case 4: return Null();
        case 5: return CSettingsKEString::New("k");
        case 6: {
            const CSettingsArrayPtr array = CSettingsArray::New();
            for (int n = Pick(4); n > 0; --n) {
                array->AddObject(Make(depth - 1));
            }
            return array;
        }
        default: {
            const CSettingsMapPtr map = CSettingsMap::New();
            for (int n = Pick(6); n > 0; --n) {
                map->SetKeyAndObject(kKeys[Pick(static_cast<int>(std::size(kKeys)))], Make(depth - 1));
            }
            return map;
        }
        }
    }

private:
    // The keys the migration steps read or write; map entries draw only from these, so each step
    // meets odd values under its own keys.
    static constexpr const char* kKeys[] = {
        "TabletModel", "ProductID", "SensorID", "ButtonName", "Keystroke", "String", "TouchRingCCWKeystroke",
        "TouchRingCWKeystroke", "ButtonFunction", "ButtonKeystrokeName", "StringName", "TouchRingName",
        "TouchRingModesArray", "TransducerAttributes", "TabletTransducer", "TabletControls",
        "TabletControlsSettings", "TransducerButtonSettings", "RadialFunctionHandle", "Modifier",
        "ApplicationMap", "ApplicationArray", "ApplicationId", "ApplicationName", "AppID1", "AppID2",
        "TouchRingModeName", "TouchRingFastScroll", "TouchStripSensorMethod", "TouchStripDirection",
        "TouchStripModes", "Mode00", "Mode01", "TouchStripModeName", "Name"};

    // Maps a draw into 0 to n - 1 by remainder; n must be positive.
    int Pick(int n) { return static_cast<int>(mRandom() % static_cast<uint32_t>(n)); }

    std::mt19937 mRandom;
};

// 300 seeds, each giving one pen tree and one touch tree at version 1, with the random part under
// the key Tree.
TEST(SettingsMigration, AnyShapeOfOldTreeMigrates)
{
    orveltest::DiagCapture diag;   // odd shapes are reported; that is all
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        // One maker serves both trees, so the touch tree is a different draw from the pen tree.
        MigrationTreeMaker maker(seed);
        CSettingsMapPtr tree = CSettingsMap::New();
        tree->SetKeyAndObject("Tree", maker.Make(5));
        tree->SetKeyAndInteger("ImportFileVersion", 1);
        ASSERT_EQ(SettingsMigration::MigratePen(tree), tree);
        // The migrated tree must carry the current pen version, ImportFileVersionPen, whatever its
        // contents.
        EXPECT_EQ(tree->IntegerForKeyWithDefault("ImportFileVersion", int64_t{0}), ImportFileVersionPen);

        tree = CSettingsMap::New();
        tree->SetKeyAndObject("Tree", maker.Make(5));
        tree->SetKeyAndInteger("TouchPrefsVersion", 1);
        ASSERT_EQ(SettingsMigration::MigrateTouch(tree), tree);
        // The touch tree must likewise end at ImportFileVersionTouch.
        EXPECT_EQ(tree->IntegerForKeyWithDefault("TouchPrefsVersion", int64_t{0}), ImportFileVersionTouch);
    }
}

} // namespace
