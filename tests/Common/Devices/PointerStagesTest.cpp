// Stages that need a touch device: side-button commands after the
// orientation stage, the relative double click on device timers, screen
// pixels, and the device's jitter depth.

#include "tests/Common/Devices/TouchDeviceFixture.h"

#include "Common/Devices/DeviceToScreenPixelsFilter.h"
#include "Common/Devices/RelativeDoubleClickFilter.h"
#include "Common/Devices/SidebuttonFilter.h"
#include "Common/Driver/TabletDriverInterface.h"
#include "Common/Filters/EventQueueFilter.h"
#include "Common/Filters/JitterFilter.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Filters/OrientationFilter.h"
#include "Platform/Clock.h"
#include "Platform/RunLoop.h"

#include <gtest/gtest.h>

#include <cmath>

#include <deque>
#include <functional>
#include <limits>

using namespace tdtest;
using namespace TouchEvents;

namespace {

class PointerStagesTest : public ::testing::Test {
protected:
    ~PointerStagesTest() override { CTabletDriverInterface::DisposeInstance(); }

    // Builds Stage from the device's filter list and any extra arguments, hands ownership to the
    // device through AppendFilter, and runs Init before returning the raw pointer.
    template <class Stage, class... Args>
    Stage* Append(CTestTD* device, Args&&... args)
    {
        auto* stage = static_cast<Stage*>(device->AppendFilter(
            std::make_unique<Stage>(device->GetFilterList(), std::forward<Args>(args)...)));
        stage->Init();
        return stage;
    }
    // In steps of 50 ms, so that timers started by a firing fire in turn.
    void Advance(double seconds)
    {
        // The 1e-9 slack keeps the summed 0.05 steps from adding a step: for 0.6, twelve steps run
        // even if done lands a hair under 0.6. A gap that is not a multiple of 0.05 rounds up to
        // whole steps.
        for (double done = 0.0; done < seconds - 1e-9; done += kStep) {
            mClock.AdvanceSeconds(kStep);
            plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
        }
        // A last pass runs timers due at the final time, including those started by the last
        // step's firings; Advance(0.0) runs only this pass.
        plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
    }
    static constexpr double kStep = 0.05;

    plat::ScopedManualClock mClock;
    ScopedOSType mOS{eOSX1012};
    CTreeStandIn mTree;
    std::shared_ptr<CStandInInterface::SCalls> mCalls = std::make_shared<CStandInInterface::SCalls>();
};

// ---- side buttons --------------------------------------------------------------

TEST_F(PointerStagesTest, SideButtonEventsCarryTheRenumberedButtonsCommands)
{
    // Four commands for button indexes 0 to 3, so the renumbering can be read off which command
    // each event carries.
    const SModelSpec spec{{MakeCommand(ELeftClick), MakeCommand(ERightClick), MakeCommand(EMiddleClick),
                           MakeCommand(ELeftDoubleClick)}};
    CTestTD* device = mTree.CreateAndInit(Sid(0xD0), spec);
    device->Set<uint32_t>("NumSidebuttons", 4u);
    auto* orientation = Append<COrientationFilter>(device);
    auto* buttons = Append<CSidebuttonFilter>(device);
    struct Case {
        uint16_t orientation;
        ECommandType down;
        ECommandType up;
    };
    // Orientations 1 and 2 keep the numbering; under orientation 3 button 0 takes button 3's
    // command and button 3 takes button 0's.
    for (const Case& c : {Case{1, ELeftClick, ELeftDoubleClick}, Case{3, ELeftDoubleClick, ELeftClick},
                          Case{2, ELeftClick, ELeftDoubleClick}}) {
        device->Set<uint16_t>("TabletOrientation", c.orientation);
        TouchData frame;
        frame.SetLogicalExtents(SPoint(1000, 600));
        // A state of 1 is a press and 0 a release; button 1's state 7 is neither, so only two
        // events are expected.
        frame.addSidebutton(Sidebutton(0, 1));
        frame.addSidebutton(Sidebutton(3, 0));
        frame.addSidebutton(Sidebutton(1, 7)); // neither pressed nor released
        ASSERT_TRUE(orientation->ProcessData(frame));
        ASSERT_TRUE(buttons->ProcessData(frame));
        ASSERT_EQ(frame.eventCount(), 2u) << c.orientation;
        EXPECT_EQ(frame.peekEvent<sidebuttonDown_publish>().GetType(), c.down) << c.orientation;
        EXPECT_EQ(frame.peekEvent<sidebuttonUp_publish>().GetType(), c.up) << c.orientation;
        EXPECT_EQ(frame.numSidebuttons(), 3u); // the records stay
    }
}

TEST_F(PointerStagesTest, AButtonWithoutACommandGetsADefaultOne)
{
    // Only button 0 has a command, so button 2 falls back to a default.
    CTestTD* device = mTree.CreateAndInit(Sid(0xD0), SModelSpec{{MakeCommand(ELeftClick)}});
    auto* buttons = Append<CSidebuttonFilter>(device);
    TouchData frame;
    frame.addSidebutton(Sidebutton(2, 0));
    buttons->ProcessData(frame);
    ASSERT_TRUE(frame.hasEvent(sidebuttonUp_publish));
    // The fallback compares equal to a default-constructed CCommand.
    EXPECT_EQ(frame.peekEvent<sidebuttonUp_publish>(), CCommand());
}

// ---- relative double click ------------------------------------------------------

// [script, relative double click, recorder]: the script stage adds the
// events the test queued to the next frame, as a recogniser would.
class RelativeDoubleClickTest : public PointerStagesTest {
protected:
    // The stages run as script, double-click stage, recorder, so the recorder sees each action
    // after the double-click stage has had it.
    RelativeDoubleClickTest()
    {
        mDevice = mTree.CreateAndInit(Sid(0xD0));
        mDevice->Set<double>("DoubleClickAssistMultiplier", 2.0);
        mScript = Append<CRecordingStage>(mDevice, kFilterIDMultiTouchAPI);
        // Drains the queued closures in order into whichever frame comes next, so each Press or
        // Move reaches the stage in the same ProcessData call.
        mScript->onFrame = [this](TouchData& frame) {
            while (!mPending.empty()) {
                mPending.front()(frame);
                mPending.pop_front();
            }
        };
        mStage = Append<CRelativeDoubleClickFilter>(mDevice);
        mRecorder = Append<CRecordingStage>(mDevice);
        mDevice->Connect(std::make_unique<CStandInInterface>(mCalls));
    }

    // A report with no fingers carrying the event; the action of the left
    // press as the publisher sees it.
    MouseAction Press(MouseButton button = eMouseButtonLeft, MouseAction action = eMouseActionDown)
    {
        // Queues the button event and then feeds a one-byte report, so the recorder's last frame
        // is the one that carried it.
        mPending.push_back([=](TouchData& f) { f.addEvent<mousebutton_publish>(MouseButtonData(button, action)); });
        mDevice->ProcessData({static_cast<uint8_t>(eUp)});
        return mRecorder->frames.back().peekEvent<mousebutton_publish>().action;
    }
    void Move()
    {
        // Queues a small cursor move; any move counts as pointer movement for the stage.
        mPending.push_back([](TouchData& f) { f.addEvent<cursormove_publish>(SSpaceTime(1, 0, 0.01)); });
        mDevice->ProcessData({static_cast<uint8_t>(eUp)});
    }

    CTestTD* mDevice = nullptr;
    CRecordingStage* mScript = nullptr;
    CRelativeDoubleClickFilter* mStage = nullptr;
    CRecordingStage* mRecorder = nullptr;
    std::deque<std::function<void(TouchData&)>> mPending;
};

TEST_F(RelativeDoubleClickTest, ASecondPressInTheAssistWindowBecomesADoubleClick)
{
    // The system's interval is 0.5 s, the multiplier 2: the window runs
    // from 0.5 s to 1.0 s after the first press.
    struct Case {
        double gap;
        MouseAction second;
    };
    // With the window at 0.5 to 1.0 s: a 0.3 s gap is before it, giving a plain down; 0.8 s is
    // inside, giving a double click; 1.2 s is after it, giving a plain down.
    for (const Case& c : {Case{0.3, eMouseActionDown}, Case{0.8, eMouseActionDoubleClick}, Case{1.2, eMouseActionDown}}) {
        // A hundred 50 ms steps let every timer from the previous case fire, so each case starts
        // idle.
        Advance(5.0); // back to idle from the last case
        ASSERT_EQ(mStage->State(), CRelativeDoubleClickFilter::kIdle) << c.gap;
        EXPECT_EQ(Press(), eMouseActionDown) << c.gap;
        EXPECT_EQ(mStage->State(), CRelativeDoubleClickFilter::kFirstPress);
        Advance(c.gap);
        EXPECT_EQ(Press(), c.second) << c.gap << " "
                                     << CRelativeDoubleClickFilter::StateName(mStage->State());
    }
}

TEST_F(RelativeDoubleClickTest, PointerMovementCancelsTheAssistAndOtherButtonsChangeNothing)
{
    Press();
    // 0.6 s is past the 0.5 s interval and inside the window.
    Advance(0.6);
    EXPECT_EQ(mStage->State(), CRelativeDoubleClickFilter::kAssistWindow);
    EXPECT_EQ(Press(eMouseButtonRight), eMouseActionDown);
    EXPECT_EQ(Press(eMouseButtonLeft, eMouseActionUp), eMouseActionUp);
    EXPECT_EQ(mStage->State(), CRelativeDoubleClickFilter::kAssistWindow);
    // Movement alone returns the stage to idle, without any timer firing.
    Move();
    EXPECT_EQ(mStage->State(), CRelativeDoubleClickFilter::kIdle);
    Advance(0.1);
    EXPECT_EQ(Press(), eMouseActionDown); // a first press again
    EXPECT_EQ(mStage->State(), CRelativeDoubleClickFilter::kFirstPress);
}

TEST_F(RelativeDoubleClickTest, WithMultiplierOneTheWindowClosesAtOnce)
{
    // Multiplier 1 makes the window run from 0.5 s to 0.5 s, so it has no length.
    mDevice->Set<double>("DoubleClickAssistMultiplier", 1.0);
    Press();
    Advance(0.5); // timer 78 fires, then timer 79 with 0 s
    // Runs only the run loop, so the zero-second timer started by the last firing can fire.
    Advance(0.0);
    EXPECT_EQ(mStage->State(), CRelativeDoubleClickFilter::kIdle);
    EXPECT_EQ(Press(), eMouseActionDown);
}

// ---- pixels ------------------------------------------------------------------------

class CPixels37 : public CDeviceToScreenPixelsFilter {
public:
    using CDeviceToScreenPixelsFilter::CDeviceToScreenPixelsFilter;
    double PixelsPerMM() const override { return 3.7; }
};

TEST_F(PointerStagesTest, MillimetresBecomeWholePixelsWithTheFractionsCarried)
{
    CTestTD* device = mTree.CreateAndInit(Sid(0xD0));
    auto* stage = Append<CPixels37>(device);
    std::vector<double> cursor;
    double scrolled = 0.0;
    for (int i = 0; i < 6; ++i) {
        TouchData frame;
        frame.addEvent<cursormove_publish>(SSpaceTime(1.0, -1.0, 0.01));
        frame.addEvent<pan_publish>(SSpaceTime(0.0, 2.0, 0.01));
        EXPECT_TRUE(stage->ProcessData(frame));
        const SSpaceTime move = frame.peekEvent<cursormove_publish>();
        cursor.push_back(move.movement.x);
        const double scroll = frame.peekEvent<pan_publish>().movement.y;
        EXPECT_EQ(scroll, std::trunc(scroll));
        scrolled += scroll;
        EXPECT_DOUBLE_EQ(move.movement.y, -move.movement.x); // signed fractions carry the same way
        EXPECT_DOUBLE_EQ(move.duration, 0.01);
    }
    // Cumulative x is 3.7, 7.4, 11.1, 14.8, 18.5, 22.2; whole pixels of 3, 7, 11, 14, 18, 22 give
    // moves of 3, 4, 4, 3, 4, 4.
    EXPECT_EQ(cursor, (std::vector<double>{3, 4, 4, 3, 4, 4}));
    // Scroll keeps its own fraction: 7.4 px a move, nothing lost.
    EXPECT_NEAR(scrolled + stage->ScrollRemainder().y, 6 * 7.4, 1e-9);
    TouchData broken;
    // An infinite move yields no movement and leaves no carried fraction behind.
    broken.addEvent<cursormove_publish>(SSpaceTime(std::numeric_limits<double>::infinity(), 0.0, 0.01));
    stage->ProcessData(broken);
    EXPECT_EQ(broken.peekEvent<cursormove_publish>().movement.x, 0.0);
    EXPECT_EQ(stage->CursorRemainder().x, 0.0);
}

// ---- jitter depth --------------------------------------------------------------------

TEST_F(PointerStagesTest, TheJitterDepthIsTheManagersWhereItHasOne)
{
    CTestTD* device = mTree.CreateAndInit(Sid(0xD0));
    // With no jitter stage yet, the call has nothing to set.
    device->SetJitterFilterDepth(4); // no jitter stage: nothing
    auto* jitter = Append<CJitterFilter>(device, uint16_t{2}, 2u);
    device->SetJitterFilterDepth(4);
    EXPECT_EQ(jitter->FilterDepth(), 4);
    // Once the manager holds a JitterFilterDepth of 3, that value wins over the 4 passed to the
    // device.
    mTree.AddManagerValue<uint16_t>("JitterFilterDepth", EParameterIDJitterFilterDepth, 3);
    device->SetJitterFilterDepth(4);
    EXPECT_EQ(jitter->FilterDepth(), 3);
}

} // namespace

namespace {

// ---- event queue through the device's packets ----------------------------------------

TEST_F(PointerStagesTest, TheDeviceHandsTouchEventPacketsToTheQueue)
{
    CTestTD* device = mTree.CreateAndInit(Sid(0xD0));
    auto* queue = Append<CEventQueueFilter>(device);
    device->Set<bool>("TouchOverride", true);
    TouchData frame;
    frame.addEvent<tap>(3u);
    // The tap frame is held back from the chain, and the queue keeps a record for the Get below.
    EXPECT_FALSE(queue->ProcessData(frame));

    CEventPacket packet;
    packet.SetCommand(ECommandGet).AddKeyInt(EParameterIDTouchEvent, 0);
    device->ProcessEvent(packet);
    EXPECT_EQ(packet.Status(), ORVSTATUS_SUCCESS);
    XtraTouchEventData record;
    ASSERT_TRUE(CEventQueueFilter::RecordFromPacket(packet, record));
    EXPECT_EQ(record.code, 15);

    CEventPacket again;
    again.SetCommand(ECommandGet).AddKeyInt(EParameterIDTouchEvent, 0);
    device->ProcessEvent(again);
    // The first Get took the only queued record, so the second finds none.
    EXPECT_EQ(again.Status(), ORVSTATUS_OBJECT_NOT_FOUND);
}

} // namespace
