// The frame path, device timers and the connection of a touch device, on a
// scripted timeline at virtual time.

#include "tests/Common/Devices/TouchDeviceFixture.h"

#include "Common/Driver/DataLogQueue.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/NotificationManager.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/OrvVariantRecordTypes.h"
#include "Common/Driver/TabletDriverInterface.h"
#include "Common/Foundation/TimeStamp.h"
#include "Common/Settings/PrefsLocations.h"
#include "Common/Settings/SettingsMap.h"
#include "Platform/Clock.h"
#include "Platform/RunLoop.h"
#include "tests/Mac/Common/Communication/CommunicationTestSupport.h"
#include "tests/Support/DiagCapture.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

using namespace tdtest;
using TouchEvents::TimerData;

namespace {

std::vector<uint8_t> Down(std::initializer_list<uint8_t> xy)
{
    return TestReport(eDown, xy);
}

std::vector<uint8_t> Up(std::initializer_list<uint8_t> xy)
{
    return TestReport(eUp, xy);
}

std::vector<TimerData> TimerEvents(const TouchData& frame)
{
    std::vector<TimerData> keys;
    for (auto pos : frame.allEventsOfType(TouchEvents::timer)) {
        keys.push_back(TouchData::Extract<TouchEvents::timer>(pos));
    }
    return keys;
}

class TouchDeviceRuntimeTest : public ::testing::Test {
protected:
    TouchDeviceRuntimeTest()
    {
        mDevice = mTree.CreateAndInit(Sid(0xD0));
        mStage = AppendRecordingStage(*mDevice);
    }
    ~TouchDeviceRuntimeTest() override { CTabletDriverInterface::DisposeInstance(); }

    CStandInInterface* Connect()
    {
        auto devIf = std::make_unique<CStandInInterface>(mCalls);
        CStandInInterface* raw = devIf.get();
        mDevice->Connect(std::move(devIf));
        return raw;
    }
    void Advance(double seconds)
    {
        mClock.AdvanceSeconds(seconds);
        plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
    }
    double Now() const { return CTimeStamp::CurrentTimeInSeconds(); }
    // The device again, connected, under a manager whose dead-man time the
    // node returned sets.
    Value<double>* WithDeadManTimeout()
    {
        auto* deadMan = mTree.AddManagerValue<double>("DeadManTimeout", EParameterIDDeadManTimeout, 2.0);
        mTree.DeleteDevices();
        mDevice = mTree.CreateAndInit(Sid(0xD0));
        mStage = AppendRecordingStage(*mDevice);
        Connect();
        return deadMan;
    }
    ptrdiff_t LettingGoFrames() const
    {
        return std::count_if(mStage->frames.begin(), mStage->frames.end(),
                             [](const TouchData& frame) { return frame.LettingGo(); });
    }
    const TouchData& Last() const { return mStage->frames.back(); }
    TouchData Frame(const std::string& name) const
    {
        return mDevice->FindChildT<CTouchDevice::CFrameNode>(name)->GetVal();
    }

    plat::ScopedManualClock mClock;
    ScopedOSType mOS{eOSX1012};
    CTreeStandIn mTree;
    CTestTD* mDevice = nullptr;
    CRecordingStage* mStage = nullptr;
    std::shared_ptr<CStandInInterface::SCalls> mCalls = std::make_shared<CStandInInterface::SCalls>();
};

const TimerData kKeyA{reinterpret_cast<void*>(0x10), 1};
const TimerData kKeyB{reinterpret_cast<void*>(0x10), 2};
const TimerData kKeyC{reinterpret_cast<void*>(0x20), 1};

} // namespace

TEST_F(TouchDeviceRuntimeTest, ReportsBecomeCompleteFramesInTheChain)
{
    Connect();
    mDevice->ProcessData(Down({10, 20}));
    ASSERT_EQ(mStage->frames.size(), 1u);
    const TouchData& frame = Last();
    EXPECT_EQ(frame.numFingers(), 1u);
    EXPECT_EQ(frame.LogicalExtents(), SPoint(4096, 3072));
    EXPECT_EQ(frame.PhysicalExtents(), SPoint(20000, 15000));
    EXPECT_DOUBLE_EQ(frame.CountsPerMM().x, 20.48);
    EXPECT_DOUBLE_EQ(frame.CountsPerMM().y, 20.48);
    EXPECT_DOUBLE_EQ(frame.timestamp(), Now());
    EXPECT_DOUBLE_EQ(frame.rawDuration(), 0.01);
    EXPECT_EQ(frame.finger(0).RawData().Position(), SPoint(10, 20)) << "the raw copy is the decoded position";
    EXPECT_EQ(Frame("UnfilteredData").numFingers(), 1u);
    EXPECT_EQ(Frame("FilteredData").numFingers(), 1u);

    // No frame, no chain; a model's own time stamp is kept.
    mDevice->ProcessData(std::vector<uint8_t>{});
    EXPECT_EQ(mStage->frames.size(), 1u);
    mDevice->nextTimestamp = 42.5;
    mDevice->ProcessData(Down({11, 20}));
    EXPECT_DOUBLE_EQ(Last().timestamp(), 42.5);
}

// The device decodes and builds into frames it keeps: a decoder always gets
// what a new frame holds, and a run of the path nested in a chain run (a
// report, a timer, an arbitration) takes a frame of its own.
TEST_F(TouchDeviceRuntimeTest, ReusedFramesStartAsNewAndNestedRunsLeaveTheOuterFrame)
{
    Connect();
    auto* after = static_cast<CRecordingStage*>(
        mDevice->AppendFilter(std::make_unique<CRecordingStage>(mDevice->GetFilterList(), EFilterIDMapping)));
    uint16_t cells[4] = {};
    std::vector<bool> fresh;
    mDevice->onDecode = [&](TouchData& frame) {
        fresh.push_back(frame.numFingers() == 0 && frame.eventCount() == 0 && frame.timestamp() == 0.0 &&
                        frame.rawDuration() == 0.0 && frame.GetBitmap() == nullptr &&
                        frame.LogicalExtents() == SPoint() && frame.CountsPerMM().x == 0.0);
        if (fresh.size() == 1) {
            frame.SetBitmapData(2, 2, 2, cells);
        }
    };
    mDevice->ProcessData(Down({10, 20}));
    mDevice->ProcessData(Down({11, 20}));
    EXPECT_EQ(fresh, (std::vector<bool>{true, true}));
    EXPECT_EQ(after->frames[0].GetBitmap(), cells);
    EXPECT_EQ(after->frames[1].GetBitmap(), nullptr) << "an image is not carried into the next report";

    // A report nested in a report's chain run.
    bool nest = true;
    mStage->onFrame = [&](TouchData&) {
        if (std::exchange(nest, false)) {
            mDevice->ProcessData(Down({30, 40}));
        }
    };
    mDevice->ProcessData(Down({12, 20}));
    ASSERT_EQ(after->frames.size(), 4u);
    EXPECT_EQ(after->frames[2].finger(0).Position(), SPoint(30, 40));
    EXPECT_EQ(after->frames[3].numFingers(), 1u);
    EXPECT_EQ(after->frames[3].finger(0).Position(), SPoint(12, 20)) << "the outer frame goes on unchanged";

    // An arbitration frame nested in a timer frame's run.
    mDevice->ProcessData(Up({12, 20}));
    nest = true;
    mStage->onFrame = [&](TouchData& frame) {
        if (frame.hasEvent(TouchEvents::timer) && std::exchange(nest, false)) {
            mDevice->SignalArbitration();
        }
    };
    mDevice->SetTDTimer(0.1, kKeyA);
    Advance(0.1);
    ASSERT_EQ(after->frames.size(), 7u);
    EXPECT_TRUE(after->frames[5].hasEvent(TouchEvents::arbitrationStarted));
    EXPECT_EQ(after->frames[6].eventCount(), 1u);
    EXPECT_EQ(TimerEvents(after->frames[6]), std::vector<TimerData>{kKeyA});
}

// A sensor silent with a finger down is taken to be gone after the
// manager's dead-man time, followed as it changes (none: ten seconds).
TEST_F(TouchDeviceRuntimeTest, SilenceWithAFingerDownLetsGoAfterTheManagersDeadManTime)
{
    auto* deadMan = WithDeadManTimeout();
    auto lettingGo = [&] { return LettingGoFrames(); };
    for (double limit : {2.0, 0.5, 10.0}) {
        SCOPED_TRACE(limit);
        deadMan->SetVal(limit == 10.0 ? 0.0 : limit);
        const auto before = lettingGo();
        mDevice->ProcessData(Down({10, 20}));
        Advance(limit - 0.05);
        EXPECT_EQ(lettingGo(), before);
        Advance(0.1);
        EXPECT_EQ(lettingGo(), before + 1);
    }
}

// The silence timer fires at the last report plus the dead-man time less a
// nanosecond or so, wherever the clock stands: it lets go no sooner than
// the dead-man time after the last report, and no later either, since it
// never starts again for nothing (which at virtual time would fall due at
// once, for ever). In seconds as doubles the quiet time can come out short
// of the limit by less than a nanosecond at one clock reading and not at
// another.
TEST_F(TouchDeviceRuntimeTest, SilenceLetsGoExactlyAtTheDeadManTimeWhereverTheClockStands)
{
    auto* deadMan = WithDeadManTimeout();
    auto lettingGo = [&] { return LettingGoFrames(); };
    auto runAt = [&](int64_t at) {
        mClock.Clock().Set(at);
        plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
    };
    const int64_t kStarts[] = {plat::ManualClock::kDefaultStart, 37'153'004'117'031, 9'007'199'254'740'993,
                               4'503'599'627'370'497 + 999'999'999};
    // Dead-man times as set (the fraction of a nanosecond is dropped).
    const double kLimits[] = {2.0, 10.0, 0.3, 2.0000000005};
    for (const int64_t start : kStarts) {
        for (const double limitSeconds : kLimits) {
            // How far the last report came after the first, which armed the timer.
            for (const int64_t late : {int64_t{1}, int64_t{2}, int64_t{999'999}}) {
                SCOPED_TRACE(testing::Message() << "start " << start << ", limit " << limitSeconds << ", late " << late);
                deadMan->SetVal(limitSeconds);
                const int64_t limit = plat::SecondsToNanos(limitSeconds);
                const auto before = lettingGo();
                runAt(start);
                mDevice->ProcessData(Down({10, 20}));
                runAt(start + late);
                mDevice->ProcessData(Down({11, 20}));
                const int64_t last = start + late;
                // Fired at the first report's deadline: the last report plus
                // the limit less `late`.
                runAt(last + limit - late);
                EXPECT_EQ(lettingGo(), before) << "let go before the dead-man time";
                runAt(last + limit - 1);
                EXPECT_EQ(lettingGo(), before) << "let go before the dead-man time";
                runAt(last + limit);
                EXPECT_EQ(lettingGo(), before + 1) << "not let go at the dead-man time";
            }
        }
    }
}

TEST_F(TouchDeviceRuntimeTest, LiftedFingersAreSpacedByThePacketDuration)
{
    Connect();
    mDevice->ProcessData(Down({10, 20}));
    const double touched = Now();
    Advance(0.5);   // a burst of lifted reports arriving late
    mDevice->ProcessData(Up({10, 20}));
    mDevice->ProcessData(Up({10, 20}));
    EXPECT_DOUBLE_EQ(mStage->frames[1].timestamp(), touched + 0.01);
    EXPECT_DOUBLE_EQ(mStage->frames[2].timestamp(), touched + 0.02);
    mDevice->ProcessData(Down({10, 20}));
    EXPECT_DOUBLE_EQ(Last().timestamp(), Now()) << "a touch again takes the current time";
}

// The timeline of the device timers: while fingers are down a fired timer
// waits for the next sensor frame; with none down it comes at once.
TEST_F(TouchDeviceRuntimeTest, TimersRideOnTheNextFrameOrComeInAFrameOfTheirOwn)
{
    Connect();
    mDevice->ProcessData(Down({10, 20}));
    mDevice->SetTDTimer(0.1, kKeyA);
    mDevice->SetTDTimer(0.15, kKeyC);
    Advance(0.1);
    Advance(0.1);
    EXPECT_EQ(mStage->frames.size(), 1u) << "no frame of their own while fingers are down";
    EXPECT_EQ(mDevice->QueuedTimerEvents(), 2u);

    mDevice->ProcessData(Down({12, 20}));
    EXPECT_EQ(TimerEvents(Last()), (std::vector<TimerData>{kKeyA, kKeyC})) << "in firing order";
    mDevice->ProcessData(Down({13, 20}));
    EXPECT_TRUE(TimerEvents(Last()).empty()) << "delivered once";

    mDevice->ProcessData(Up({13, 20}));
    EXPECT_FALSE(mDevice->HadFingers());
    mDevice->SetTDTimer(0.2, kKeyB);
    Advance(0.2);
    ASSERT_EQ(mStage->frames.size(), 5u);
    EXPECT_EQ(Last().numFingers(), 0u);
    EXPECT_EQ(Last().eventCount(), 1u);
    EXPECT_EQ(TimerEvents(Last()), std::vector<TimerData>{kKeyB});
    EXPECT_DOUBLE_EQ(Last().timestamp(), Now());
    EXPECT_EQ(Last().LogicalExtents(), SPoint(4096, 3072));
}

TEST_F(TouchDeviceRuntimeTest, RestartMovesTheDeadlineAndCancelKeepsTheTimer)
{
    Connect();
    mDevice->SetTDTimer(0.2, kKeyA);
    Advance(0.15);
    mDevice->SetTDTimer(0.2, kKeyA);   // restarted: now due 0.2 s from here
    Advance(0.1);
    EXPECT_TRUE(mStage->frames.empty());
    Advance(0.1);
    EXPECT_EQ(mStage->frames.size(), 1u);
    CTimer* timer = mDevice->TimerOf(kKeyA);

    mDevice->SetTDTimer(0.1, kKeyA);
    mDevice->CancelTDTimer(kKeyA);
    mDevice->CancelTDTimer(kKeyB);   // never had a timer: nothing
    Advance(0.5);
    EXPECT_EQ(mStage->frames.size(), 1u);
    EXPECT_EQ(mDevice->TimerOf(kKeyA), timer) << "the timer object stays for reuse";
    EXPECT_EQ(mDevice->TimerOf(kKeyB), nullptr);

    // A timer unknown to the device is ignored.
    mDevice->TimerCallBack(nullptr);
    mDevice->TimerCallBack(&mStage);
    EXPECT_EQ(mStage->frames.size(), 1u);
}

TEST_F(TouchDeviceRuntimeTest, ArbitrationIsDeliveredLikeATimer)
{
    Connect();
    mDevice->SignalArbitration();
    ASSERT_EQ(mStage->frames.size(), 1u);
    EXPECT_EQ(Last().numFingers(), 0u);
    EXPECT_EQ(Last().eventCount(), 1u);
    EXPECT_TRUE(Last().hasEvent(TouchEvents::arbitrationStarted));

    mDevice->ProcessData(Down({10, 20}));
    EXPECT_FALSE(Last().hasEvent(TouchEvents::arbitrationStarted));
    mDevice->SignalArbitration();
    EXPECT_EQ(mStage->frames.size(), 2u);
    mDevice->ProcessData(Down({10, 20}));
    EXPECT_EQ(Last().eventCount(TouchEvents::arbitrationStarted), 1u);
    mDevice->ProcessData(Down({10, 20}));
    EXPECT_FALSE(Last().hasEvent(TouchEvents::arbitrationStarted));
}

// A stage that throws drops that frame only: report frames, timer frames and
// arbitration frames alike. Each step says once which kind of exception it
// threw: a broken invariant, never silent, never a flood.
TEST_F(TouchDeviceRuntimeTest, AThrowingStageDropsOneFrameAndSaysSoOnce)
{
    Connect();
    orveltest::DiagCapture diag;
    auto* after = static_cast<CRecordingStage*>(
        mDevice->AppendFilter(std::make_unique<CRecordingStage>(mDevice->GetFilterList(), EFilterIDMapping)));
    mStage->throwNext = true;
    mDevice->ProcessData(Down({10, 20}));
    EXPECT_TRUE(after->frames.empty());
    mDevice->ProcessData(Down({11, 20}));
    EXPECT_EQ(after->frames.size(), 1u);

    mDevice->ProcessData(Up({11, 20}));
    mStage->throwNext = true;
    mDevice->SetTDTimer(0.1, kKeyA);
    Advance(0.1);
    mStage->throwNext = true;
    mDevice->SignalArbitration();
    EXPECT_EQ(after->frames.size(), 2u);
    mDevice->SignalArbitration();
    EXPECT_EQ(after->frames.size(), 3u);

    // A decoder that throws is no different.
    mDevice->ProcessData({0xEE});
    mDevice->ProcessData({0xEE});
    mDevice->ProcessData(Down({12, 20}));
    EXPECT_EQ(after->frames.size(), 4u);

    // Another kind from the same stage is said too.
    mStage->onFrame = [](TouchData&) { throw 7; };
    mDevice->ProcessData(Down({13, 20}));
    mDevice->ProcessData(Down({14, 20}));
    mStage->onFrame = nullptr;
    mDevice->ProcessData(Down({15, 20}));
    EXPECT_EQ(after->frames.size(), 5u);

    const std::string stage = "frame dropped: stage " + mStage->Name() + " threw ";
    EXPECT_TRUE(diag.AssertionsAre({stage + "std::runtime_error: stage failed",
                                    "frame dropped: the decoder threw std::runtime_error: bad report",
                                    stage + "an exception of no standard type"}));
}

TEST_F(TouchDeviceRuntimeTest, RateIsTheAverageAfterHalfASecond)
{
    Connect();
    std::vector<uint16_t> rates;
    for (int i = 0; i < 8; ++i) {
        mDevice->ProcessData(Down({10, 20}));
        rates.push_back(mDevice->Get<uint16_t>("Rate"));
        Advance(0.1);
    }
    // Frames at 0.0 .. 0.7 s: 0 up to and including 0.5 s, then count/elapsed.
    EXPECT_EQ(rates, (std::vector<uint16_t>{0, 0, 0, 0, 0, 0, 11, 11}));
    mDevice->ProcessData(Up({10, 20}));
    EXPECT_EQ(mDevice->Get<uint16_t>("Rate"), 0);
    mDevice->ProcessData(Down({10, 20}));
    EXPECT_EQ(mDevice->Get<uint16_t>("Rate"), 0) << "a new touch starts a new average";
}

TEST_F(TouchDeviceRuntimeTest, AStageReturningFalseEndsTheChainButNotTheBookkeeping)
{
    Connect();
    auto* after = static_cast<CRecordingStage*>(
        mDevice->AppendFilter(std::make_unique<CRecordingStage>(mDevice->GetFilterList(), EFilterIDMapping)));
    mStage->passOn = false;
    mStage->onFrame = [](TouchData& frame) { frame.finger(0).SetPosition(1, 1); };
    mDevice->ProcessData(Down({10, 20}));
    Advance(0.6);
    mDevice->ProcessData(Down({10, 20}));
    EXPECT_TRUE(after->frames.empty());
    EXPECT_EQ(mDevice->Get<uint16_t>("Rate"), 3);
    EXPECT_EQ(Frame("FilteredData").finger(0).Position(), SPoint(1, 1));
}

TEST_F(TouchDeviceRuntimeTest, SimulatedFingersRunAfterTheSensorFrameAndAreBounded)
{
    Connect();
    Finger simulated;
    simulated.SetID(99);
    simulated.SetState(eDown);
    simulated.SetPosition(5, 6);
    mDevice->InsertSimulatedFinger(simulated);
    mDevice->InsertSimulatedFinger(simulated);   // known ID: nothing
    EXPECT_TRUE(mDevice->IsSimulatedFingerID(99));

    // The chain removes it during its pass: the report runs the chain twice.
    mStage->onFrame = [this](TouchData& frame) {
        if (frame.GetFingerByID(99) != nullptr) {
            mDevice->RemoveSimulatedFingerID(99);
        }
    };
    mDevice->ProcessData(Down({10, 20}));
    ASSERT_EQ(mStage->frames.size(), 2u);
    EXPECT_EQ(mStage->frames[1].numFingers(), 1u);
    EXPECT_EQ(mStage->frames[1].finger(0).ID(), 99u);
    EXPECT_EQ(mStage->frames[1].finger(0).RawData().Position(), SPoint(5, 6));
    EXPECT_EQ(mStage->frames[1].LogicalExtents(), SPoint(4096, 3072));
    EXPECT_FALSE(mDevice->IsSimulatedFingerID(99));

    // Never removed: one pass per cached finger, per report.
    mStage->onFrame = nullptr;
    mDevice->InsertSimulatedFinger(simulated);
    mDevice->ProcessData(Down({10, 20}));
    mDevice->ProcessData(Down({10, 20}));
    EXPECT_EQ(mStage->frames.size(), 6u);
}

TEST_F(TouchDeviceRuntimeTest, TouchLogRecordsEveryFingerBeforeTheChain)
{
    orveltest::TempDir dir;
    const std::string path = (dir.Path() / "oem.xml").string();
    std::ofstream(path) << "<root type=\"map\"><DataLogging type=\"integer\">0</DataLogging></root>";
    PrefsLocations::InstallSource({[path] { return path; }, nullptr, nullptr});
    CDataLogQueue::DestroyInstance();
    ASSERT_TRUE(CDataLogQueue::GetInstance()->GetActive());
    CDataLogQueue::GetInstance()->ClearQueue();

    Connect();
    mDevice->Set<int16_t>("TabletSystemID", 3);
    size_t queuedAtChain = 0;
    mStage->onFrame = [&](TouchData&) { queuedAtChain = CDataLogQueue::GetInstance()->GetQueue().size(); };
    mDevice->ProcessData({static_cast<uint8_t>(eDown), 10, 20, 30, 40});
    mDevice->ProcessData(Up({10, 20}));
    const std::string queue = CDataLogQueue::GetInstance()->GetQueue();
    CDataLogQueue::DestroyInstance();
    PrefsLocations::InstallSource({});

    std::vector<std::string> rows;
    std::istringstream lines(queue);
    for (std::string line; std::getline(lines, line);) {
        rows.push_back(line.substr(line.find(',') + 1));   // without the time
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"TOUCH,3,0,DOWN,10,20,0,0,0", "TOUCH,3,1,DOWN,30,40,0,0,0",
                                              "TOUCH,3,0,UP,10,20,0,0,0"}));
    EXPECT_GT(queuedAtChain, 0u);
}

TEST_F(TouchDeviceRuntimeTest, PausedDevicesDropReportsAndResumeReading)
{
    CStandInInterface* devIf = Connect();
    CNotificationManager* bus = CNotificationManager::GetInstance();
    mDevice->ProcessData(Down({10, 20}));
    bus->Notify(eNotifyDriverPause, nullptr);
    ASSERT_EQ(mStage->frames.size(), 3u) << "the finger held down is lifted, then the chain lets go";
    EXPECT_TRUE(mStage->frames[1].finger(0).IsState(eUp));
    EXPECT_TRUE(Last().LettingGo());
    EXPECT_EQ(mCalls->closes, 1);
    EXPECT_TRUE(mDevice->Paused());
    mDevice->ProcessData(Down({10, 20}));
    EXPECT_EQ(mStage->frames.size(), 3u);

    bus->Notify(eNotifyDriverResume, nullptr);
    EXPECT_FALSE(mDevice->Paused());
    EXPECT_EQ(mCalls->opens, std::vector<std::string>{devIf->path});
    EXPECT_EQ(mDevice->starts, 1);
    EXPECT_EQ(mCalls->asyncReads, 1);
    // The finger still down from before the pause reaches no stage until it
    // lifts; the next touch does.
    mDevice->ProcessData(Down({10, 20}));
    mDevice->ProcessData(Up({10, 20}));
    EXPECT_EQ(mStage->frames.size(), 3u);
    mDevice->ProcessData(Down({10, 20}));
    EXPECT_EQ(mStage->frames.size(), 4u);

    // A resume without a pause reopens nothing.
    bus->Notify(eNotifyDriverResume, nullptr);
    EXPECT_EQ(mDevice->starts, 1);
}

// Unplugged while the driver is paused (its interface closed), the device
// lets its interface go: the resume opens nothing that is gone.
TEST_F(TouchDeviceRuntimeTest, AnUnplugWhilePausedReleasesTheInterface)
{
    CStandInInterface* devIf = Connect();
    CNotificationManager* bus = CNotificationManager::GetInstance();
    bus->Notify(eNotifyDriverPause, nullptr);
    ASSERT_TRUE(mDevice->Paused());
    Value<std::string> own(devIf->path, nullptr, "Path", EParameterIDNothing);
    bus->Notify(eNotifyTDUnplugged, &own);
    EXPECT_TRUE(mCalls->deleted);
    EXPECT_FALSE(mDevice->Get<bool>("Connected"));

    bus->Notify(eNotifyDriverResume, nullptr);
    EXPECT_FALSE(mDevice->Paused());
    EXPECT_TRUE(mCalls->opens.empty());
    EXPECT_EQ(mDevice->starts, 0);
}

TEST_F(TouchDeviceRuntimeTest, ConnectTakesExtentsPitchAndIdentityFromTheInterface)
{
    struct Case {
        SPoint storedPitch;
        SPoint expectedPitch;
    };
    for (const Case& c : {Case{{0, 0}, {500, 500}}, Case{{0, 5}, {0, 5}}, Case{{-1, -1}, {500, 500}}}) {
        mDevice->SetSensorSizes(SPoint(0, 0), SPoint(0, 100), c.storedPitch);
        Connect();
        EXPECT_EQ(mDevice->Get<bool>("Connected"), true);
        EXPECT_EQ(mDevice->SensorPitch(), c.expectedPitch);
    }
    EXPECT_EQ(mDevice->Get<std::string>("HIDInstanceID"), "USB_2d1f_00d0_14100000");
    EXPECT_EQ(mDevice->Get<uint32_t>("Version"), 0x123u);
    EXPECT_EQ(mDevice->GetSensorID(), Sid(0xD0));
    EXPECT_EQ(mCalls->parent, mDevice);
    EXPECT_TRUE(mDevice->IsConnected());

    auto* logical = mDevice->FindChildT<CTouchDevice::CLockedValue<SPoint>>(EParameterIDLogicalExtents);
    auto* physical = mDevice->FindChildT<CTouchDevice::CLockedValue<SPoint>>(EParameterIDPhysicalExtents);
    EXPECT_EQ(logical->GetVal(), SPoint(4096, 3072));
    EXPECT_EQ(physical->GetVal(), SPoint(20000, 15000));
    mDevice->SetSensorSizes(SPoint(100, 200), SPoint(300, 400), SPoint(1, 1));
    Connect();
    EXPECT_EQ(logical->GetVal(), SPoint(100, 200));
    EXPECT_EQ(physical->GetVal(), SPoint(300, 400));

    mDevice->Disconnect();
    EXPECT_FALSE(mDevice->IsConnected());
    EXPECT_FALSE(mDevice->Get<bool>("Connected"));
    EXPECT_TRUE(mCalls->deleted);
    EXPECT_EQ(mDevice->GetDevicePath(), "USB_2d1f_00d0_14100000") << "the stored instance path";
}

TEST_F(TouchDeviceRuntimeTest, ModeReportsAndStart)
{
    orveltest::DiagCapture diag;
    EXPECT_FALSE(mDevice->SendSetFeature({1}));
    mDevice->Start();
    EXPECT_TRUE(diag.HasAssertion("\"mDevIf\""));

    CStandInInterface* devIf = Connect();
    mDevice->SwitchToCustomMode();
    mDevice->SwitchToHIDMode();
    devIf->featureAccepted = false;
    EXPECT_FALSE(mDevice->SendSetFeature({9}));
    EXPECT_EQ(mCalls->features, (std::vector<std::vector<uint8_t>>{{3, 4, 0, 0}, {3, 2, 0, 0}, {9}}));

    mCalls->hidEnables.clear();
    mDevice->Start();
    EXPECT_EQ(mCalls->asyncReads, 1);
    EXPECT_EQ(mCalls->hidEnables, std::vector<bool>{mDevice->Get<bool>("HidEnabled")});
}

// Every way a device stops seeing its fingers lifts them downstream, once,
// and then lets the chain go in a frame of its own.
TEST_F(TouchDeviceRuntimeTest, DisableDisconnectAndUnplugLiftHeldFingers)
{
    orveltest::QuillmarkStandIn penDriver;
    mDevice->Set<int16_t>("TabletSystemID", 1);
    Connect();
    auto held = [this] {
        mDevice->ProcessData({static_cast<uint8_t>(eDown), 10, 20, 30, 40});
        return mStage->frames.size();
    };
    // The lift, then the frame that lets go, with no finger.
    auto lifted = [this](size_t before_I) -> const TouchData& {
        EXPECT_EQ(mStage->frames.size(), before_I + 2);
        EXPECT_TRUE(Last().LettingGo());
        EXPECT_EQ(Last().numFingers(), 0u);
        return mStage->frames.at(before_I);
    };

    size_t before = held();
    mDevice->Set<bool>("Enabled", false);
    const TouchData& lift = lifted(before);
    EXPECT_EQ(lift.numFingers(), 2u);
    EXPECT_TRUE(lift.finger(0).IsState(eUp) && lift.finger(1).IsState(eUp));
    EXPECT_EQ(lift.numSidebuttons(), 0u);
    EXPECT_FALSE(lift.LettingGo());
    EXPECT_FALSE(mDevice->HadFingers());
    mDevice->Set<bool>("Enabled", false);
    ASSERT_EQ(mStage->frames.size(), before + 3) << "nothing left to lift: the chain lets go again";
    EXPECT_TRUE(Last().LettingGo());
    EXPECT_EQ(Last().numFingers(), 0u);
    mDevice->Set<bool>("Enabled", true);

    // A timer queued while the fingers were down rides on the lift-all frame.
    before = held();
    mDevice->SetTDTimer(0.1, kKeyA);
    Advance(0.1);
    mDevice->Disconnect();
    EXPECT_EQ(TimerEvents(lifted(before)), std::vector<TimerData>{kKeyA});

    // Unplug: only the own path (any case), only while connected.
    CStandInInterface* devIf = Connect();
    before = held();
    Value<std::string> other("USB_2d1f_00d0_99", nullptr, "Path", EParameterIDNothing);
    Value<std::string> own("usb_2D1F_00D0_14100000", nullptr, "Path", EParameterIDNothing);
    CNotificationManager::GetInstance()->Notify(eNotifyTDUnplugged, &other);
    EXPECT_TRUE(mDevice->IsConnected());
    devIf->opened = false;
    CNotificationManager::GetInstance()->Notify(eNotifyTDUnplugged, &own);
    EXPECT_TRUE(mDevice->GetDevIf() != nullptr) << "a closed interface is not connected";
    devIf->opened = true;
    CNotificationManager::GetInstance()->Notify(eNotifyTDUnplugged, &own);
    EXPECT_FALSE(mDevice->IsConnected());
    EXPECT_TRUE(lifted(before).finger(1).IsState(eUp));

    orveltest::DiagCapture diag;
    CNotificationManager::GetInstance()->Notify(eNotifyTDUnplugged, mDevice);
    EXPECT_TRUE(diag.HasAssertion("pPath"));
}

// The lift-all frame is made of the last report's frame, whatever was
// stored as "UnfilteredData" after it.
TEST_F(TouchDeviceRuntimeTest, ALiftAllLiftsTheLastReportsFingersWhateverWasStoredSince)
{
    TouchData stranger;
    Finger finger;
    finger.SetID(7);
    finger.SetState(eDown);
    finger.SetPosition(99, 99);
    stranger.addFinger(finger);
    auto* unfiltered = mDevice->FindChildT<CTouchDevice::CFrameNode>("UnfilteredData");
    struct Case {
        const char* what;
        uint32_t storedFingers;
        std::function<void()> store;
    };
    const Case cases[] = {
        {"nothing", 2, [] {}},
        {"a packet", 1,
         [&] {
             CEventPacket packet;
             packet.SetCommand(ECommandSet).AddKey(EParameterIDUnfilteredData);
             packet.PackData_(stranger);
             mDevice->ProcessEvent(packet);
             EXPECT_EQ(packet.Status(), ORVSTATUS_SUCCESS);
         }},
        {"settings", 1,
         [&] {
             auto map = CSettingsMap::New();
             map->SetKeyAndObject("UnfilteredData", OrvVariantTraits<TouchData>::ToSettingsMap(stranger));
             unfiltered->FromSettings(map);
         }},
    };
    Connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mDevice->ProcessData({static_cast<uint8_t>(eDown), 10, 20, 30, 40});
        c.store();
        ASSERT_EQ(Frame("UnfilteredData").numFingers(), c.storedFingers);
        const size_t before = mStage->frames.size();
        mDevice->Set<bool>("Enabled", false);
        ASSERT_EQ(mStage->frames.size(), before + 2);
        const TouchData& lift = mStage->frames.at(before);
        ASSERT_EQ(lift.numFingers(), 2u);
        EXPECT_EQ(lift.finger(0).Position(), SPoint(10, 20));
        EXPECT_EQ(lift.finger(1).Position(), SPoint(30, 40));
        EXPECT_TRUE(lift.finger(0).IsState(eUp) && lift.finger(1).IsState(eUp));
        mDevice->Set<bool>("Enabled", true);
        // The touch switched off with lifts: the next case's is a new one.
        mDevice->ProcessData(Up({10, 20, 30, 40}));
    }
}

TEST_F(TouchDeviceRuntimeTest, EnableReachesThePenDriverAndTheManagerSwitch)
{
    orveltest::QuillmarkStandIn penDriver;
    mDevice->Set<int16_t>("TabletSystemID", 7);
    Connect();
    EXPECT_EQ(mCalls->touchEnables, std::vector<bool>{true}) << "the call-back of Connect";
    EXPECT_EQ(penDriver.packets.load(), 0) << "nothing to the pen driver during Connect";

    mDevice->Set<bool>("Enabled", false);
    EXPECT_EQ(penDriver.packets.load(), 1);
    EXPECT_EQ(penDriver.lastKeys, (std::vector<int>{EObjectIDDriver, EObjectIDWinIF, EObjectIDControl,
                                                    EParameterIDTouchToggle}));
    EXPECT_EQ(mCalls->touchEnables.back(), false);

    // Enabling one device turns the manager's switch on; the device does not
    // hear its own write back.
    mTree.TouchEnabled()->SetVal(false);
    EXPECT_FALSE(mDevice->Get<bool>("Enabled"));
    mDevice->Set<bool>("Enabled", true);
    EXPECT_TRUE(mTree.TouchEnabled()->GetVal());
    EXPECT_TRUE(mDevice->Get<bool>("Enabled"));
    EXPECT_EQ(mCalls->touchEnables.back(), true);

    // A refusing pen driver is reported; the local switch is applied.
    penDriver.replyStatus = ORVSTATUS_FAILURE;
    orveltest::DiagCapture diag;
    mDevice->Set<bool>("Enabled", false);
    EXPECT_TRUE(diag.HasAssertion("touchToggleEvent.Status() != ORVSTATUS_FAILURE"));
    EXPECT_EQ(mCalls->touchEnables.back(), false);

    // The pen-tablet driver answers but gives the device its tablet id only
    // some time after the sensor is opened: until then the toggle goes with
    // none, without a word.
    penDriver.replyStatus = ORVSTATUS_SUCCESS;
    diag.Clear();
    mDevice->Set<int16_t>("TabletSystemID", -1);
    mDevice->Set<bool>("Enabled", true);
    ASSERT_EQ(penDriver.lastReferences.size(), 4u);
    EXPECT_EQ(penDriver.lastReferences[3], 0xFFFFu);
    EXPECT_TRUE(diag.AssertionsAre({}));
    EXPECT_EQ(mCalls->touchEnables.back(), true);
}

TEST_F(TouchDeviceRuntimeTest, PenEnableStatesPostOnTheBus)
{
    Connect();
    CNotificationManager* bus = CNotificationManager::GetInstance();
    std::vector<int> posted;
    COrvContainer listener(nullptr, "Listener", EObjectIDDriver);
    for (ENotificationID id : {eNotifyPenEnable, eNotifyPenDisable}) {
        bus->Subscribe(id, [&posted, id](COrvGeneric* payload) { return posted.push_back(id), uint16_t{0}; }, &listener);
    }
    orveltest::DiagCapture diag;
    for (int16_t state : {0, 1, -1}) {
        mDevice->Set<int16_t>("PenEnabled", state);
    }
    EXPECT_EQ(posted, (std::vector<int>{eNotifyPenDisable, eNotifyPenEnable}));
    mDevice->HandlePenEnabled(nullptr);
    EXPECT_TRUE(diag.HasAssertion("pPenEnable"));
    CTouchDevice::CValue<int16_t> two(2, nullptr, "PenEnabled", EParameterIDPenEnabled);
    mDevice->HandlePenEnabled(&two);
    EXPECT_TRUE(diag.HasAssertion("\"Unhandled enable state\""));

    mDevice->Disconnect();
    mDevice->Set<int16_t>("PenEnabled", 0);
    EXPECT_EQ(posted.size(), 2u) << "not followed after Disconnect";
    for (ENotificationID id : {eNotifyPenEnable, eNotifyPenDisable}) {
        bus->Unsubscribe(id, &listener);
    }
}

TEST_F(TouchDeviceRuntimeTest, HidOutputIsOffWhileThePenIsNearOrAConsumerIsInFront)
{
    Connect();
    struct Case {
        bool penInRange;
        bool consumer;
        bool expected;
    };
    for (const Case& c : {Case{false, false, true}, Case{true, false, false}, Case{false, true, false}}) {
        mDevice->Set<bool>("PenInRange", c.penInRange);
        mDevice->Set<bool>("ForegroundIsConsumer", c.consumer);
        mDevice->Set<bool>("HidEnabled", true);
        EXPECT_EQ(mCalls->hidEnables.back(), c.expected) << c.penInRange << c.consumer;
    }
    // The pen leaving alone does not switch it on again.
    const size_t sent = mCalls->hidEnables.size();
    mDevice->Set<bool>("ForegroundIsConsumer", false);
    mDevice->Set<bool>("PenInRange", false);
    EXPECT_EQ(mCalls->hidEnables.size(), sent);

    // On the systems where it follows the pen, a multi-touch display's HID
    // output goes off while the pen is in range.
    ScopedOSType windows(eOSWin7);
    CTestTD* display = mTree.CreateAndInit(Sid(0xF6));
    auto displayIf = std::make_unique<CStandInInterface>(mCalls);
    displayIf->product = 0xF6;
    display->Connect(std::move(displayIf));
    display->Set<bool>("PenInRange", true);
    EXPECT_FALSE(display->Get<bool>("HidEnabled"));
    display->Set<bool>("PenInRange", false);
    EXPECT_TRUE(display->Get<bool>("HidEnabled"));
}

TEST_F(TouchDeviceRuntimeTest, RejectionStateFollowsProximityOrThePenTip)
{
    Connect();
    // Normal mode: proximity, also as the system reports it.
    mTree.SystemInfo()->PenInProx()->SetVal(true);
    EXPECT_TRUE(mDevice->Get<bool>("PenInRange"));
    EXPECT_TRUE(mDevice->Get<bool>("PenStateForRejection"));
    mDevice->Set<bool>("SetRejectionStateFromDown", true);
    EXPECT_FALSE(mDevice->RejectionFromDown()) << "ignored while the state is true";
    mTree.SystemInfo()->PenInProx()->SetVal(false);
    EXPECT_FALSE(mDevice->Get<bool>("PenStateForRejection"));
    EXPECT_TRUE(mDevice->RejectionFromDown()) << "taken when the followed state drops";

    // Tip mode: the tip, not proximity.
    mDevice->Set<bool>("PenInRange", true);
    EXPECT_FALSE(mDevice->Get<bool>("PenStateForRejection"));
    mDevice->Set<bool>("PenDown", true);
    EXPECT_TRUE(mDevice->Get<bool>("PenStateForRejection"));
    mDevice->Set<bool>("SetRejectionStateFromDown", false);
    mDevice->Set<bool>("PenDown", false);
    EXPECT_FALSE(mDevice->Get<bool>("PenStateForRejection"));
    EXPECT_FALSE(mDevice->RejectionFromDown());

    // Back in normal mode with the pen in range.
    mDevice->Set<bool>("PenDown", true);
    mDevice->Set<bool>("PenInRange", false);
    mDevice->Set<bool>("PenInRange", true);
    EXPECT_TRUE(mDevice->Get<bool>("PenStateForRejection"));

    // A device that may not use the tip never switches.
    mDevice->Set<bool>("PenInRange", false);
    mDevice->AllowRejectionFromDown(false);
    mDevice->Set<bool>("SetRejectionStateFromDown", true);
    EXPECT_FALSE(mDevice->RejectionFromDown());

    orveltest::DiagCapture diag;
    mDevice->HandlePenInRange(mDevice);
    mDevice->HandlePenDown(mDevice);
    mDevice->HandleSetRejectionStateFromDown(mDevice);
    mDevice->HandleSystemProximity(mDevice);
    EXPECT_TRUE(diag.AssertionsAre({"pPenInRange", "pPenDown", "pSetRejectionStateFromDown", "pPenNowInProx"}));
}

TEST_F(TouchDeviceRuntimeTest, CannedPenState)
{
    mDevice->HandleCannedTabletTiltData(SDeviceOrientation(1, 2, 3));
    mDevice->HandleCannedPenData(SPoint(7, 8));
    mDevice->HandleCannedPenInRange(true);
    EXPECT_EQ(mDevice->FindChildT<CTouchDevice::CLockedValue<SDeviceOrientation>>(EParameterIDTabletTiltAngles)
                  ->GetVal()
                  .tiltZ,
              3);
    EXPECT_EQ(mDevice->FindChildT<CTouchDevice::CLockedValue<SPoint>>(EParameterIDRawPenPointMM)->GetVal(),
              SPoint(7, 8));
    EXPECT_TRUE(mDevice->Get<bool>("PenInRange"));
}
