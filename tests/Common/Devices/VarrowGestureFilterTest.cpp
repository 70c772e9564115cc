// The monolithic gesture stage through a device chain [gesture, recorder]:
// the sensor is 4096 x 3072 counts on 200 x 150 mm (20 counts per mm), the
// display 1920 x 1080 pixels; frames come every 10 ms.

#include "tests/Common/Devices/TouchDeviceFixture.h"
#include "tests/Support/DiagCapture.h"

#include "Common/Devices/VarrowGestureFilter.h"
#include "Common/Driver/TabletDriverInterface.h"
#include "Common/Filters/ThrowData.h"
#include "Platform/Clock.h"
#include "Platform/RunLoop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tdtest;
using namespace TouchEvents;

namespace {

// Sensor counts per millimetre. onDecode multiplies each contact's millimetres by it and
// truncates, so 51 mm becomes 1020 counts and 50 mm becomes 1000, the position the click test
// checks.
constexpr int kCountsPerMM = 20;

// A contact as the tests write it, in millimetres. The default state eDown | eHover is what Send
// reports for a finger unless a test passes eDown or eUp, and Lift overwrites it with eUp.
struct SContact {
    uint32_t id;
    double xMM;
    double yMM;
    uint32_t state = eDown | eHover;
};

// Builds one device whose chain is the gesture stage followed by a recorder, so any frame the
// recorder holds is one the stage let through. Each Send decodes exactly one report, built from
// mNext.
class VarrowGestureTest : public ::testing::Test {
protected:
    // Disposes the CTabletDriverInterface instance so a later test does not start from this one's
    // state.
    ~VarrowGestureTest() override { CTabletDriverInterface::DisposeInstance(); }

    // The device values a model of this family carries beyond the common ones.
    void Build(EOSType os_I = eOSX1012, SPoint physical_I = SPoint(20000, 15000))
    {
        // The OS type is set before the device is created and the stage initialised. The pinch
        // test rebuilds once per case to switch it.
        ScopedOSType::Set(os_I);
        mDevice = mTree.CreateAndInit(Sid(0xD0));
        for (const char* name : {"UseOrvelGestures", "GestureSmartZoomEnabled", "GestureSwipeFromRightEnabled",
                                 "Gesture3FDoubleTapHoldEnabled", "Tap2ToRightClickEnabled"}) {
            mDevice->Set<bool>(name, true);
        }
        // Ties the stage to display "1", the record the portrait test rewrites to move the edge
        // line.
        mDevice->Set<std::string>("DisplayID", "1");
        // The order of AppendFilter calls is the chain order. Send relies on the recorder coming
        // after the stage to tell frames that passed from frames that ended.
        auto* stage = mDevice->AppendFilter(std::make_unique<CVarrowGestureFilter>(mDevice->GetFilterList()));
        mStage = static_cast<CVarrowGestureFilter*>(stage);
        mStage->Init();
        mRecorder = static_cast<CRecordingStage*>(
            mDevice->AppendFilter(std::make_unique<CRecordingStage>(mDevice->GetFilterList())));
        mRecorder->Init();
        // physical_I goes to the interface unchanged; SPoint(0, 0) is the case that leaves
        // CountsPerMM at 0.
        auto interface = std::make_unique<CStandInInterface>(mCalls);
        interface->physical = physical_I;
        // The hook is installed before Connect, so the first processed report already carries
        // mNext's contacts.
        mDevice->onDecode = [this](TouchData& frame) {
            for (const SContact& c : mNext) {
                Finger finger;
                finger.SetID(c.id);
                finger.SetState(c.state);
                finger.SetPosition(static_cast<int>(c.xMM * kCountsPerMM), static_cast<int>(c.yMM * kCountsPerMM));
                finger.SetConfidenceLite();
                frame.addFinger(finger);
            }
        };
        mDevice->Connect(std::move(interface));
    }

    void Feature(const char* name_I, bool on_I) { mDevice->Set<bool>(name_I, on_I); }

    // One report; the frame the recorder saw of it, or null when it ended
    // in the gesture stage.
    TouchData* Send(std::vector<SContact> contacts_I)
    {
        // Each report is stamped 10 ms after the last, so tap timers, throw speeds and the timer
        // windows all count in these steps.
        mNext = std::move(contacts_I);
        mTime += 0.01;
        mDevice->nextTimestamp = mTime;
        const size_t before = mRecorder->frames.size();
        mDevice->ProcessData({0});
        // The pointer points into the recorder's vector and may dangle after the next Send appends
        // to it. Tests that keep frames across Sends copy them, as Scroll does.
        return mRecorder->frames.size() > before ? &mRecorder->frames.back() : nullptr;
    }
    // Fingers at rest for some frames, then moved by a step per frame; the
    // last frame's.
    TouchData* Hold(std::vector<SContact> contacts_I, int frames_I)
    {
        // Returns null when frames_I is 0 or when the stage ended the last frame.
        TouchData* last = nullptr;
        for (int n = 0; n < frames_I; ++n) {
            last = Send(contacts_I);
        }
        return last;
    }
    TouchData* Lift(std::vector<SContact> contacts_I)
    {
        // Every contact is marked lifted in the same report, at the positions given.
        for (SContact& c : contacts_I) {
            c.state = eUp;
        }
        return Send(contacts_I);
    }
    void Advance(double seconds_I)
    {
        // Steps the manual clock 50 ms at a time and runs the main run loop once per step, so each
        // timer due in that step fires. The 1e-9 margin keeps rounding in the summed steps from
        // adding a step, so 0.35 s makes exactly 7 steps.
        for (double done = 0.0; done < seconds_I - 1e-9; done += 0.05) {
            mClock.AdvanceSeconds(0.05);
            plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
        }
    }
    static uint32_t CogState(TouchData* frame_I)
    {
        // 0xFF marks a missing frame or one without a center of gravity, so the comparison with
        // any state the tests use fails instead of dereferencing null.
        return frame_I != nullptr && frame_I->centerOfGravityProvided() ? frame_I->centerOfGravity().State() : 0xFFu;
    }

    plat::ScopedManualClock mClock;
    ScopedOSType mOS{eOSX1012};
    CTreeStandIn mTree;
    std::shared_ptr<CStandInInterface::SCalls> mCalls = std::make_shared<CStandInInterface::SCalls>();
    CTestTD* mDevice = nullptr;
    CVarrowGestureFilter* mStage = nullptr;
    CRecordingStage* mRecorder = nullptr;
    std::vector<SContact> mNext;
    // Send adds 10 ms before stamping, so the first report is stamped 100.01 s. The throw-stop
    // test rewrites this to place a touch at a chosen delay.
    double mTime = 100.0;
};

// With UseOrvelGestures off the recorder gets nothing, for the touch and for the lift alike.
TEST_F(VarrowGestureTest, SwitchedOffEveryFrameEndsAndWithoutAResolutionFramesPassUntouched)
{
    Build();
    mDevice->Set<bool>("UseOrvelGestures", false);
    EXPECT_EQ(Send({{1, 50, 50}}), nullptr);
    EXPECT_EQ(Lift({{1, 50, 50}}), nullptr);

}

TEST_F(VarrowGestureTest, ZeroResolutionPassesFramesAndRecognisesNothing)
{
    // Capture starts before Build, so the assertions raised while the stage reads the zero
    // physical size are seen.
    orveltest::DiagCapture diag;
    Build(eOSX1012, SPoint(0, 0));
    EXPECT_TRUE(diag.HasAssertion("phys_I.x && phys_I.y"));
    EXPECT_TRUE(diag.HasAssertion("mCountsPerMM != 0"));
    EXPECT_EQ(mStage->CountsPerMM(), 0u);
    // At zero resolution frames still reach the recorder, but no center of gravity is added and
    // the lift carries no event.
    for (int n = 0; n < 5; ++n) {
        TouchData* frame = Send({{1, 50, 50}, {2, 80, 50}});
        ASSERT_NE(frame, nullptr);
        EXPECT_FALSE(frame->centerOfGravityProvided());
    }
    TouchData* lift = Lift({{1, 50, 50}, {2, 80, 50}});
    ASSERT_NE(lift, nullptr);
    EXPECT_EQ(lift->eventCount(), 0u);
    EXPECT_FALSE(lift->centerOfGravityProvided());
}

TEST_F(VarrowGestureTest, OneFingerClicksUnderAMillimetreAndPressesAndDragsBeyond)
{
    Build();
    EXPECT_EQ(mStage->CountsPerMM(), 20u);
    // Four frames at rest leave the pointer hovering. A further 0.9 mm move stays under a
    // millimetre, so the lift is a full click.
    EXPECT_EQ(CogState(Hold({{1, 50, 50}}, 4)), static_cast<uint32_t>(eHover));
    EXPECT_EQ(CogState(Send({{1, 50.9, 50}})), static_cast<uint32_t>(eHover));
    EXPECT_EQ(CogState(Lift({{1, 50.9, 50}})), static_cast<uint32_t>(eFullClick));

    // An empty report between runs, so the next touch starts a new contact sequence.
    Send({});
    Hold({{1, 50, 50}}, 2);
    // 0.5 mm stays hover. At 51 mm the move reaches 1 mm (20 counts) and the button goes down at
    // 1020, 1000 counts; further travel to 53 mm is a drag.
    EXPECT_EQ(CogState(Send({{1, 50.5, 50}})), static_cast<uint32_t>(eHover));
    TouchData* pressed = Send({{1, 51, 50}});
    EXPECT_EQ(CogState(pressed), static_cast<uint32_t>(eDown));
    EXPECT_EQ(pressed->centerOfGravity().Position(), SPoint(1020, 1000));
    EXPECT_EQ(CogState(Send({{1, 53, 50}})), static_cast<uint32_t>(eDown | eHover)); // dragging
    EXPECT_EQ(CogState(Lift({{1, 53, 50}})), static_cast<uint32_t>(eUp));
}

TEST_F(VarrowGestureTest, TwoFingerTapRightClicksAfterItsTimerOrBecomesADoubleTap)
{
    Build();
    const std::vector<SContact> pair{{1, 50, 50}, {2, 80, 50}};
    // Smart zoom on: the tap waits; its timer replays the saved frame as a right click.
    Hold(pair, 5);
    TouchData* lift = Lift(pair);
    ASSERT_NE(lift, nullptr);
    EXPECT_EQ(CogState(lift), static_cast<uint32_t>(eUp));
    EXPECT_FALSE(lift->hasEvent(doubletap_publish));
    Send({});
    const size_t seen = mRecorder->frames.size();
    // Nothing comes in the first 0.35 s, and one timer frame arrives by 0.40 s at the pair's
    // midpoint: (50 + 80) / 2 = 65 mm, 1300 counts.
    Advance(0.35);
    EXPECT_EQ(mRecorder->frames.size(), seen);
    Advance(0.05);
    ASSERT_EQ(mRecorder->frames.size(), seen + 1);
    EXPECT_EQ(CogState(&mRecorder->frames.back()), static_cast<uint32_t>(eFullClick | eRight));
    EXPECT_EQ(mRecorder->frames.back().centerOfGravity().Position(), SPoint(1300, 1000));

    // A second tap within the window is a double tap, and no right click follows.
    Hold(pair, 5);
    Lift(pair);
    Send({});
    Hold(pair, 5);
    TouchData* second = Lift(pair);
    ASSERT_TRUE(second->hasEvent(doubletap_publish));
    EXPECT_EQ(second->peekEvent<doubletap_publish>(), 2u);
    Send({});
    const size_t after = mRecorder->frames.size();
    // A 0.5 s wait, longer than the 0.40 s after which the first tap's click arrived, still brings
    // no frame.
    Advance(0.5);
    EXPECT_EQ(mRecorder->frames.size(), after);

    // Smart zoom off: the right click comes at the lift; both off: nothing,
    // and a timer frame without a pending tap ends in the stage.
    Feature("GestureSmartZoomEnabled", false);
    Hold(pair, 5);
    EXPECT_EQ(CogState(Lift(pair)), static_cast<uint32_t>(eFullClick | eRight));
    Send({});
    Feature("Tap2ToRightClickEnabled", false);
    Hold(pair, 5);
    EXPECT_EQ(CogState(Lift(pair)), static_cast<uint32_t>(eUp));
}

// Smart zoom stays on, so the tap still waits. When its timer fires with right click off, that
// frame ends in the stage and the recorder count does not change.
TEST_F(VarrowGestureTest, PendingTapWithRightClickOffEndsInTheStage)
{
    Build();
    Feature("Tap2ToRightClickEnabled", false);
    const std::vector<SContact> pair{{1, 50, 50}, {2, 80, 50}};
    Hold(pair, 5);
    Lift(pair);
    Send({});
    const size_t seen = mRecorder->frames.size();
    Advance(0.5);
    EXPECT_EQ(mRecorder->frames.size(), seen);
}

TEST_F(VarrowGestureTest, LiftingAnAddedFingerRightClicks)
{
    Build();
    Feature("AddAFingerToRightClickEnabled", true);
    // Six frames with one finger, four with a second added, then only the added finger lifts while
    // the first stays down. With the setting on, that frame is a right click.
    Hold({{1, 50, 50}}, 6);
    Hold({{1, 50, 50}, {2, 70, 50}}, 4);
    TouchData* frame = Send({{1, 50, 50}, {2, 70, 50, eUp}});
    EXPECT_EQ(CogState(frame), static_cast<uint32_t>(eFullClick | eRight));

    Send({});
    Feature("AddAFingerToRightClickEnabled", false);
    Hold({{1, 50, 50}}, 6);
    Hold({{1, 50, 50}, {2, 70, 50}}, 4);
    EXPECT_NE(CogState(Send({{1, 50, 50}, {2, 70, 50, eUp}})), static_cast<uint32_t>(eFullClick | eRight));
}

// Two fingers 30 mm apart moving by a step per frame (in counts), then lifted.
struct SScrollRun {
    // Frames are copied out of the recorder, since the pointers Send returns do not outlive later
    // appends.
    std::vector<TouchData> frames;
    TouchData lift;
};

class VarrowScrollTest : public VarrowGestureTest {
protected:
    // Steps are given in counts and turned into millimetres for SContact, then back by onDecode.
    // For example, a step of 20 is 1 mm and comes back as 20 counts. The two fingers stay 30 mm
    // apart and rest for 2 frames first.
    SScrollRun Scroll(int stepX_I, int stepY_I, int frames_I)
    {
        SScrollRun run;
        double x = 50;
        double y = 50;
        Hold({{1, x, y}, {2, x + 30, y}}, 2);
        for (int n = 0; n < frames_I; ++n) {
            x += static_cast<double>(stepX_I) / kCountsPerMM;
            y += static_cast<double>(stepY_I) / kCountsPerMM;
            run.frames.push_back(*Send({{1, x, y}, {2, x + 30, y}}));
        }
        run.lift = *Lift({{1, x, y}, {2, x + 30, y}});
        return run;
    }
};

TEST_F(VarrowScrollTest, EightFramesStaySilentThenPansWithXInverted)
{
    Build();
    // 14 frames of 20 counts right and 10 down. Frames 0 to 7 carry neither pan nor start, and
    // frame 8 opens the gesture.
    const SScrollRun run = Scroll(20, 10, 14);
    // Detected on the first moving frame (both travelled over 1 mm).
    for (size_t n = 0; n < 8; ++n) {
        EXPECT_FALSE(run.frames[n].hasEvent(pan_publish)) << n;
        EXPECT_FALSE(run.frames[n].hasEvent(gestureStart)) << n;
    }
    EXPECT_TRUE(run.frames[8].hasEvent(gestureStart));
    EXPECT_EQ(mRecorder->frames.size() > 0, true);
    for (size_t n = 8; n < run.frames.size(); ++n) {
        ASSERT_EQ(run.frames[n].eventCount(pan_publish), 1u) << n;
        const SSpaceTime pan = run.frames[n].peekEvent<pan_publish>();
        // Each pan step is the count step scaled to display pixels, with x sign-inverted: -20 ×
        // 1920 / 4096 = -9.375 and 10 × 1080 / 3072 = 3.515625.
        EXPECT_DOUBLE_EQ(pan.movement.x, -20.0 * 1920 / 4096) << n;
        EXPECT_DOUBLE_EQ(pan.movement.y, 10.0 * 1080 / 3072) << n;
        EXPECT_EQ(pan.duration, 0.0);
    }
    EXPECT_TRUE(run.lift.hasEvent(gestureEnd));
}

TEST_F(VarrowScrollTest, ThrowAtFortyMillimetresASecondNotAtTwentyFive)
{
    struct Case {
        int step; // counts per 10 ms frame
        bool throws;
    };
    Build();
    // 8 counts every 10 ms is 0.4 mm per frame, 40 mm/s, which throws; 5 counts is 25 mm/s, which
    // does not.
    for (const Case& c : {Case{8, true}, Case{5, false}}) {
        const SScrollRun run = Scroll(c.step, 0, 30);
        EXPECT_EQ(run.lift.hasEvent(throw_publish), c.throws) << c.step;
        if (c.throws) {
            const auto data = run.lift.peekEvent<throw_publish>();
            ASSERT_NE(data, nullptr);
            // At 40 mm/s the expected duration is 0.55 + 0.75 × 40 / 800 = 0.5875 s.
            EXPECT_NEAR(data->GetDuration(), 0.55 + 0.75 * 40.0 / 800.0, 1e-3);
        }
        // An empty report ends the run so the next case starts fresh.
        Send({});
    }
}

TEST_F(VarrowScrollTest, ATouchStopsTheThrowOnlyAfterTheFirstFourteenHundredths)
{
    Build();
    struct Case {
        double after;
        bool stops;
    };
    for (const Case& c : {Case{0.10, false}, Case{0.30, true}}) {
        const SScrollRun run = Scroll(8, 0, 30);
        ASSERT_TRUE(run.lift.hasEvent(throw_publish));
        // Touches while the throw is requested are ignored until lifted.
        TouchData* ignored = Send({{5, 100, 100, eDown}});
        EXPECT_FALSE(ignored->centerOfGravityProvided());
        Lift({{5, 100, 100}});
        Send({});
        // Send adds 0.01 before stamping, so the next touch lands exactly c.after seconds after
        // the lift. At 0.10 s it is too early to stop the throw; at 0.30 s it stops it.
        mTime = run.lift.timestamp() + c.after - 0.01;
        TouchData* touch = Send({{3, 100, 100, eDown}});
        EXPECT_EQ(touch->hasEvent(throwStop_publish), c.stops) << c.after;
        Lift({{3, 100, 100}});
        Send({});
    }
}

// Four fingers on a line, the outer pair moving apart or together.
TEST_F(VarrowGestureTest, FourFingerPinchAndSpreadByOSType)
{
    struct Case {
        EOSType os;
        double startGap; // mm between the outer fingers and the inner ones
        double move;     // mm each side moves outward (negative: inward)
        bool published;
        uint32_t liftState;
    };
    // With 10 mm gaps the fingers sit at 80, 90, 110 and 120 mm. Moving each side out 20 mm
    // publishes a pinch of 40 and 15 mm publishes none; from 30 mm gaps, moving in 20 mm gives
    // -40. On eOSWin7 the lift state is eNone instead of eHover.
    for (const Case& c : {Case{eOSX1012, 10, 20, true, eHover}, Case{eOSX1012, 10, 15, false, eHover},
                          Case{eOSX1012, 30, -20, true, eHover}, Case{eOSWin7, 10, 20, true, eNone}}) {
        // Devices from the previous case are deleted so Build makes a fresh one with this case's
        // OS type.
        mTree.DeleteDevices();
        Build(c.os);
        auto fingers = [&](double offset) {
            return std::vector<SContact>{{1, 100 - c.startGap - 10 - offset, 75},
                                         {2, 90 - offset, 75},
                                         {3, 110 + offset, 75},
                                         {4, 110 + c.startGap + 10 + offset, 75}};
        };
        Hold(fingers(0), 3);
        // Ten frames each add a tenth of the move to every offset, so the last frame is at the
        // full move and the lift repeats it.
        for (int n = 1; n <= 10; ++n) {
            TouchData* frame = Send(fingers(c.move * n / 10));
            // On eOSWin7, HidEnabled is off while the fingers move and each frame's center of
            // gravity is eNone. It is on again after the lift.
            if (c.os == eOSWin7) {
                EXPECT_FALSE(mDevice->Get<bool>("HidEnabled")) << n;
                EXPECT_EQ(CogState(frame), static_cast<uint32_t>(eNone));
            }
        }
        TouchData* lift = Lift(fingers(c.move));
        ASSERT_NE(lift, nullptr);
        EXPECT_EQ(lift->hasEvent(pinch_publish), c.published) << c.move;
        if (c.published) {
            const PinchData pinch = lift->peekEvent<pinch_publish>();
            EXPECT_EQ(pinch.fingerCount, 4u);
            EXPECT_DOUBLE_EQ(pinch.amount, 2 * c.move);
        }
        EXPECT_EQ(CogState(lift), c.liftState);
        if (c.os == eOSWin7) {
            EXPECT_TRUE(mDevice->Get<bool>("HidEnabled"));
        }
    }
}

TEST_F(VarrowGestureTest, SwipeFromTheRightEdgeOrBackNavigation)
{
    struct Case {
        double startX;
        bool edge;
    };
    // Two fingers move left 2 mm per frame for 10 frames, 20 mm in all. Started at 195 mm, 5 mm
    // from the 200 mm right edge, this is an edge swipe; started at 100 mm it is a back
    // navigation.
    for (const Case& c : {Case{195, true}, Case{100, false}}) {
        mTree.DeleteDevices();
        Build();
        Feature("GestureScrollEnabled", false);
        Feature("GestureSwipeEnabled", true);
        // The edge line is 2000 counts in from the far side on each axis: 4096 - 2000 = 2096 and
        // 3072 - 2000 = 1072.
        EXPECT_EQ(mStage->EdgeLine(), SDoublePoint(4096 - 2000, 3072 - 2000));
        double x = c.startX;
        Hold({{1, x, 40}, {2, x - 5, 80}}, 2);
        for (int n = 0; n < 10; ++n) {
            x -= 2;
            Send({{1, x, 40}, {2, x - 5, 80}});
        }
        TouchData* lift = Lift({{1, x, 40}, {2, x - 5, 80}});
        EXPECT_EQ(lift->hasEvent(edgeSwipe_publish), c.edge) << c.startX;
        EXPECT_EQ(lift->hasEvent(navigationcommand_publish), !c.edge) << c.startX;
        if (!c.edge) {
            EXPECT_EQ(lift->peekEvent<navigationcommand_publish>(), EBack);
        }
    }
}

TEST_F(VarrowGestureTest, PortraitDisplayExchangesTheExtentsOfTheEdgeLine)
{
    Build();
    // With display "1" at 1920 × 1080 the line is (2096, 1072). A 1080 × 1920 record swaps which
    // extent goes on which axis, giving (1072, 2096).
    EXPECT_EQ(mStage->EdgeLine(), SDoublePoint(2096, 1072));
    mTree.SystemInfo()->Display("1")->SetVal(DisplayOf(1080, 1920, true, 1));
    EXPECT_EQ(mStage->EdgeLine(), SDoublePoint(3072 - 2000, 4096 - 2000));
    // An identifier that is a path is not followed.
    Value<std::string> pathID(std::string("./1"), nullptr, "DisplayID", EParameterIDDisplayID);
    mStage->HandleDisplayID(&pathID);
    // After the path identifier the stage no longer follows display "1": its return to 1920 × 1080
    // leaves the line at (1072, 2096).
    mTree.SystemInfo()->Display("1")->SetVal(DisplayOf(1920, 1080, true, 0));
    EXPECT_EQ(mStage->EdgeLine(), SDoublePoint(1072, 2096));

    // The followed display unplugged: its last record stays, without an
    // assertion line.
    Value<std::string> ownID(std::string("1"), nullptr, "DisplayID", EParameterIDDisplayID);
    // Following "1" again reads its current 1920 × 1080 record, which restores (2096, 1072).
    mStage->HandleDisplayID(&ownID);
    orveltest::DiagCapture diag;
    // Replacing the displays with only "2" drops "1"; the stage keeps the line from the last
    // record it had.
    mTree.SystemInfo()->SetDisplays({{"2", DisplayOf(1080, 1920, true, 1)}});
    EXPECT_FALSE(diag.HasAssertion("pDisplayInfo"));
    EXPECT_EQ(mStage->EdgeLine(), SDoublePoint(2096, 1072));
}

} // namespace
