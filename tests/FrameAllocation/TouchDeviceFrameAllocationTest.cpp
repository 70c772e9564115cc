// A touch device's frame path allocates nothing once it has run: a stand-in
// sensor's reports go through a connected device and a chain of stages doing
// what recognisers and publishers do to a frame, with the device's timers and
// arbitration on the way. Its own binary: it counts through a replaced
// operator new.
#include "tests/Support/CountingNew.h"

#include "Common/Driver/TabletDriverInterface.h"
#include "tests/Common/Devices/TouchDeviceFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace tdtest;
using namespace TouchEvents;

namespace {

const TimerData kHoldTimer{reinterpret_cast<void*>(0x10), 1};

// What a recogniser does: one move per finger of the finger list, a pan for
// several, a tap on a lift; a walk over a snapshot that appends what it
// publishes; a timer kept going while fingers are down.
class CGestureStage : public CDataFilter {
public:
    CGestureStage(COrvObservable* parent_I, CTouchDevice* device_I)
        : CDataFilter(parent_I, "GestureStage", EFilterIDJitter), mDevice(device_I)
    {
    }

    bool ProcessData(TouchData& frame_IO) override
    {
        for (const Finger& finger : frame_IO.allFingers()) {
            frame_IO.addEvent<stdMove>(MoveData(finger.ID(), 0.5, -0.25));
        }
        if (frame_IO.numFingers() > 1) {
            frame_IO.addEvent<pan>(PanData(frame_IO.numFingers(), SSpaceTime(1.0, 2.0, 0.008)));
        }
        if (frame_IO.fingerUpCount() > 0) {
            frame_IO.addEvent<tap>(frame_IO.fingerUpCount());
        }
        for (const TouchData::EventPos& pos : frame_IO.allEvents()) {
            if (pos->first == stdMove) {
                frame_IO.addEvent<cursormove_publish>(SSpaceTime(0.5, 0.5, 0.008));
            }
        }
        if (frame_IO.fingerDownCount() > 0) {
            mDevice->SetTDTimer(0.3, kHoldTimer);
        }
        return true;
    }

private:
    CTouchDevice* mDevice;
};

// What a publisher does: takes its events out, reads the rest.
class CPublishStage : public CDataFilter {
public:
    explicit CPublishStage(COrvObservable* parent_I) : CDataFilter(parent_I, "PublishStage", EFilterIDMapping) {}

    bool ProcessData(TouchData& frame_IO) override
    {
        while (frame_IO.hasEvent(cursormove_publish)) {
            moves += frame_IO.popEvent<cursormove_publish>().duration > 0.0 ? 1 : 0;
        }
        taps += frame_IO.hasEvent(tap) ? frame_IO.peekEvent<tap>() : 0;
        timers += frame_IO.eventCount(timer);
        arbitrations += frame_IO.eventCount(arbitrationStarted);
        for (const Finger& finger : frame_IO.AllConfidentFingers()) {
            fingers += finger.ID() != Finger::kNoID ? 1 : 0;
        }
        ++frames;
        return true;
    }

    uint64_t frames = 0;
    uint64_t fingers = 0;
    uint64_t moves = 0;
    uint64_t taps = 0;
    uint64_t timers = 0;
    uint64_t arbitrations = 0;
};

std::vector<uint8_t> Report(uint8_t state, size_t fingers, uint8_t x)
{
    std::vector<uint8_t> report{state};
    for (size_t i = 0; i < fingers; ++i) {
        report.push_back(static_cast<uint8_t>(x + i));
        report.push_back(static_cast<uint8_t>(10 * i));
    }
    return report;
}

class FrameAllocationTest : public ::testing::Test {
protected:
    FrameAllocationTest()
    {
        SModelSpec spec;
        spec.fingers = 10;
        mDevice = mTree.CreateAndInit(Sid(0xD0), spec);
        mDevice->AppendFilter(std::make_unique<CGestureStage>(mDevice->GetFilterList(), mDevice));
        mPublisher = static_cast<CPublishStage*>(
            mDevice->AppendFilter(std::make_unique<CPublishStage>(mDevice->GetFilterList())));
        mDevice->Connect(std::make_unique<CStandInInterface>(std::make_shared<CStandInInterface::SCalls>()));
        mFiltered = mDevice->FindChildT<CTouchDevice::CFrameNode>("FilteredData");
        mUnfiltered = mDevice->FindChildT<CTouchDevice::CFrameNode>("UnfilteredData");
    }
    ~FrameAllocationTest() override { CTabletDriverInterface::DisposeInstance(); }

    // The fingers each frame value holds, read in place.
    uint32_t HeldFingers() const
    {
        auto count = [](const TouchData& frame) { return frame.numFingers(); };
        return mFiltered->ReadVal(count) + mUnfiltered->ReadVal(count);
    }

    // One touch: one finger, three, hover, a full hand; a timer and an
    // arbitration while fingers are down ride on the next frame; the hand
    // lifts; a timer and an arbitration then come in frames of their own.
    uint64_t OneTouch(uint8_t x)
    {
        uint64_t held = 0;
        mDevice->ProcessData(mOne[x % 2]);
        mDevice->ProcessData(mThree);
        mDevice->ProcessData(mHover);
        mDevice->ProcessData(mHand);
        mDevice->TimerCallBack(mDevice->TimerOf(kHoldTimer));
        mDevice->SignalArbitration();
        mDevice->ProcessData(mHand);
        held += HeldFingers();
        mDevice->ProcessData(mLift);
        mDevice->TimerCallBack(mDevice->TimerOf(kHoldTimer));
        mDevice->SignalArbitration();
        return held + HeldFingers();
    }

    ScopedOSType mOS{eOSX1012};
    CTreeStandIn mTree;
    CTestTD* mDevice = nullptr;
    CPublishStage* mPublisher = nullptr;
    CTouchDevice::CFrameNode* mFiltered = nullptr;
    CTouchDevice::CFrameNode* mUnfiltered = nullptr;
    const std::vector<uint8_t> mOne[2] = {Report(eDown, 1, 10), Report(eDown, 1, 11)};
    const std::vector<uint8_t> mThree = Report(eDown, 3, 20);
    const std::vector<uint8_t> mHover = Report(eDown | eHover, 3, 21);
    const std::vector<uint8_t> mHand = Report(eDown, 10, 30);
    const std::vector<uint8_t> mLift = Report(eUp, 10, 30);
};

TEST_F(FrameAllocationTest, SteadyFramesThroughADeviceAndItsChainAllocateNothing)
{
    // Warm-up: a single-finger touch makes the device's timer and the
    // process-wide services on first use; the frames were sized at Init.
    mDevice->ProcessData(mOne[0]);
    mDevice->ProcessData(Report(eUp, 1, 10));
    mDevice->TimerCallBack(mDevice->TimerOf(kHoldTimer));
    ASSERT_EQ(mPublisher->frames, 3u);

    constexpr uint64_t kTouches = 50;
    uint64_t held = 0;
    const uint64_t before = orveltest::HeapAllocations();
    for (uint64_t n = 0; n < kTouches; ++n) {
        held += OneTouch(static_cast<uint8_t>(n));
    }
    const uint64_t during = orveltest::HeapAllocations() - before;

    EXPECT_EQ(during, 0u) << "heap allocations in " << kTouches << " touches of 8 frames";
    // The frames all went through, with what they were meant to carry.
    EXPECT_EQ(mPublisher->frames, 3u + kTouches * 8);
    EXPECT_EQ(mPublisher->fingers, 2u + kTouches * (1 + 3 + 3 + 10 + 10 + 10));
    EXPECT_EQ(mPublisher->moves, mPublisher->fingers);
    EXPECT_EQ(mPublisher->taps, 1u + kTouches * 10);
    EXPECT_EQ(mPublisher->timers, 1u + kTouches * 2);
    EXPECT_EQ(mPublisher->arbitrations, kTouches * 2);
    // Both frame values hold the hand after its second frame, and the
    // fingerless arbitration frame at the end of the touch.
    EXPECT_EQ(held, kTouches * 20);
}

TEST(FrameAllocationCounter, SeesACopiedFrame)
{
    // Guards the test above against a counter that never counts.
    TouchData frame;
    frame.addEvent<tap>(1u);
    const uint64_t before = orveltest::HeapAllocations();
    TouchData copy(frame);
    EXPECT_GE(orveltest::HeapAllocations() - before, 2u);
    EXPECT_EQ(copy.eventCount(), 1u);
}

} // namespace
