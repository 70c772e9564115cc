// The stages between the sensor frame and the pointer tail allocate nothing
// once they have seen a two-finger touch. Its own binary: it counts through a
// replaced operator new.
#include "tests/Support/CountingNew.h"

#include "tests/Common/Devices/RejectionRig.h"
#include "tests/Common/Devices/TwoFingerChain.h"

#include <gtest/gtest.h>

namespace {

TEST(StageAllocation, ASteadyStateTwoFingerSequenceAllocatesNothing)
{
    stagechain::CTwoFingerChain chain;
    const std::vector<TouchData> recorded = stagechain::RecordedTwoFingerSequence();
    TouchData frame;
    uint32_t moves = 0;
    // Twice to warm up: averages for both fingers, the frame's pools.
    for (int pass = 0; pass < 2; ++pass) {
        for (const TouchData& input : recorded) {
            frame = input;
            EXPECT_TRUE(chain.Run(frame));
        }
    }

    const uint64_t before = orveltest::HeapAllocations();
    for (const TouchData& input : recorded) {
        frame = input;
        chain.Run(frame);
        moves += frame.eventCount(TouchEvents::cursormove_publish);
    }
    EXPECT_EQ(orveltest::HeapAllocations() - before, 0u);
    EXPECT_GT(moves, 0u); // the chain did turn fingers into pointer moves
}

} // namespace

namespace {

TEST(StageAllocation, TouchRejectionOfAPalmAndFourFingersBesideThePenAllocatesNothing)
{
    rejectionrig::CRejectionRig rig;
    const std::vector<TouchData> recorded = rejectionrig::FiveContactTouch();
    TouchData frame;
    for (const TouchData& input : recorded) {
        frame = input;
        rig.Stage().ProcessData(frame);
    }
    uint32_t confident = 0;
    const uint64_t before = orveltest::HeapAllocations();
    for (const TouchData& input : recorded) {
        frame = input;
        rig.Stage().ProcessData(frame);
        confident += frame.NumConfidentFingers();
    }
    EXPECT_EQ(orveltest::HeapAllocations() - before, 0u);
    // The palm and the hand beside the pen are out, the two fingers in.
    EXPECT_EQ(confident, 2 * recorded.size());
}

} // namespace
