// The basic recognisers allocate nothing on the frames of a two-finger touch
// once they have seen one: movement totals kept flat, events in the frame's
// pool. The frames in which machines start or stop device timers (landing,
// the start of tracking, a tap given up, lifting) go through the platform's
// timer layer, which allocates: only the settled frames after them count.
#include "tests/Support/HeapCounter.h"

#include "tests/Common/Devices/TwoFingerChain.h"
#include "tests/Common/Gestures/FrameScript.h"
#include "tests/Common/Gestures/MiniPipeline.h"

#include "Common/Gestures/AddRecognizerSM.h"
#include "Common/Gestures/FingerFallOffRecognizer.h"
#include "Common/Gestures/TapRecognizers.h"
#include "Common/Gestures/TrackRecognizerSM.h"

#include <gtest/gtest.h>

namespace {

// Heap allocations over the settled frames of the recorded two-finger
// touch, with the rig's recognisers behind the converter; the events of the
// given type show that the touch was followed.
void ExpectSteadyFramesAllocateNothing(gesturetest::CGestureRig& rig, TouchEvents::EventType followed)
{
    CDataFilter* converter = rig.Device()->FindFilter(EFilterIDFingerEventConverter);
    ASSERT_NE(converter, nullptr);
    const std::vector<TouchData> recorded = stagechain::RecordedTwoFingerSequence();
    TouchData frame;
    for (int pass = 0; pass < 2; ++pass) {
        for (const TouchData& input : recorded) {
            frame = input;
            converter->ProcessData(frame);
            rig.Pipeline()->ProcessData(frame);
        }
    }

    // Every machine has made its last move by then.
    constexpr size_t kSettled = 20;
    uint32_t following = 0;
    uint64_t allocations = 0;
    for (size_t n = 0; n < recorded.size(); ++n) {
        frame = recorded[n];
        const uint64_t before = orveltest::HeapAllocations();
        converter->ProcessData(frame);
        rig.Pipeline()->ProcessData(frame);
        const bool steady = n >= kSettled && n + 1 < recorded.size();
        if (steady) {
            allocations += orveltest::HeapAllocations() - before;
        }
        following += frame.eventCount(followed);
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_GT(following, 0u);
}

TEST(RecognizerAllocation, ASteadyStateTwoFingerSequenceAllocatesNothing)
{
    gesturetest::CGestureRig rig;
    gesturetest::AddBasicRecognizers<CFingerFallOffRecognizer, TapRecognizerSM, Tap2RecognizerSM, AddRecognizerSM,
                                      TrackRecognizerSM>(rig);
    ExpectSteadyFramesAllocateNothing(rig, TouchEvents::track);
}

TEST(RecognizerAllocation, EveryRecognizerOnATwoFingerScrollAllocatesNothing)
{
    gesturetest::CGestureRig rig;
    gesturetest::SMiniPipeline stages(rig);
    ExpectSteadyFramesAllocateNothing(rig, TouchEvents::pan); // a scroll, owned from then on
}

} // namespace
