// The settings tables against the lists of what each node saves, starts
// with and who sets it, written out here apart from the rows: a row that
// says another default, saves what is not saved or lets a peer set a value
// of the sensor fails here.

#include "Common/Devices/AbsoluteTD.h"
#include "Common/Devices/SettingTable.h"
#include "Common/Devices/TDManager.h"
#include "Common/Devices/TouchDevice.h"
#include "Common/Devices/TouchPadTD.h"
#include "Common/Settings/SettingsMap.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <span>
#include <string>

namespace {

enum class ESTLife { eSaved, eRun };

// How a setting starts: with a number (a flag as 0 or 1), with text, as the
// device chooses (by its model, sensor or system), or as the node of its
// kind does (a sensor id, a size, a list).
struct SSTStart {
    enum class EKind { eNumber, eText, eChosen, eNode } kind;
    double number = 0.0;
    const char* text = "";
};
constexpr SSTStart STNumber(double number_I)
{
    return {SSTStart::EKind::eNumber, number_I, ""};
}
constexpr SSTStart STText(const char* text_I)
{
    return {SSTStart::EKind::eText, 0.0, text_I};
}
constexpr SSTStart kSTChosen{SSTStart::EKind::eChosen};
constexpr SSTStart kSTNode{SSTStart::EKind::eNode};

struct SSTExpected {
    const char* name;
    ESTLife life;
    SSTStart start;
    ESettingSetter setter = ESettingSetter::ePeer;
};

constexpr ESettingSetter kSTSensor = ESettingSetter::eSensor;

// Every touch device's. Saved: the save list (the sensor's id, interface
// path and wireless id, the switches, sizes, side-button count, chain,
// orientation, buttons, left-handed mode, the rejection opt-out), and every
// value a restore reads back, so that what it brings lasts.
const SSTExpected kSTDevice[] = {
    {"SensorID", ESTLife::eSaved, kSTNode, kSTSensor},
    {"HIDInstanceID", ESTLife::eSaved, STText(""), kSTSensor},
    {"WLModuleID", ESTLife::eSaved, STText(""), kSTSensor},
    {"Enabled", ESTLife::eSaved, kSTChosen},
    {"PenEnabled", ESTLife::eSaved, STNumber(-1)},
    {"DisplayID", ESTLife::eSaved, STText("")},
    {"PhysicalExtents", ESTLife::eSaved, kSTNode},
    {"LogicalExtents", ESTLife::eSaved, kSTNode},
    // The model's count: 4 on the Tessel and Quarrin pads, 2 on Kelbin.
    {"NumSidebuttons", ESTLife::eSaved, kSTChosen, kSTSensor},
    {"FilterList", ESTLife::eSaved, kSTNode},
    {"UseOrvelGestures", ESTLife::eSaved, STNumber(1)},
    {"TabletOrientation", ESTLife::eSaved, STNumber(1)},
    {"Sidebuttons", ESTLife::eSaved, kSTNode},
    {"LeftHandedMode", ESTLife::eSaved, STNumber(0)},
    {"DisableRejectionStateFromDown", ESTLife::eSaved, kSTNode, ESettingSetter::eDriver},
    {"DoubleClickAssistMultiplier", ESTLife::eSaved, STNumber(1.0)},
    {"ScrollingSpeed", ESTLife::eSaved, STNumber(0.0)},
    {"AddAFingerToLeftClickEnabled", ESTLife::eSaved, STNumber(0)},
    {"AddAFingerToRightClickEnabled", ESTLife::eSaved, STNumber(0)},
    {"DragEnabled", ESTLife::eSaved, kSTChosen},
    {"DragLockEnabled", ESTLife::eSaved, STNumber(0)},
    {"GestureScrollEnabled", ESTLife::eSaved, STNumber(1)},
    {"GestureScrollDirection", ESTLife::eSaved, STNumber(0)},
    // 1 keeps the gesture's direction for the poster to turn as the
    // system's scroll direction says: scrolling follows the system.
    {"GestureScrollBehavior", ESTLife::eSaved, STNumber(1)},
    {"GestureZoomEnabled", ESTLife::eSaved, STNumber(1)},
    {"GestureRotateEnabled", ESTLife::eSaved, STNumber(1)},
    {"GestureSwipeEnabled", ESTLife::eSaved, kSTChosen},
    {"GestureEdgeSwipeEnabled", ESTLife::eSaved, kSTChosen},
    {"GestureSwipeFromRightEnabled", ESTLife::eSaved, kSTChosen},
    {"TapToClickEnabled", ESTLife::eSaved, STNumber(1)},
    {"Tap2ToRightClickEnabled", ESTLife::eSaved, STNumber(1)},
    {"Gesture3FDragEnabled", ESTLife::eSaved, kSTChosen},
    {"Gesture3FSwipeEnabled", ESTLife::eSaved, kSTChosen},
    {"Gesture3FSwipeUpEnabled", ESTLife::eSaved, kSTChosen},
    {"Gesture3FSwipeDownEnabled", ESTLife::eSaved, kSTChosen},
    {"Gesture3FTapHoldEnabled", ESTLife::eSaved, kSTChosen},
    {"Gesture3FDoubleTapHoldEnabled", ESTLife::eSaved, kSTChosen},
    {"Gesture4FSwipeLeftRightEnabled", ESTLife::eSaved, STNumber(1)},
    {"Gesture4FPinchEnabled", ESTLife::eSaved, STNumber(1)},
    {"Gesture4FSpreadEnabled", ESTLife::eSaved, STNumber(1)},
    {"Gesture4FSwipeUpEnabled", ESTLife::eSaved, STNumber(1)},
    {"Gesture4FSwipeDownEnabled", ESTLife::eSaved, STNumber(1)},
    {"Gesture5FTapHoldEnabled", ESTLife::eSaved, STNumber(1)},
    {"Gesture5FSwipeDownEnabled", ESTLife::eSaved, STNumber(1)},
    {"GestureSmartZoomEnabled", ESTLife::eSaved, kSTChosen},
    {"Version", ESTLife::eRun, STNumber(0), kSTSensor},
    {"HidEnabled", ESTLife::eRun, kSTChosen},
    // The model's greatest number of fingers.
    {"FingersSupported", ESTLife::eRun, kSTChosen, kSTSensor},
};

// The manager's: nine saved, the rest for the run.
const SSTExpected kSTManager[] = {
    {"PHRCLevel", ESTLife::eSaved, STNumber(1)},
    {"PHRCEnabled", ESTLife::eSaved, STNumber(1)},
    {"PHRCAnimationDelay", ESTLife::eRun, STNumber(0.5)},
    {"AllowMultipleGestures", ESTLife::eRun, STNumber(0)},
    {"PanScrollHysteresis", ESTLife::eRun, STNumber(5.0)},
    {"MaxGestureTime", ESTLife::eRun, STNumber(0.3)},
    {"MaxAngleChange", ESTLife::eRun, STNumber(15.0)},
    {"ParallelMovementTolerance", ESTLife::eRun, STNumber(30.0)},
    {"SameSpeedTolerance", ESTLife::eRun, STNumber(1.5)},
    {"ThrowStepInterval", ESTLife::eRun, STNumber(0.01)},
    {"FastScrollingFactor", ESTLife::eRun, STNumber(3.0)},
    {"ContinuousAppSwitchGranularity", ESTLife::eRun, STNumber(5.0)},
    {"MaxTapLength", ESTLife::eRun, STNumber(0.15)},
    {"MinTapLength", ESTLife::eRun, STNumber(0.0)},
    {"MaxTapDistance", ESTLife::eRun, STNumber(5.0)},
    {"TapClickDelayWithDrag", ESTLife::eRun, STNumber(0.19)},
    {"DeadManTimeout", ESTLife::eRun, STNumber(10.0)},
    {"StickyDragReleaseTime", ESTLife::eRun, STNumber(0.25)},
    {"ForceMultiCal", ESTLife::eRun, STNumber(0)},
    {"ComPortName", ESTLife::eRun, STText("")},
    {"DebugForceTDType", ESTLife::eRun, STText("Undefined")},
    // The system's double-click interval.
    {"DoubleTapTime", ESTLife::eRun, kSTChosen},
    {"PenInCalibration", ESTLife::eRun, STNumber(0)},
    {"OEMDefaultsExist", ESTLife::eRun, STNumber(0)},
    {"GesturesEnabled", ESTLife::eSaved, STNumber(1)},
    {"AdvancedGesturesEnabled", ESTLife::eSaved, STNumber(1)},
    {"GesturesF1F2TimeoutMS", ESTLife::eSaved, STNumber(400)},
    {"GesturesPanScrollHysteresisMM", ESTLife::eSaved, STNumber(3)},
    {"GesturesZoomHysteresisMM", ESTLife::eSaved, STNumber(10)},
    {"GesturesRotateHysteresisDeg", ESTLife::eSaved, STNumber(5)},
    {"TAFClickF1F2TimeoutMS", ESTLife::eSaved, STNumber(500)},
    {"TouchEnabled", ESTLife::eRun, STNumber(1)},
    {"ThreshRotationDegrees", ESTLife::eRun, STNumber(0.0)},
};

// The relative pads': the curve and speed (restored, so saved) by the
// system, the gesture tuning each model's own but for the edge test.
const SSTExpected kSTPad[] = {
    {"CursorAccelerationCurve", ESTLife::eSaved, kSTChosen},
    {"CursorSpeed", ESTLife::eSaved, kSTChosen},
    {"MinFingerDistanceForRotation", ESTLife::eRun, kSTChosen},
    {"MinGestureDataPoints", ESTLife::eRun, kSTChosen},
    {"EdgeTestValue", ESTLife::eRun, STNumber(50)},
    {"RotationHysteresisAngle", ESTLife::eRun, kSTChosen},
    {"ZoomHysteresis", ESTLife::eRun, kSTChosen},
};

const SSTExpected kSTAbsolute[] = {
    {"Absolute", ESTLife::eRun, STNumber(1)},
};

void STCheckTable(std::span<const SSetting> table_I, std::span<const SSTExpected> expected_I)
{
    std::set<std::string> listed;
    for (const SSTExpected& want : expected_I) {
        SCOPED_TRACE(want.name);
        listed.insert(want.name);
        const SSetting* row = SettingTable::Find(table_I, want.name);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->Saved(), want.life == ESTLife::eSaved);
        EXPECT_EQ(row->setter, want.setter);
        EXPECT_EQ(row->Chosen(), want.start.kind == SSTStart::EKind::eChosen);
        if (want.start.kind == SSTStart::EKind::eNumber) {
            EXPECT_EQ(row->byDefault, want.start.number);
        } else if (want.start.kind == SSTStart::EKind::eText) {
            EXPECT_STREQ(row->textByDefault, want.start.text);
        }
    }
    for (const SSetting& row : table_I) {
        EXPECT_TRUE(listed.count(row.name) == 1) << row.name << " is a row no list names";
    }
}

} // namespace

TEST(SettingTables, EachTableSavesStartsAndLetsSetAsItsListSays)
{
    {
        SCOPED_TRACE("device");
        STCheckTable(CTouchDevice::Settings(), kSTDevice);
    }
    {
        SCOPED_TRACE("manager");
        STCheckTable(CTDManager::Settings(), kSTManager);
    }
    {
        SCOPED_TRACE("relative pad");
        STCheckTable(CTouchPadTD::OwnSettings(), kSTPad);
    }
    {
        SCOPED_TRACE("absolute");
        STCheckTable(CAbsoluteTD::OwnSettings(), kSTAbsolute);
    }
}

namespace {

// One element of a file under the name "V", as the file's reader makes it.
CSettingsMapPtr STFileOf(const std::string& element_I)
{
    return CSettingsMap::ReadFromXMLBuffer("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root type=\"map\"><V " +
                                           element_I + "</V></root>\n");
}

// A verdict as a line shows it: "fits 0.5", or the entry and the reason.
std::string STVerdictOf(const SSetting& row_I, const std::string& element_I)
{
    const CSettingsMapPtr file = STFileOf(element_I);
    if (!file) {
        return "(no file)";
    }
    const SettingTable::SVerdict verdict = SettingTable::Judge(row_I, *file, "V");
    switch (verdict.state) {
    case SettingTable::SVerdict::EState::eAbsent: return "absent";
    case SettingTable::SVerdict::EState::eNotJudged: return "not judged";
    case SettingTable::SVerdict::EState::eFits:
        return "fits " + (row_I.type == ESettingType::eText   ? verdict.text
                          : row_I.type == ESettingType::eFlag ? std::string(verdict.flag ? "true" : "false")
                                                              : SettingTable::ShownNumber(row_I, verdict.number));
    case SettingTable::SVerdict::EState::eUnfit: break;
    }
    return verdict.shown + " (" + SettingTable::Reason(row_I, verdict) + ")";
}

constexpr SSetting kSTFlag = Setting("V", EParameterIDNothing, ESettingType::eFlag, ESettingLife::eSaved);
constexpr SSetting kSTByte = Setting("V", EParameterIDNothing, ESettingType::eUInt8, ESettingLife::eSaved);
constexpr SSetting kSTShort = Setting("V", EParameterIDNothing, ESettingType::eInt16, ESettingLife::eSaved);
constexpr SSetting kSTWord = Setting("V", EParameterIDNothing, ESettingType::eUInt16, ESettingLife::eSaved).Ranged(0, 3);
constexpr SSetting kSTCount = Setting("V", EParameterIDNothing, ESettingType::eUInt32, ESettingLife::eSaved);
constexpr SSetting kSTFactor =
    Setting("V", EParameterIDNothing, ESettingType::eDouble, ESettingLife::eSaved).Ranged(0.0, kSettingNoUpperLimit);
constexpr SSetting kSTSpeed = Setting("V", EParameterIDNothing, ESettingType::eDouble, ESettingLife::eSaved).Ranged(-1, 1);
constexpr SSetting kSTText = Setting("V", EParameterIDNothing, ESettingType::eText, ESettingLife::eSaved);
constexpr SSetting kSTSize = Setting("V", EParameterIDNothing, ESettingType::eSize, ESettingLife::eSaved);

} // namespace

// An element of a type the file's format does not know, under the name of a
// setting the table reads, is an entry that does not fit, whatever its text
// would be in a type it knows: never the absence of one, which would leave
// the setting as it is without a word.
TEST(SettingTables, AnElementOfATypeTheFormatDoesNotKnowDoesNotFitAnyKindOfRow)
{
    struct SCase {
        const SSetting* row;
        const char* element;
        const char* verdict;
    };
    const SCase cases[] = {
        {&kSTFlag, "type=\"boolean\">false", "\"false\" (a type it does not read, \"boolean\"; it takes true or false)"},
        {&kSTFlag, "type=\"Bool\">true", "\"true\" (a type it does not read, \"Bool\"; it takes true or false)"},
        {&kSTByte, "type=\"int\">2", "2 (a type it does not read, \"int\"; it takes 0 to 255)"},
        {&kSTShort, "type=\"Integer\">-2", "-2 (a type it does not read, \"Integer\"; it takes -32768 to 32767)"},
        {&kSTWord, "type=\"integer \">2", "2 (a type it does not read, \"integer \"; it takes 0 to 3)"},
        {&kSTCount, "type=\"uint32\">7", "7 (a type it does not read, \"uint32\"; it takes 0 to 4294967295)"},
        {&kSTSpeed, "type=\"real\">0.5", "0.5 (a type it does not read, \"real\"; it takes -1 to 1)"},
        {&kSTFactor, "type=\"float\">0.5", "0.5 (a type it does not read, \"float\"; it takes 0 or more)"},
        {&kSTText, "type=\"text\">1", "1 (a type it does not read, \"text\"; it takes text)"},
        // Its text as written, quoted as any text is; a type that spells a
        // number quoted too.
        {&kSTFlag, "type=\"1\">", "\"\" (a type it does not read, \"1\"; it takes true or false)"},
        {&kSTText, "type=\"Map\"><a type=\"integer\">1</a>", "1 (a type it does not read, \"Map\"; it takes text)"},
        // A size or a list: its node reads it, not the table.
        {&kSTSize, "type=\"point\">1", "absent"},
        // The types it knows, as before.
        {&kSTFlag, "type=\"bool\">false", "fits false"},
        {&kSTCount, "type=\"integer\">7", "fits 7"},
        {&kSTFactor, "type=\"double\">0.5", "fits 0.5"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.element);
        EXPECT_EQ(STVerdictOf(*c.row, c.element), c.verdict);
    }
}

// A double setting judges the number a file wrote, not the double it rounds
// to: a whole number a double does not hold exactly is refused in every
// form, an element of type "double" too, and named as the file wrote it; one
// it holds exactly is taken (a save writes 1e20 as
// 100000000000000000000.000000). A number past what a double holds, or
// none, says so, whatever the row's range.
TEST(SettingTables, ADoubleRowJudgesTheNumberAsTheFileWroteIt)
{
    const std::string past53 = " (a whole number past 53 bits, which it cannot hold exactly)";
    struct SCase {
        const SSetting* row;
        const char* element;
        std::string verdict;
    };
    const SCase cases[] = {
        {&kSTFactor, "type=\"double\">9007199254740993", "9007199254740993" + past53},
        {&kSTFactor, "type=\"double\">9007199254740993.0", "9007199254740993.0" + past53},
        {&kSTFactor, "type=\"double\">9.007199254740993e15", "9.007199254740993e15" + past53},
        {&kSTFactor, "type=\"double\">18446744073709551619", "18446744073709551619" + past53},
        {&kSTFactor, "type=\"double\">-9007199254740993.000000", "-9007199254740993.000000" + past53},
        {&kSTSpeed, "type=\"double\">9007199254740993", "9007199254740993" + past53},
        {&kSTSpeed, "type=\"double\">9007199254740993.0", "9007199254740993.0" + past53},
        {&kSTFactor, "type=\"integer\">9007199254740993", "9007199254740993" + past53},
        {&kSTFactor, "type=\"integer\">9223372036854775807", "9223372036854775807" + past53},
        {&kSTFactor, "type=\"string\">9007199254740993.0", "9007199254740993.0" + past53},
        // Held exactly: taken.
        {&kSTFactor, "type=\"double\">9007199254740992.0", "fits 9007199254740992"},
        {&kSTFactor, "type=\"double\">9007199254740994", "fits 9007199254740994"},
        {&kSTFactor, "type=\"integer\">9007199254740994", "fits 9007199254740994"},
        {&kSTFactor, "type=\"integer\">9223372036854775808", "fits 9223372036854775808"},
        {&kSTFactor, "type=\"double\">1e20", "fits 1e+20"},
        {&kSTFactor, "type=\"double\">100000000000000000000.000000", "fits 1e+20"},
        // A fraction rounds, as a double's does.
        {&kSTFactor, "type=\"double\">9007199254740993.5", "fits 9007199254740994"},
        {&kSTFactor, "type=\"double\">0.1", "fits 0.1"},
        // Past what a double holds, or no number.
        {&kSTFactor, "type=\"double\">1e400", "1e400 (a number past what a double holds; it takes 0 or more)"},
        {&kSTFactor, "type=\"double\">inf", "inf (a number past what a double holds; it takes 0 or more)"},
        {&kSTSpeed, "type=\"double\">-1e400", "-1e400 (a number past what a double holds; it takes -1 to 1)"},
        {&kSTSpeed, "type=\"double\">-inf", "-inf (a number past what a double holds; it takes -1 to 1)"},
        {&kSTFactor, "type=\"string\">1e400", "1e400 (a number past what a double holds; it takes 0 or more)"},
        {&kSTFactor, "type=\"double\">1e-400", "1e-400 (a number past what a double holds; it takes 0 or more)"},
        {&kSTSpeed, "type=\"double\">nan", "nan (not a number; it takes -1 to 1)"},
        // Out of range, named as written.
        {&kSTSpeed, "type=\"double\">1.500000", "1.500000 (-1 to 1)"},
        {&kSTFactor, "type=\"double\">-0.5", "-0.5 (0 or more)"},
        // A double where an integer is kept, named as written.
        {&kSTWord, "type=\"double\">3.000000", "3.000000 (a form it does not read; it takes 0 to 3)"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.element);
        EXPECT_EQ(STVerdictOf(*c.row, c.element), c.verdict);
    }
}

namespace {

// What a file's element under "V" is where a map of settings is read.
std::string STMapVerdictOf(const std::string& element_I)
{
    const CSettingsMapPtr file = STFileOf(element_I);
    if (!file) {
        return "(no file)";
    }
    const SettingTable::SVerdict verdict = SettingTable::JudgeMap(*file, "V");
    switch (verdict.state) {
    case SettingTable::SVerdict::EState::eAbsent: return "absent";
    case SettingTable::SVerdict::EState::eFits: return "a map";
    default: break;
    }
    return verdict.shown + " (" + SettingTable::MapReason(verdict) + ")";
}

constexpr SSetting kSTCommand = Setting("V", EParameterIDNothing, ESettingType::eInt32, ESettingLife::eSaved);
constexpr SSetting kSTSensorID = Setting("V", EParameterIDNothing, ESettingType::eSensorID, ESettingLife::eSaved);
constexpr SSetting kSTPlaceRows[] = {
    Setting("F", EParameterIDNothing, ESettingType::eFlag, ESettingLife::eSaved),
    Setting("N", EParameterIDNothing, ESettingType::eInt16, ESettingLife::eSaved),
};

} // namespace

// The maps that hold settings are read only as maps: another kind, or an
// element of a type the format does not know (named by what it holds), is
// none; a place's path is walked map by map down to its rows.
TEST(SettingTables, AMapOfSettingsIsReadOnlyAsAMapAndItsRowsAtTheirPlace)
{
    const std::pair<const char*, const char*> maps[] = {
        {"type=\"map\"><a type=\"integer\">1</a>", "a map"},
        {"type=\"dict\"><a type=\"integer\">1</a><b type=\"bool\">true</b>",
         "(2 elements) (a type it does not read, \"dict\"; it takes a map)"},
        {"type=\"Map\"><a type=\"integer\">1</a>", "(1 element) (a type it does not read, \"Map\"; it takes a map)"},
        {"type=\"dict\">", "\"\" (a type it does not read, \"dict\"; it takes a map)"},
        {"type=\"integer\">5", "5 (a form it does not read; it takes a map)"},
        {"type=\"string\">abc", "\"abc\" (a form it does not read; it takes a map)"},
        {"type=\"array\"><ArrayElement type=\"integer\">1</ArrayElement>",
         "(a list) (a form it does not read; it takes a map)"},
    };
    for (const auto& [element, verdict] : maps) {
        SCOPED_TRACE(element);
        EXPECT_EQ(STMapVerdictOf(element), verdict);
    }
    EXPECT_EQ(STMapVerdictOf("type=\"map\">"), "a map");

    // Rows of the kinds only nested elements and the device's key have.
    struct SRowCase {
        const SSetting* row;
        const char* element;
        const char* verdict;
    };
    const SRowCase rows[] = {
        {&kSTCommand, "type=\"integer\">-5", "fits -5"},
        {&kSTCommand, "type=\"integer\">4294967298", "4294967298 (-2147483648 to 2147483647)"},
        {&kSTCommand, "type=\"integer\">2.5abc",
         "\"2.5abc\" (a form it does not read; it takes -2147483648 to 2147483647)"},
        {&kSTSensorID, "type=\"integer\">4087415006", "fits 4087415006"},
        {&kSTSensorID, "type=\"string\">4087415006", "fits 4087415006"},
        {&kSTSensorID, "type=\"integer\">0x10", "\"0x10\" (a form it does not read; it takes 0 to 4294967295)"},
        {&kSTSensorID, "type=\"date\">2026", "2026 (a type it does not read, \"date\"; it takes 0 to 4294967295)"},
        {&kSTSensorID, "type=\"integer\">-1", "-1 (0 to 4294967295)"},
        // A number element whose text is no number is no text either.
        {&kSTText, "type=\"double\">1e400", "1e400 (text)"},
        {&kSTText, "type=\"integer\">18446744073709551619", "18446744073709551619 (text)"},
        {&kSTText, "type=\"string\">1e400", "fits 1e400"},
    };
    for (const auto& [row, element, verdict] : rows) {
        SCOPED_TRACE(element);
        EXPECT_EQ(STVerdictOf(*row, element), verdict);
    }

    const SettingTable::SPlace place{"A/B", kSTPlaceRows};
    const std::pair<const char*, const char*> walks[] = {
        {"", ""},
        {"<A type=\"map\"/>", ""},
        {"<A type=\"map\"><B type=\"map\"><F type=\"bool\">true</F><N type=\"integer\">-3</N></B></A>", ""},
        {"<A type=\"dict\"><B type=\"map\"/></A>", "P/A (1 element) a type it does not read, \"dict\"; it takes a map"},
        {"<A type=\"map\"><B type=\"integer\">1</B></A>", "P/A/B 1 a form it does not read; it takes a map"},
        {"<A type=\"map\"><B type=\"map\"><F type=\"boolean\">true</F></B></A>",
         "P/A/B/F \"true\" a type it does not read, \"boolean\"; it takes true or false"},
        {"<A type=\"map\"><B type=\"map\"><N type=\"integer\">0x10</N></B></A>",
         "P/A/B/N \"0x10\" a form it does not read; it takes -32768 to 32767"},
    };
    for (const auto& [inside, refused] : walks) {
        SCOPED_TRACE(inside);
        const CSettingsMapPtr owner =
            CSettingsMap::ReadFromXMLBuffer(std::string("<root type=\"map\">") + inside + "</root>");
        ASSERT_TRUE(owner);
        const std::optional<SettingTable::SRefused> found = SettingTable::Refused(place, *owner, "P");
        EXPECT_EQ(found ? found->place + " " + found->shown + " " + found->reason : std::string(), refused);
    }
}
