// The settings tables against the lists of what each node saves, starts
// with and who sets it, written out here apart from the rows: a row that
// says another default, saves what is not saved or lets a peer set a value
// of the sensor fails here.

#include "Common/Devices/AbsoluteTD.h"
#include "Common/Devices/SettingTable.h"
#include "Common/Devices/TDManager.h"
#include "Common/Devices/TouchDevice.h"
#include "Common/Devices/TouchPadTD.h"

#include <gtest/gtest.h>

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
