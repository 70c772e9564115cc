// The finger-event converter and the identifier swapping that follows it in
// a recogniser pipeline.
#include "Common/Filters/FingerEventConverterFilter.h"
#include "Common/Filters/FingerIDSwappingFilter.h"
#include "tests/Common/Filters/StageTree.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using namespace stagetest;
using namespace TouchEvents;

// State flags for a contact that stays on the surface after its touch-down frame; frames built
// with them give moves, not a down event.
constexpr uint32_t kHeld = eDown | eHover;

// The frame's events, one word each: "down{0,1}", "std0(1,-2)", "cog(0.5,0)".
std::string Events(const TouchData& frame)
{
    // An empty frame gives an empty string, which several expectations compare against.
    std::ostringstream out;
    for (const TouchData::ConstEventPos& pos : frame.allEvents()) {
        // Nothing has been written yet only when tellp() is 0, so a space separates words and none
        // leads the string.
        if (out.tellp() > 0) {
            out << ' ';
        }
        // Up and down share a branch because both carry a finger-index mask and differ only in
        // their prefix; the moves and the centre moves pair up the same way.
        switch (pos->first) {
        case up:
        case down: {
            const FingerIdxMask mask =
                pos->first == up ? TouchData::Extract<up>(pos) : TouchData::Extract<down>(pos);
            out << (pos->first == up ? "up{" : "down{");
            bool first = true;
            // Indices go from 0 to 63 in ascending order, so a mask of 0b11 prints as "down{0,1}"
            // whatever order the bits were set in.
            for (unsigned i = 0; i < 64; ++i) {
                if (mask.Has(i)) {
                    out << (first ? "" : ",") << i;
                    first = false;
                }
            }
            out << '}';
            break;
        }
        case stdMove:
        case rawMove: {
            // Bound by const reference to whichever extraction applies, so the two move kinds
            // print through one statement.
            const MoveData& move =
                pos->first == stdMove ? TouchData::Extract<stdMove>(pos) : TouchData::Extract<rawMove>(pos);
            // Values go through the stream's default double formatting, so a y of negative zero
            // prints as "-0"; the expected strings depend on this.
            out << (pos->first == stdMove ? "std" : "raw") << move.id << '(' << move.movement.x << ','
                << move.movement.y << ')';
            break;
        }
        case cogStdMove:
        case cogRawMove: {
            const SDoublePoint& move =
                pos->first == cogStdMove ? TouchData::Extract<cogStdMove>(pos) : TouchData::Extract<cogRawMove>(pos);
            out << (pos->first == cogStdMove ? "cog" : "cograw") << '(' << move.x << ',' << move.y << ')';
            break;
        }
        default:
            // Any other event type prints as "event" and its numeric value; the noMove event below
            // appears this way as "event6".
            out << "event" << pos->first;
            break;
        }
    }
    return out.str();
}

class FingerEventConverterTest : public ::testing::Test {
protected:
    // The frame is taken by value, so each call works on its own copy, but the stage keeps its
    // history between calls; a test is a sequence of Run calls whose results depend on the frames
    // before.
    std::string Run(TouchData frame)
    {
        mStage->ProcessData(frame);
        return Events(frame);
    }

    StageTree mTree;
    // Declared after mTree, so the tree is built first; members initialise in declaration order.
    CFingerEventConverterFilter* mStage = mTree.Add<CFingerEventConverterFilter>();
};

TEST_F(FingerEventConverterTest, DownsUpsAndMovesInMillimetresWithYUp)
{
    // 10 counts per mm in both axes.
    EXPECT_EQ(Run(FrameOf({Contact(0, eDown, 100, 100)})), "down{0}");
    // At 10 counts per mm, x going from 100 to 110 is 1 mm, and y going from 100 to 80 is -20
    // counts, reported as +2 because y is measured upwards.
    EXPECT_EQ(Run(FrameOf({Contact(0, kHeld, 110, 80)})), "std0(1,2) raw0(1,2) cog(1,2) cograw(1,2)");
    // Finger 1 comes down while finger 0 moves: no centre movement then.
    EXPECT_EQ(Run(FrameOf({Contact(0, kHeld, 120, 80), Contact(1, eDown, 300, 300)})),
              "std0(1,-0) raw0(1,-0) down{1}");
    // Both rest: nothing moved, so no centre movement either.
    EXPECT_EQ(Run(FrameOf({Contact(0, kHeld, 120, 80), Contact(1, kHeld, 300, 300)})), "");
    // Only finger 0's lift is reported; finger 1, resting at 300, adds nothing.
    EXPECT_EQ(Run(FrameOf({Contact(0, eUp, 120, 80), Contact(1, kHeld, 300, 300)})), "up{0}");
    // No fingers: untouched.
    EXPECT_EQ(Run(FrameOf({})), "");
}

TEST_F(FingerEventConverterTest, FilteredAndRawMovesAreSeparate)
{
    // Touch-down at (100, 100) so that the next frame has a previous position to measure from.
    Run(FrameOf({Contact(0, eDown, 100, 100)}));
    Finger finger = Contact(0, kHeld, 100, 100);
    // Only the raw position moves, by 5 counts, which is 0.5 mm; the filtered position stays at
    // 100.
    finger.RawData().SetPosition(105, 100);
    TouchData frame = FrameOf({finger});
    // The centre comes from the filtered positions, which did not move.
    EXPECT_EQ(Run(frame), "raw0(0.5,-0)");
}

TEST_F(FingerEventConverterTest, AFingerFirstSeenRestingDoesNotJump)
{
    // A finger first seen resting rather than going down gives no events, and its position becomes
    // the reference, so the next frame reports 1 mm and not a jump from the origin.
    EXPECT_EQ(Run(FrameOf({Contact(3, kHeld, 400, 400)})), "");
    EXPECT_EQ(Run(FrameOf({Contact(3, kHeld, 410, 400)})), "std3(1,-0) raw3(1,-0) cog(1,-0) cograw(1,-0)");
}

TEST_F(FingerEventConverterTest, NoMoveFramesRecordNothing)
{
    Run(FrameOf({Contact(0, eDown, 100, 100)}));
    TouchData frame = FrameOf({Contact(0, kHeld, 150, 100)});
    // A frame with a noMove event gets no events from the converter, even though the finger moved
    // from 100 to 150.
    frame.addEvent<noMove>();
    // After it, the finger moves (160 - 100) / 10 = 6 mm while the centre moves (160 - 150) / 10 =
    // 1 mm.
    EXPECT_EQ(Run(frame), "event6");
    // The finger is measured from its last recorded place, the centre from
    // the last frame's.
    EXPECT_EQ(Run(FrameOf({Contact(0, kHeld, 160, 100)})), "std0(6,-0) raw0(6,-0) cog(1,-0) cograw(1,-0)");
}

TEST_F(FingerEventConverterTest, CentreMovesAreDroppedForTheConfiguredFrames)
{
    // With three set, the two held frames after the touch-down carry finger moves only, and centre
    // moves come back on the third.
    mStage->SetPacketsToDropOnFingerCountChange(3);
    Run(FrameOf({Contact(0, eDown, 100, 100)}));
    EXPECT_EQ(Run(FrameOf({Contact(0, kHeld, 110, 100)})), "std0(1,-0) raw0(1,-0)");
    EXPECT_EQ(Run(FrameOf({Contact(0, kHeld, 120, 100)})), "std0(1,-0) raw0(1,-0)");
    EXPECT_EQ(Run(FrameOf({Contact(0, kHeld, 130, 100)})), "std0(1,-0) raw0(1,-0) cog(1,-0) cograw(1,-0)");
}

TEST_F(FingerEventConverterTest, AnUnknownResolutionMovesNothing)
{
    // Counts per mm of (0, 0) leave a 10-count move with no events at all.
    Run(FrameOf({Contact(0, eDown, 100, 100)}, SDoublePoint(0, 0)));
    EXPECT_EQ(Run(FrameOf({Contact(0, kHeld, 110, 100)}, SDoublePoint(0, 0))), "");
}

class FingerIDSwappingTest : public ::testing::Test {
protected:
    FingerIDSwappingTest()
    {
        // Builds the container and its boolean child so that the stage can find the value through
        // the path string given when it is added; release() hands the container to the filter
        // list, and mArm stays as a plain pointer for the tests to set.
        auto machine = std::make_unique<COrvContainer>(mTree.FilterList(), "TesselBehaviorMachine", EParameterIDNothing);
        mArm = new Value<bool>(false, machine.get(), "ArmFingerIDSwap", EParameterIDNothing);
        machine->AddChild(mArm);
        mTree.FilterList()->AddChild(machine.release());
        // Added only after the value exists, since the stage is given its path at construction.
        mStage = mTree.Add<CFingerIDSwappingFilter>(std::string("TesselBehaviorMachine/ArmFingerIDSwap"));
    }

    // Each bit of upMask lifts the matching finger: Lift(1) lifts finger 0 only, Lift(2) finger 1
    // only, Lift(3) both. The same mask goes into the frame's up event.
    static TouchData Lift(uint64_t upMask)
    {
        TouchData frame = FrameOf({Contact(0, upMask & 1 ? eUp : kHeld, 10, 10),
                                   Contact(1, upMask & 2 ? eUp : kHeld, 50, 50)});
        frame.addEvent<up>(FingerIdxMask(upMask));
        return frame;
    }

    StageTree mTree;
    Value<bool>* mArm = nullptr;
    CFingerIDSwappingFilter* mStage = nullptr;
};

TEST_F(FingerIDSwappingTest, OnlyTheFirstFingerLiftingAloneStartsSwappingAndTheArmIsUsedUp)
{
    // Finger 1 lifting alone, or both lifting, uses up the arm without starting a swap, and the
    // arm is set again before each try.
    for (uint64_t mask : {uint64_t{2}, uint64_t{3}}) {
        mArm->SetVal(true);
        TouchData frame = Lift(mask);
        mStage->ProcessData(frame);
        EXPECT_FALSE(mStage->Armed()) << mask;
        EXPECT_FALSE(mStage->Swapping()) << mask;
    }
    // A frame with no up event leaves the arm set.
    TouchData noLift = FrameOf({Contact(0, kHeld, 10, 10)});
    mArm->SetVal(true);
    mStage->ProcessData(noLift);
    EXPECT_TRUE(mStage->Armed()); // waits for a lift
    // Finger 0 lifting alone starts swapping and clears the arm.
    TouchData frame = Lift(1);
    mStage->ProcessData(frame);
    EXPECT_TRUE(mStage->Swapping());
    EXPECT_FALSE(mStage->Armed());
}

TEST_F(FingerIDSwappingTest, SwapsIdentitiesMasksAndMovesUntilAllAreUp)
{
    mArm->SetVal(true);
    TouchData lift = Lift(1);
    // A move for identifier 1, a centre move and a move for identifier 5. After processing, 1
    // becomes 0, 5 is outside the pair and keeps its number, and the centre move is unchanged. The
    // expected order puts the centre move ahead of both finger moves.
    lift.addEvent<stdMove>(MoveData(1, 2.0, 0.0));
    lift.addEvent<cogStdMove>(SDoublePoint(1.0, 0.0));
    lift.addEvent<stdMove>(MoveData(5, 3.0, 0.0));
    mStage->ProcessData(lift);
    // The two fingers' identifiers are exchanged, and finger 1's firmware index becomes 0 along
    // with its ID.
    EXPECT_EQ(lift.finger(0).ID(), 1u);
    EXPECT_EQ(lift.finger(1).ID(), 0u);
    EXPECT_EQ(lift.finger(1).FirmwareIndex(), 0u);
    EXPECT_EQ(Events(lift), "up{1} cog(1,0) std0(2,0) std5(3,0)");

    // A finger with ID 1 is reported as 0 while swapping, and its move for identifier 1 prints as
    // std0.
    TouchData moving = FrameOf({Contact(1, kHeld, 60, 60), Contact(2, eDown, 90, 90)});
    moving.addEvent<down>(FingerIdxMask(0b11));
    moving.addEvent<stdMove>(MoveData(1, 1.0, 1.0));
    mStage->ProcessData(moving);
    EXPECT_EQ(moving.finger(0).ID(), 0u);
    EXPECT_EQ(Events(moving), "down{0,1} std0(1,1)"); // both bits set: the mask stays

    TouchData last = FrameOf({Contact(1, eUp, 60, 60)});
    // An up mask of 0b10 becomes {0}; this frame leaves no finger down, so swapping ends after it.
    last.addEvent<up>(FingerIdxMask(0b10));
    mStage->ProcessData(last);
    EXPECT_EQ(last.finger(0).ID(), 0u); // the all-up frame is still swapped
    EXPECT_EQ(Events(last), "up{0}");
    // Swapping is already off once this all-up frame has been handled.
    EXPECT_FALSE(mStage->Swapping());

    // A new touch after swapping ends keeps its identifier, 1 here.
    TouchData next = FrameOf({Contact(1, eDown, 60, 60)});
    mStage->ProcessData(next);
    EXPECT_EQ(next.finger(0).ID(), 1u);
}

TEST_F(FingerIDSwappingTest, MoreThanOneMaskEventIsReportedAndAllAreSwapped)
{
    // Collects the assertions raised while it is in scope, so the test can check their text.
    orveltest::DiagCapture diag;
    mArm->SetVal(true);
    TouchData lift = Lift(1);
    // A second up event in the same frame raises the assertion checked below.
    lift.addEvent<up>(FingerIdxMask(2));
    mStage->ProcessData(lift);
    EXPECT_TRUE(diag.HasAssertion("data_IO.eventCount(E) <= 1"));
    // Both masks are still swapped: {0} becomes {1} and {1} becomes {0}.
    EXPECT_EQ(Events(lift), "up{1} up{0}");
}

} // namespace
