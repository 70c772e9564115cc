// Pen/touch arbitration on a touch device, on a timeline at virtual time.

#include "tests/Common/Devices/TouchDeviceFixture.h"

#include "Common/Devices/ArbitrationFilter.h"
#include "Common/Driver/TabletDriverInterface.h"
#include "Platform/Clock.h"
#include "Platform/RunLoop.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

using namespace tdtest;

namespace {

// The first byte is the state, cut to its low eight bits by the cast; the given coordinate bytes
// follow in order.
std::vector<uint8_t> ArbitrationReport(uint32_t state, std::initializer_list<uint8_t> xy)
{
    std::vector<uint8_t> report{static_cast<uint8_t>(state)};
    report.insert(report.end(), xy);
    return report;
}

// A contact that stays on the surface: down and hover set together, as the later frames of a touch
// carry.
constexpr uint32_t kHeld = eDown | eHover;

class ArbitrationTest : public ::testing::Test {
protected:
    // Disposing the driver-interface singleton after each test keeps one test's instance from
    // reaching the next.
    ~ArbitrationTest() override { CTabletDriverInterface::DisposeInstance(); }

    // A device with [publisher?, arbitration, recorder], connected: the
    // interface's 4096 counts over 200 mm make 20.48 counts per mm, so the
    // reset distance is 20 * 5 = 100 counts.
    void Build(uint16_t product, bool restricted, int16_t mode = 0, bool inkOutput = false)
    {
        Build(mTree, product, restricted, mode, inkOutput);
    }
    // Stage order matters. The optional publisher comes first so the arbitration stage can find
    // its "InkOutput" value, and the recorder comes last so it holds only frames the stage let
    // through. Connecting last means the stage is already in place when the interface arrives.
    void Build(CTreeStandIn& tree, uint16_t product, bool restricted, int16_t mode = 0, bool inkOutput = false)
    {
        // Reset because a rebuilt device has a new, empty recorder. A stale count larger than its
        // frame total would make the size_t difference in NewFrames wrap.
        mSeen = 0;
        mDevice = tree.CreateAndInit(Sid(product));
        if (inkOutput) {
            auto publisher = std::make_unique<CDataFilter>(mDevice->GetFilterList(), Stages::kPublisher);
            mInk = new Value<bool>(true, publisher.get(), "InkOutput", EParameterIDNothing);
            publisher->AddChild(mInk);
            mDevice->AppendFilter(std::move(publisher));
        }
        // AppendFilter hands back a CDataFilter pointer; the static_cast relies on it being the
        // CArbitrationFilter made here.
        mStage = static_cast<CArbitrationFilter*>(
            mDevice->AppendFilter(std::make_unique<CArbitrationFilter>(mDevice->GetFilterList(), restricted)));
        mStage->Init();
        mStage->FindChildT<Value<int16_t>>("ArbitrationMode")->SetVal(mode);
        mRecorder = static_cast<CRecordingStage*>(
            mDevice->AppendFilter(std::make_unique<CRecordingStage>(mDevice->GetFilterList())));
        mDevice->Connect(std::make_unique<CStandInInterface>(mCalls));
    }

    void Pen(bool inRange) { mDevice->Set<bool>("PenInRange", inRange); }
    void Advance(double seconds)
    {
        mClock.AdvanceSeconds(seconds);
        // Runs the main run loop once, with a zero timeout and without blocking, so timers due at
        // the new virtual time fire before the test looks.
        plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
    }
    // Frames the recorder has seen since the last call.
    size_t NewFrames()
    {
        // The recorder's frames only grow, so the difference is what arrived since the last call;
        // storing the size makes the next call count from here.
        const size_t n = mRecorder->frames.size() - mSeen;
        mSeen = mRecorder->frames.size();
        return n;
    }
    const TouchData& Last() const { return mRecorder->frames.back(); }
    // Sends a report; true when its frame reached the recorder.
    bool Send(uint32_t state, std::initializer_list<uint8_t> xy)
    {
        // Discards frames already waiting, such as the one a pen change pushes, so the count after
        // ProcessData covers only this report.
        NewFrames();
        mDevice->ProcessData(ArbitrationReport(state, xy));
        return NewFrames() == 1;
    }

    // The stage's "InkOutput" subscription finds no publisher value, and the
    // enable switch has no pen-tablet driver to tell: expected lines.
    orveltest::DiagCapture mDiag;
    // The clock and OS type are set before the tree so everything it builds sees them. mDiag,
    // declared first, is destroyed last and so still catches lines from the tree's teardown.
    plat::ScopedManualClock mClock;
    ScopedOSType mOS{eOSX1012};
    CTreeStandIn mTree;
    CTestTD* mDevice = nullptr;
    CArbitrationFilter* mStage = nullptr;
    CRecordingStage* mRecorder = nullptr;
    Value<bool>* mInk = nullptr;
    size_t mSeen = 0;
    std::shared_ptr<CStandInInterface::SCalls> mCalls = std::make_shared<CStandInInterface::SCalls>();
};

TEST_F(ArbitrationTest, ThePenHoldsTouchOffUntilATouchDownAfterItLeft)
{
    Build(0xD0, false);
    EXPECT_DOUBLE_EQ(mStage->DoubleTapWindow(), 1.0); // twice the manager's 0.5 s
    EXPECT_TRUE(Send(eDown, {10, 10}));
    // Read only after a frame has brought extents; before that the stage uses 20 counts, as the
    // last test shows.
    EXPECT_EQ(mStage->ResetDistance(), 100);

    Pen(true); // a finger is down: the next frame carries the start
    EXPECT_TRUE(mStage->ArbitrationState());
    EXPECT_EQ(NewFrames(), 0u);
    // This held frame carries arbitrationStarted with its finger turned to up, so the touch is
    // seen to end exactly once; the frames after it are held back.
    ASSERT_TRUE(Send(kHeld, {12, 10}));
    EXPECT_TRUE(Last().hasEvent(TouchEvents::arbitrationStarted));
    EXPECT_TRUE(Last().finger(0).IsState(eUp)); // the one lift frame
    EXPECT_FALSE(Send(kHeld, {14, 10}));
    EXPECT_FALSE(Send(eDown, {14, 10})); // the pen has not left

    Pen(false);
    EXPECT_TRUE(mStage->PenLeft());
    EXPECT_FALSE(Send(kHeld, {14, 10})); // a resting finger is no touch-down
    // A fresh eDown after the pen left, at a new spot, is what ends arbitration. That frame passes
    // with its finger still down, and held frames pass again afterwards.
    ASSERT_TRUE(Send(eDown, {50, 50}));  // this one ends it and passes
    EXPECT_TRUE(Last().finger(0).IsState(eDown));
    EXPECT_FALSE(mStage->ArbitrationState());
    EXPECT_TRUE(Send(kHeld, {52, 50}));
}

TEST_F(ArbitrationTest, WithNoFingerDownThePenStartsAnEmptyFrameAtOnce)
{
    Build(0xD0, false);
    Pen(true);
    // With nothing touching, setting PenInRange alone pushes one frame through the chain, with no
    // fingers in it.
    ASSERT_EQ(NewFrames(), 1u);
    EXPECT_TRUE(Last().hasEvent(TouchEvents::arbitrationStarted));
    EXPECT_EQ(Last().numFingers(), 0u);
    // That frame was the lift frame: touches now end at the stage.
    EXPECT_FALSE(Send(eDown, {10, 10}));
    // The pen re-entering clears "left" again.
    Pen(false);
    Pen(true);
    EXPECT_FALSE(mStage->PenLeft());
    // Arbitration holds again, so a touch-down no longer ends it the way it did after the pen
    // left.
    EXPECT_FALSE(Send(eDown, {10, 10}));
}

TEST_F(ArbitrationTest, InDoubleTapModeTwoNearbyTouchDownsInTheWindowEndIt)
{
    struct Case {
        const char* what;
        uint8_t secondX;
        double gap;
        bool ends;
    };
    // The first tap is at x 10, so x 71 is 61 counts away and x 133 is 123 counts away, about 3
    // and 6 mm at 20.48 counts per mm. Only 61 is within the 100-count reset distance and only 0.3
    // s is within the 1.0 s window, so only the first case ends arbitration.
    const Case cases[] = {
        {"3 mm apart in time", 71, 0.3, true},
        {"6 mm apart", 133, 0.3, false},
        {"too late", 71, 1.2, false},
    };
    for (const Case& c : cases) {
        // A fresh tree for each case gives it its own device, stage and tap history; Build also
        // resets the frame count.
        CTreeStandIn tree;
        Build(tree, 0xD0, false, 1);
        // Pen in, then out, with no finger down: the empty lift frame goes out and PenLeft is set,
        // so taps may now end arbitration.
        Pen(true);
        Pen(false);
        EXPECT_FALSE(Send(eDown, {10, 10})) << c.what; // the first tap
        EXPECT_FALSE(Send(eUp, {10, 10})) << c.what;
        Advance(c.gap);
        EXPECT_EQ(Send(eDown, {c.secondX, 10}), c.ends) << c.what;
        EXPECT_EQ(mStage->ArbitrationState(), !c.ends) << c.what;
        if (!c.ends) {
            // The second touch became the first tap of the next pair.
            EXPECT_FALSE(Send(eUp, {c.secondX, 10})) << c.what;
            Advance(0.1);
            // This is 61 counts from the new first tap and 0.1 s later, so the pair fits both
            // limits and ends arbitration.
            EXPECT_TRUE(Send(eDown, {static_cast<uint8_t>(c.secondX + 61), 10})) << c.what;
        }
        mDevice->Disconnect();
    }
}

TEST_F(ArbitrationTest, DisablingLiftsOnceEachTimeEvenWhereTheStageIsNotUsed)
{
    // Restricted to other sensors: the pen is ignored, the enable gate stays.
    Build(0xD0, true);
    // As in the table test below, a restricted stage on this sensor cannot be used, so the pen
    // change starts nothing.
    EXPECT_FALSE(mStage->CanBeUsed());
    Pen(true);
    EXPECT_FALSE(mStage->ArbitrationState());
    // Two rounds show that the single lift re-arms. Each disable yields one lifted frame, then
    // frames are dropped until the device is enabled again.
    for (int round = 0; round < 2; ++round) {
        TouchData frame;
        frame.addFinger(Finger());
        frame.finger(0).SetState(kHeld);
        mDevice->Set<bool>("Enabled", false);
        // Copies of one held frame, so every call starts from the same input.
        TouchData first = frame;
        EXPECT_TRUE(mStage->ProcessData(first)) << round;
        EXPECT_TRUE(first.finger(0).IsState(eUp)) << round;
        TouchData second = frame;
        EXPECT_FALSE(mStage->ProcessData(second)) << round;
        mDevice->Set<bool>("Enabled", true);
        TouchData enabled = frame;
        EXPECT_TRUE(mStage->ProcessData(enabled)) << round;
        EXPECT_TRUE(enabled.finger(0).IsState(kHeld)) << round;
    }
}

TEST_F(ArbitrationTest, WhileIdleAndDisabledEveryFrameIsLifted)
{
    // Here the stage is usable. While it is idle and disabled it lifts every frame, not just the
    // first one.
    Build(0xD0, false);
    mDevice->Set<bool>("Enabled", false);
    for (int i = 0; i < 3; ++i) {
        TouchData frame;
        frame.addFinger(Finger());
        frame.finger(0).SetState(kHeld);
        EXPECT_TRUE(mStage->ProcessData(frame)) << i;
        EXPECT_TRUE(frame.finger(0).IsState(eUp)) << i;
    }
}

TEST_F(ArbitrationTest, SideButtonsPassWithoutFingersAndTheConfidentViewFollows)
{
    Build(0xD0, false);
    Pen(true); // the empty frame was the lift frame
    TouchData frame;
    // Three confident fingers and one side button arrive while arbitration holds. The stage
    // removes every finger, including from the confident view built below, but keeps the side
    // button and lets the frame pass.
    frame.UseConfidence(true);
    for (uint32_t id = 0; id < 3; ++id) {
        Finger finger;
        finger.SetID(id);
        finger.SetState(kHeld);
        finger.SetConfidence();
        frame.addFinger(finger);
    }
    frame.CreateAllConfidentFingersRange(false);
    frame.addSidebutton(Sidebutton(0, 1));
    EXPECT_TRUE(mStage->ProcessData(frame));
    EXPECT_EQ(frame.numFingers(), 0u);
    EXPECT_EQ(frame.NumConfidentFingers(), 0u);
    EXPECT_EQ(frame.numSidebuttons(), 1u);
}

TEST_F(ArbitrationTest, WhereTheStageMayActByRestrictionSystemAndMode)
{
    struct Case {
        const char* what;
        uint16_t product;
        bool restricted;
        EOSType os;
        int16_t mode;
        bool inkOut; // with a publisher that has "InkOutput"
        bool usable;
    };
    // A restricted stage depends only on the sensor. An unrestricted one is blocked only on
    // Windows in mode 1 without a publisher that has "InkOutput"; eOSWinXP passes even in mode 1.
    const Case cases[] = {
        {"restricted, other sensor", 0xD0, true, eOSX1012, 0, false, false},
        {"restricted, listed sensor", 0x33C, true, eOSX1012, 0, false, true},
        {"below the Windows codes", 0xD0, false, eOSWinXP, 1, false, true},
        {"Windows, touch mode", 0xD0, false, eOSWin7, 0, false, true},
        {"Windows, tap mode without ink", 0xD0, false, eOSWin7, 1, false, false},
        {"Windows, tap mode with ink", 0xD0, false, eOSWin7, 1, true, true},
    };
    for (const Case& c : cases) {
        // Set before the case's tree, so the device and stage are built under this OS type.
        ScopedOSType os(c.os);
        CTreeStandIn tree;
        CTestTD* device = tree.CreateAndInit(Sid(c.product));
        if (c.inkOut) {
            auto publisher = std::make_unique<CDataFilter>(device->GetFilterList(), Stages::kPublisher);
            publisher->AddChild(new Value<bool>(true, publisher.get(), "InkOutput", EParameterIDNothing));
            device->AppendFilter(std::move(publisher));
        }
        auto* stage = static_cast<CArbitrationFilter*>(
            device->AppendFilter(std::make_unique<CArbitrationFilter>(device->GetFilterList(), c.restricted)));
        stage->Init();
        stage->FindChildT<Value<int16_t>>("ArbitrationMode")->SetVal(c.mode);
        auto sensor = std::make_unique<CStandInInterface>(mCalls);
        sensor->product = c.product; // the interface names the sensor
        device->Connect(std::move(sensor));
        // Checked once connected, with the tree's sensor id and the interface naming the same
        // product.
        EXPECT_EQ(stage->CanBeUsed(), c.usable) << c.what;
        device->Disconnect();
    }
}

TEST_F(ArbitrationTest, BeforeAnyExtentTheResetDistanceIsTwentyCounts)
{
    CTreeStandIn tree;
    CTestTD* device = tree.CreateAndInit(Sid(0xD0));
    // Built directly rather than appended, and checked before it has seen any frame with extents.
    CArbitrationFilter stage(device->GetFilterList(), false);
    EXPECT_EQ(stage.ResetDistance(), 20);
    TouchData frame;
    frame.SetPhysicalExtents(SPoint(100, 100));
    // 10.7 truncates to 10, and 10 times 5 is 50. The y value of 3 would give 15, so it is not the
    // one used.
    frame.SetCountsPerMM(SDoublePoint(10.7, 3.0));
    stage.ProcessData(frame);
    EXPECT_EQ(stage.ResetDistance(), 50); // whole counts per mm, then times 5
}

} // namespace
