/*
 * Checks how a contact group, working in millimetres through its finger extents, builds a
 * rectangle, centre and bounding circle from the contacts a frame holds for its member IDs. It
 * also checks how each member is kept by a hold count that RemoveAndUpdate runs down before one
 * last call drops it. Each test builds a group at 10 counts per millimetre, adds IDs with the
 * frame that carries their positions, and reads the geometry back. Bad settings are reported by
 * assertion and still used as given.
 */
#include "Common/Filters/TouchContactGroup.h"

#include "tests/Common/Foundation/NoticeCapture.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Sensor counts at 10 per millimetre.
Finger GroupContactMM(uint32_t id_I, double xMM_I, double yMM_I, double wMM_I = 10, double hMM_I = 16)
{
    // Position and size are stored in sensor counts, so 40 mm becomes 400 counts and a 10 x 16 mm
    // default size becomes 100 x 160.
    Finger finger;
    finger.SetID(id_I);
    finger.SetState(eDown);
    finger.SetPosition(static_cast<int>(xMM_I * 10), static_cast<int>(yMM_I * 10));
    finger.SetSize(static_cast<int>(wMM_I * 10), static_cast<int>(hMM_I * 10));
    return finger;
}

CTouchContactGroup GroupAt10PerMM()
{
    // With 10 counts per millimetre, every group built here reports its geometry in the same
    // millimetres the contacts were given in.
    _FingerExtents extents;
    extents.SetCountsToMM(10);
    CTouchContactGroup group;
    group.SetFingerExtents(extents);
    return group;
}

TEST(TouchContactGroup, OneContactGivesItsRectangleCentreAndCircle)
{
    CTouchContactGroup group = GroupAt10PerMM();
    TouchData frame;
    frame.addFinger(GroupContactMM(7, 40, 60));
    group.AddAndUpdate(7, frame);

    EXPECT_EQ(group.NumberOfContacts(), 1u);
    // The rectangle is centred on the contact: 40 - 10/2 = 35 and 60 - 16/2 = 52.
    EXPECT_DOUBLE_EQ(group.Rect().origin.x, 35);
    EXPECT_DOUBLE_EQ(group.Rect().origin.y, 52);
    EXPECT_DOUBLE_EQ(group.Rect().width, 10);
    EXPECT_DOUBLE_EQ(group.Rect().height, 16);
    EXPECT_DOUBLE_EQ(group.Center().x, 40);
    EXPECT_DOUBLE_EQ(group.Center().y, 60);
    // 78 is half the longer side plus 70 (16 / 2 + 70); the two-contact test below expects the
    // same rule with its 75 mm width, 75 / 2 + 70.
    EXPECT_DOUBLE_EQ(group.BoundingRadius(), 78);
    // The radius test is inclusive: a contact exactly 78 mm from the centre fits, one at 79 mm
    // does not.
    EXPECT_TRUE(group.CanBoundByRadius(GroupContactMM(9, 40 + 78, 60)));
    EXPECT_FALSE(group.CanBoundByRadius(GroupContactMM(9, 40 + 79, 60)));
    // The box test is inclusive too: (45, 68) is the far corner of the 35..45 by 52..68 rectangle,
    // while x = 46 lies outside it.
    EXPECT_TRUE(group.CanBoundByBBox(GroupContactMM(9, 45, 68)));
    EXPECT_FALSE(group.CanBoundByBBox(GroupContactMM(9, 46, 68)));
}

TEST(TouchContactGroup, RectangleIsTheUnionAndNeverShrinksWhileMembersRemain)
{
    CTouchContactGroup group = GroupAt10PerMM();
    TouchData both;
    both.addFinger(GroupContactMM(1, 40, 60));
    both.addFinger(GroupContactMM(2, 100, 20, 20, 20));
    // Contact 2 spans 90..110 by 10..30, and contact 1 spans 35..45 by 52..68, so their union is
    // 110 - 35 = 75 wide and 68 - 10 = 58 high.
    group.AddAndUpdate(1, both);
    group.AddAndUpdate(2, both);
    // (35, 10) to (110, 68)
    EXPECT_DOUBLE_EQ(group.Rect().origin.x, 35);
    EXPECT_DOUBLE_EQ(group.Rect().origin.y, 10);
    EXPECT_DOUBLE_EQ(group.Rect().width, 75);
    EXPECT_DOUBLE_EQ(group.Rect().height, 58);
    EXPECT_DOUBLE_EQ(group.BoundingRadius(), 37.5 + 70);

    // Contact 2 gone from the frame: it adds nothing, the rectangle stays.
    TouchData onlyFirst;
    onlyFirst.addFinger(GroupContactMM(1, 40, 60));
    group.UpdateGroupExtents(onlyFirst);
    EXPECT_DOUBLE_EQ(group.Rect().width, 75);
    EXPECT_EQ(group.NumberOfContacts(), 2u);
}

TEST(TouchContactGroup, HoldCountRunsDownBeforeAMemberLeaves)
{
    CTouchContactGroup group = GroupAt10PerMM();
    TouchData frame;
    frame.addFinger(GroupContactMM(3, 40, 60));
    group.AddAndUpdate(3, frame);
    group.RemoveAndUpdate(3, frame);
    group.AddAndUpdate(3, frame); // already a member: its count stays
    // The add started the count at 50, the remove lowered it to 49, and the repeated add left it
    // there; 49 more removes then reach exactly 0.
    EXPECT_EQ(group.HoldCount(3), 49);

    for (int i = 0; i < 49; ++i) {
        group.RemoveAndUpdate(3, frame);
    }
    // A count of zero still leaves the contact a member; only the next remove takes it out.
    EXPECT_TRUE(group.IsMember(3));
    EXPECT_EQ(group.HoldCount(3), 0);

    group.RemoveAndUpdate(99, frame); // not a member: nothing changes
    EXPECT_TRUE(group.IsMember(3));
    EXPECT_DOUBLE_EQ(group.BoundingRadius(), 78);

    group.RemoveAndUpdate(3, frame); // the last call empties the group and its geometry
    EXPECT_EQ(group.NumberOfContacts(), 0u);
    EXPECT_DOUBLE_EQ(group.BoundingRadius(), 0);
    EXPECT_TRUE(group.Rect().IsZero());
    EXPECT_DOUBLE_EQ(group.Center().x, 0);
    // With the rectangle zeroed, not even a contact at the old centre fits the box.
    EXPECT_FALSE(group.CanBoundByBBox(GroupContactMM(9, 40, 60)));
}

TEST(TouchContactGroup, MembersWithoutAnyContactSeenBoundNothing)
{
    CTouchContactGroup group = GroupAt10PerMM();
    // The empty frame holds no contact 5, so the member counts but adds no geometry, and the
    // radius test fails even at the origin.
    group.AddAndUpdate(5, TouchData());
    EXPECT_EQ(group.NumberOfContacts(), 1u);
    EXPECT_FALSE(group.CanBoundByRadius(GroupContactMM(9, 0, 0)));
}

TEST(TouchContactGroup, MinimumDistanceSurvivesClearButNotAFreshGroup)
{
    CTouchContactGroup group = GroupAt10PerMM();
    TouchData frame;
    frame.addFinger(GroupContactMM(1, 40, 60));
    frame.addFinger(GroupContactMM(2, 80, 60));
    group.AddAndUpdate(1, frame); // alone: distance 0 leaves "none yet"
    group.AddAndUpdate(2, frame); // centre (60, 60): 20 from each
    EXPECT_DOUBLE_EQ(group.MinDistanceToCenter(), 20);
    group.SetBoundingCircleOffsetRadius(40);
    // Clear keeps both the minimum distance and the offset radius, while a newly built group
    // starts its minimum distance at 0.
    group.Clear();
    EXPECT_DOUBLE_EQ(group.MinDistanceToCenter(), 20);
    EXPECT_DOUBLE_EQ(group.BoundingCircleOffsetRadius(), 40);
    EXPECT_DOUBLE_EQ(CTouchContactGroup().MinDistanceToCenter(), 0);
}

TEST(TouchContactGroup, IdsBeyondTheFrameLimitAreLeftOutAndSaidOnce)
{
    orveltest::NoticeCapture diag;
    CTouchContactGroup group = GroupAt10PerMM();
    const TouchData empty;
    // Three IDs past the limit are turned away one by one, and the capture is then checked for a
    // single notice covering all three.
    for (uint32_t id = 0; id < CTouchContactGroup::kMaxMembers + 3; ++id) {
        group.AddAndUpdate(id, empty);
    }
    EXPECT_EQ(group.NumberOfContacts(), CTouchContactGroup::kMaxMembers);
    EXPECT_EQ(group.GetContactID(0), 0u);
    // An index past the stored members reads back as 0xFFFFFFFF.
    EXPECT_EQ(group.GetContactID(CTouchContactGroup::kMaxMembers), 0xFFFFFFFFu);
    // The sensor's count, no fault of ours: one plain line, no assertion.
    EXPECT_EQ(diag.Assertions(), std::vector<std::string>{});
    EXPECT_EQ(diag.SyslogMessages(), std::vector<std::string>{"A touch sensor reported more than 16 palm contacts at "
                                                              "once; the palm is followed by the first 16."});
}

TEST(FingerExtents, BrokenCountsAreReportedAndUsedAsGiven)
{
    orveltest::DiagCapture diag;
    _FingerExtents extents;
    // Default extents fail the _xCountsToMM > 0 check, and the conversion then returns infinity.
    EXPECT_TRUE(std::isinf(extents.XCountToMM(5)));
    EXPECT_TRUE(diag.HasAssertion("_xCountsToMM > 0"));
    // The out-of-range 0.5 is reported but kept: 5 / 0.5 = 10 mm, while y uses 4 counts per mm, so
    // 8 / 4 = 2.
    extents.SetCountsToMM(0.5, 4);
    EXPECT_TRUE(diag.HasAssertion("xCountsPerMM_I >= 1 && yCountsPerMM_I >= 1"));
    EXPECT_DOUBLE_EQ(extents.XCountToMM(5), 10);
    EXPECT_DOUBLE_EQ(extents.YCountToMM(8), 2);
    CTouchContactGroup group;
    // A negative offset radius is likewise asserted and then stored unchanged.
    group.SetBoundingCircleOffsetRadius(-1);
    EXPECT_TRUE(diag.HasAssertion("boundingCircleOffsetRadius_I >= 0"));
    EXPECT_DOUBLE_EQ(group.BoundingCircleOffsetRadius(), -1);
}

} // namespace
