// A touch device's frame path through its own interface: the hand-over of a
// report's frame to the frame values and the last report's frame, and
// frames dropped by a step that throws.

#include "tests/Common/Devices/TouchDeviceFixture.h"

#include "Common/Devices/TouchFramePath.h"
#include "Common/Driver/TabletDriverInterface.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Settings/SettingsMap.h"
#include "Platform/Clock.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace tdtest;

namespace {

std::vector<SPoint> Positions(const TouchData& frame_I)
{
    std::vector<SPoint> positions;
    for (uint32_t i = 0; i < frame_I.numFingers(); ++i) {
        positions.push_back(frame_I.finger(i).Position());
    }
    return positions;
}

class TouchFramePathTest : public ::testing::Test {
protected:
    TouchFramePathTest()
    {
        mDevice = mTree.CreateAndInit(Sid(0xD0));
        mStage = AppendRecordingStage(*mDevice);
        mDevice->Connect(std::make_unique<CStandInInterface>(std::make_shared<CStandInInterface::SCalls>()));
        mStage->frames.clear();
    }
    ~TouchFramePathTest() override { CTabletDriverInterface::DisposeInstance(); }

    CTouchFramePath& Path() { return mDevice->FramePath(); }
    CTouchDevice::CFrameNode* Node(const char* name_I) const
    {
        return mDevice->FindChildT<CTouchDevice::CFrameNode>(name_I);
    }
    void CarryTwoFingers() { Path().CarryReport(TestReport(eDown, {10, 20, 30, 40})); }

    ScopedOSType mOS{eOSX1012};
    CTreeStandIn mTree;
    CTestTD* mDevice = nullptr;
    CRecordingStage* mStage = nullptr;
};

const std::vector<SPoint> kDecoded{SPoint(10, 20), SPoint(30, 40)};

} // namespace

// The report's frame is stored as "UnfilteredData" before the chain and
// becomes "FilteredData" after it; the last report's frame is the one
// before the chain, whatever is stored as "UnfilteredData" since.
TEST_F(TouchFramePathTest, AReportsFrameIsHandedOverAndKeptAsTheLastReportsFrame)
{
    mStage->onFrame = [](TouchData& frame) {
        frame.finger(0).SetPosition(1, 1);
        frame.addEvent<TouchEvents::tap>(1u);
    };
    CarryTwoFingers();
    ASSERT_EQ(mStage->frames.size(), 1u);
    EXPECT_EQ(Positions(Node("UnfilteredData")->GetVal()), kDecoded);
    const TouchData filtered = Node("FilteredData")->GetVal();
    EXPECT_EQ(Positions(filtered), (std::vector<SPoint>{SPoint(1, 1), SPoint(30, 40)}));
    EXPECT_TRUE(filtered.hasEvent(TouchEvents::tap));
    EXPECT_EQ(Positions(Path().LastReport()), kDecoded);
    EXPECT_EQ(Path().LastReport().eventCount(), 0u) << "what the chain did is not the report's";

    // A frame that is no report: stored and filtered by copy, and it leaves
    // the last report's frame alone.
    mStage->onFrame = nullptr;
    TouchData event;
    event.addEvent<TouchEvents::arbitrationStarted>();
    EXPECT_TRUE(Path().Run(event));
    EXPECT_TRUE(event.hasEvent(TouchEvents::arbitrationStarted)) << "the caller's frame keeps what it holds";
    EXPECT_EQ(Node("UnfilteredData")->GetVal().numFingers(), 0u);
    EXPECT_TRUE(Node("FilteredData")->GetVal().hasEvent(TouchEvents::arbitrationStarted));
    EXPECT_EQ(Positions(Path().LastReport()), kDecoded);

    // Stores from outside the path, each after a new report.
    const TouchData stranger = OneContact(SPoint(99, 99));
    const std::vector<std::function<void()>> stores = {
        [&] {
            CEventPacket packet;
            packet.SetCommand(ECommandSet).AddKey(EParameterIDUnfilteredData);
            packet.PackData_(stranger);
            mDevice->ProcessEvent(packet);
            EXPECT_EQ(packet.Status(), ORVSTATUS_SUCCESS);
        },
        [&] {
            auto map = CSettingsMap::New();
            map->SetKeyAndObject("UnfilteredData", OrvVariantTraits<TouchData>::ToSettingsMap(stranger));
            Node("UnfilteredData")->FromSettings(map);
        },
    };
    for (size_t i = 0; i < stores.size(); ++i) {
        SCOPED_TRACE(i);
        CarryTwoFingers();
        stores[i]();
        EXPECT_EQ(Positions(Node("UnfilteredData")->GetVal()), std::vector<SPoint>{SPoint(99, 99)});
        EXPECT_EQ(Positions(Path().LastReport()), kDecoded);
    }

    // A lift-all is made of it, and leaves none behind.
    const size_t before = mStage->frames.size();
    Path().LiftAllFingers();
    ASSERT_EQ(mStage->frames.size(), before + 1);
    EXPECT_EQ(Positions(mStage->frames.back()), kDecoded);
    EXPECT_TRUE(mStage->frames.back().finger(0).IsState(eUp) && mStage->frames.back().finger(1).IsState(eUp));
    EXPECT_EQ(Path().LastReport().numFingers(), 0u);
    Path().LiftAllFingers();
    EXPECT_EQ(mStage->frames.size(), before + 1) << "nothing left to lift";
}

// A step that throws drops its frame, and says so once for each step and
// kind of exception. Nothing is thrown on to the path's callers: a frame
// run from within a stage that is dropped leaves the outer frame going on.
TEST_F(TouchFramePathTest, AStepThatThrowsDropsTheFrameAndIsReportedOncePerKind)
{
    CRecordingStage* after = AppendRecordingStage(*mDevice, EFilterIDMapping);
    orveltest::DiagCapture diag;
    const std::string stage = "frame dropped: stage " + mStage->Name() + " threw ";

    TouchData frame = OneContact(SPoint(5, 5));
    for (int i = 0; i < 2; ++i) {
        mStage->throwNext = true;
        EXPECT_FALSE(Path().Run(frame));
    }
    EXPECT_TRUE(after->frames.empty());
    EXPECT_TRUE(Path().Run(frame));
    EXPECT_EQ(after->frames.size(), 1u);

    // A report's passes still to come are dropped with it.
    Finger simulated;
    simulated.SetID(99);
    simulated.SetState(eDown);
    mDevice->InsertSimulatedFinger(simulated);
    mStage->throwNext = true;
    CarryTwoFingers();
    EXPECT_EQ(after->frames.size(), 1u) << "neither the sensor pass nor the simulated one";
    EXPECT_EQ(Positions(Path().LastReport()), kDecoded) << "a dropped report is still the last one decoded";
    mDevice->RemoveSimulatedFingerID(99);

    // The decoder, and another kind from the same stage.
    Path().CarryReport(std::vector<uint8_t>{0xEE});
    mStage->onFrame = [](TouchData&) { throw 7; };
    EXPECT_FALSE(Path().Run(frame));

    // Nested: the inner frame is dropped, the outer one goes on.
    bool nest = true;
    mStage->onFrame = [&](TouchData&) {
        if (std::exchange(nest, false)) {
            mStage->throwNext = true;
            TouchData inner;
            EXPECT_FALSE(Path().Run(inner));
        }
    };
    const size_t before = after->frames.size();
    EXPECT_TRUE(Path().Run(frame));
    EXPECT_EQ(after->frames.size(), before + 1);

    // Said directly, a known step and kind stays quiet too.
    Path().ReportDroppedFrame("stage " + mStage->Name(), std::make_exception_ptr(std::runtime_error("again")));
    EXPECT_TRUE(diag.AssertionsAre({stage + "std::runtime_error: stage failed",
                                    "frame dropped: the decoder threw std::runtime_error: bad report",
                                    stage + "an exception of no standard type"}));
}

// A sensor let go with fingers down and opened again whose first report
// comes at once with fingers down is still under the touch it was let go
// with: no stage sees that touch (a side button reported with it goes on
// alone), down to the report where every finger has lifted; the next touch
// is read whole. A first report that comes later, a let-go with nothing
// down, and reports that go on with no opening (a sensor silent for the
// dead-man time) are read as ever. A sensor switched off and silent while
// off tells from its first report after it is switched on again, however
// long it was off.
TEST_F(TouchFramePathTest, ATouchFromBeforeTheSensorWasOpenedAgainReachesNoStage)
{
    plat::ScopedManualClock clock;
    constexpr double kAtOnce = 0.01;
    enum class EAway { Opened, NoOpening, SwitchedOff };
    // The test sensor's packets are 10 ms apart.
    const double kLater = CTouchFramePath::kOldTouchPackets * 0.01 + kAtOnce;
    struct SRow {
        const char* what;
        bool downAtLetGo;
        EAway away;
        double firstReportAfter;
        bool held;
        // Read this much after the sensor made it (a loop held meanwhile).
        double readLate = 0.0;
    };
    const SRow rows[] = {
        {"opened again, the touch still on it", true, EAway::Opened, kAtOnce, true},
        {"opened again, the touch still on it, read 0.6 s late", true, EAway::Opened, kAtOnce, true, 0.6},
        {"opened again, the first report later", true, EAway::Opened, kLater, false},
        {"let go with nothing down", false, EAway::Opened, kAtOnce, false},
        {"reports going on with no opening", true, EAway::NoOpening, kAtOnce, false},
        {"switched off, silent a while, on again", true, EAway::SwitchedOff, kAtOnce, true},
    };
    const uint32_t kOn = eDown | eHover;
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.downAtLetGo) {
            CarryTwoFingers();
        }
        if (row.away == EAway::Opened) {
            mDevice->Disconnect();
            mDevice->Connect(std::make_unique<CStandInInterface>(std::make_shared<CStandInInterface::SCalls>()));
            mDevice->Start();
        } else {
            mDevice->LetGo();
        }
        if (row.away == EAway::SwitchedOff) {
            Path().Opened();
            clock.AdvanceSeconds(2.0);
            Path().SwitchedOn();
        }
        mStage->frames.clear();
        clock.AdvanceSeconds(row.firstReportAfter);
        mDevice->onDecode = [](TouchData& frame) { frame.addSidebutton(Sidebutton(0, 1)); };
        {
            const int64_t made = plat::NowNanos();
            clock.AdvanceSeconds(row.readLate);
            const plat::ScopedMoment moment(made);
            Path().CarryReport(TestReport(kOn, {10, 20, 30, 40}));
        }
        mDevice->onDecode = nullptr;
        Path().CarryReport(TestReport(kOn, {11, 21}));
        Path().CarryReport(TestReport(eUp, {11, 21}));
        Path().CarryReport(TestReport(eDown, {50, 60}));
        Path().CarryReport(TestReport(eUp, {50, 60}));

        std::vector<size_t> fingers;
        for (const TouchData& frame : mStage->frames) {
            fingers.push_back(frame.numFingers());
        }
        const std::vector<size_t> expected =
            row.held ? std::vector<size_t>{0, 1, 1} : std::vector<size_t>{2, 1, 1, 1, 1};
        EXPECT_EQ(fingers, expected);
        ASSERT_FALSE(mStage->frames.empty());
        EXPECT_EQ(mStage->frames.front().numSidebuttons(), 1u);
        EXPECT_FALSE(mDevice->HadFingers());
        clock.AdvanceSeconds(1.0);
    }
}

// A touch on a contact the sensor did not have under the touch from before
// is a new one, read whole, at once after the opening as once the old one
// is held (a finger landing beside it, as a random stream's do, after a
// switch-off too); on the same contacts it may be the old one, and is held.
TEST_F(TouchFramePathTest, AContactTheTouchFromBeforeLackedIsANewTouch)
{
    plat::ScopedManualClock clock;
    const uint32_t kOn = eDown | eHover;
    for (const bool held : {false, true}) {
        for (const bool newContact : {false, true}) {
            SCOPED_TRACE(std::string(newContact ? "a contact more" : "the same contact") +
                         (held ? ", once the old touch is held" : ", at once"));
            Path().CarryReport(TestReport(eDown, {10, 20}));
            mDevice->Disconnect();
            mDevice->Connect(std::make_unique<CStandInInterface>(std::make_shared<CStandInInterface::SCalls>()));
            mDevice->Start();
            mStage->frames.clear();
            clock.AdvanceSeconds(0.005);
            if (held) {
                Path().CarryReport(TestReport(kOn, {10, 20}));
            }
            Path().CarryReport(newContact ? TestReport(kOn, {10, 20, 30, 40}) : TestReport(kOn, {10, 20}));
            Path().CarryReport(newContact ? TestReport(eUp, {10, 20, 30, 40}) : TestReport(eUp, {10, 20}));
            EXPECT_EQ(mStage->frames.size(), newContact ? 2u : 0u);
            clock.AdvanceSeconds(1.0);
        }
    }
}
