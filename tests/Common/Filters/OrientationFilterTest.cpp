/*
 * Tests COrientationFilter, which follows the device's orientation value and rewrites each frame
 * for it. For the portrait values it swaps logical and physical extents and counts per mm. It maps
 * filtered and raw finger positions and the centre of gravity, and with a known side-button count
 * it renumbers buttons for flipped landscape. With no orientation value to subscribe to, frames
 * pass unchanged.
 */
#include "Common/Filters/OrientationFilter.h"
#include "tests/Common/Filters/StageTree.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace stagetest;

// Sensor-native frame with unequal counts per mm, extents and raw and filtered positions, so that
// each swap and mapping shows in the results.
TouchData SensorFrame()
{
    TouchData frame = FrameOf({Contact(0, eDown, 100, 50)}, SDoublePoint(10, 20));
    frame.SetLogicalExtents(SPoint(1000, 600));
    frame.SetPhysicalExtents(SPoint(100, 30));
    // The raw position differs from the filtered one, so the two mappings can be told apart.
    frame.finger(0).RawData().SetPosition(110, 60);
    for (uint32_t id = 0; id < 4; ++id) {
        // Four side buttons with IDs 0 to 3, so a reversal is visible.
        frame.addSidebutton(Sidebutton(id, 1));
    }
    return frame;
}

// Side-button IDs in frame order.
std::vector<uint32_t> ButtonIDs(const TouchData& frame)
{
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < frame.numSidebuttons(); ++i) {
        ids.push_back(frame.sidebutton(i).ID());
    }
    return ids;
}

TEST(OrientationFilter, EachOrientationTurnsFingersExtentsAndButtons)
{
    struct Case {
        uint16_t orientation;
        SPoint extents;
        SDoublePoint countsPerMM;
        SPoint finger;
        SPoint raw;
        std::vector<uint32_t> buttons;
    };
    // Worked example for orientation 0: the extents become (600, 1000), and the finger (100, 50)
    // maps to (600 - 50, 100) = (550, 100), the raw one to (540, 110). For 3: (1000 - 100, 600 -
    // 50) = (900, 550).
    const Case cases[] = {
        // portrait: extents swapped, (Ex - y, x)
        {0, SPoint(600, 1000), SDoublePoint(20, 10), SPoint(550, 100), SPoint(540, 110), {0, 1, 2, 3}},
        // native landscape: nothing
        {1, SPoint(1000, 600), SDoublePoint(10, 20), SPoint(100, 50), SPoint(110, 60), {0, 1, 2, 3}},
        // portrait flipped: extents swapped, (y, Ey - x)
        {2, SPoint(600, 1000), SDoublePoint(20, 10), SPoint(50, 900), SPoint(60, 890), {0, 1, 2, 3}},
        // landscape flipped: (Ex - x, Ey - y), buttons numbered from the other end
        {3, SPoint(1000, 600), SDoublePoint(10, 20), SPoint(900, 550), SPoint(890, 540), {3, 2, 1, 0}},
        // not known yet
        {4, SPoint(1000, 600), SDoublePoint(10, 20), SPoint(100, 50), SPoint(110, 60), {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        StageTree tree;
        // Both device values exist before the stage is added, and each case has its own tree.
        tree.AddDeviceValue<uint16_t>("TabletOrientation", EParameterIDOrientation, c.orientation);
        tree.AddDeviceValue<uint32_t>("NumSidebuttons", EParameterIDNumSidebuttons, 4u);
        auto* stage = tree.Add<COrientationFilter>();
        TouchData frame = SensorFrame();
        // Taken before processing, for the orientations that leave positions alone.
        const SPoint centre = frame.centerOfGravity().Position();
        EXPECT_TRUE(stage->ProcessData(frame));
        EXPECT_EQ(frame.LogicalExtents(), c.extents) << c.orientation;
        EXPECT_DOUBLE_EQ(frame.CountsPerMM().x, c.countsPerMM.x) << c.orientation;
        // The physical width follows the logical extents: 30 when they are swapped, 100 otherwise.
        EXPECT_EQ(frame.PhysicalExtents().x, c.extents.x == 600 ? 30 : 100) << c.orientation;
        // Mapped with the extents swapped for the portrait values, as in the case comments.
        EXPECT_EQ(frame.finger(0).Position(), c.finger) << c.orientation;
        EXPECT_EQ(frame.finger(0).RawData().Position(), c.raw) << c.orientation;
        // The centre of one finger turns with it.
        EXPECT_EQ(frame.centerOfGravity().Position(), c.orientation == 1 || c.orientation == 4 ? centre : c.finger)
            << c.orientation;
        EXPECT_EQ(ButtonIDs(frame), c.buttons) << c.orientation;
    }
}

TEST(OrientationFilter, FollowsTheDeviceAndLeavesButtonsAloneWithoutACount)
{
    StageTree tree;
    // Starts at native landscape; a change after the stage exists must reach it.
    auto* orientation = tree.AddDeviceValue<uint16_t>("TabletOrientation", EParameterIDOrientation, 1);
    auto* stage = tree.Add<COrientationFilter>();
    // The stage follows the new value without being rebuilt.
    orientation->SetVal(3);
    EXPECT_EQ(stage->Orientation(), 3u);
    TouchData frame = SensorFrame();
    stage->ProcessData(frame);
    EXPECT_EQ(frame.finger(0).Position(), SPoint(900, 550));
    // No button count value was added, so the buttons keep their order even for orientation 3.
    EXPECT_EQ(ButtonIDs(frame), (std::vector<uint32_t>{0, 1, 2, 3}));
}

TEST(OrientationFilter, WithoutTheDeviceValueFramesPassUnchanged)
{
    orveltest::DiagCapture diag;
    StageTree tree;
    auto* stage = tree.Add<COrientationFilter>();
    // With no orientation value in the tree, adding the stage raises this assertion.
    EXPECT_TRUE(diag.HasAssertion("\"Bad subscription\""));
    // The orientation stays unknown, and the frame below keeps its sensor position (100, 50).
    EXPECT_EQ(stage->Orientation(), COrientationFilter::kOrientationUnknown);
    TouchData frame = SensorFrame();
    stage->ProcessData(frame);
    EXPECT_EQ(frame.finger(0).Position(), SPoint(100, 50));
}

} // namespace
