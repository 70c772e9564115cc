/*
 * Holds a palm group as a fixed array of members kept sorted by id, using binary search to find a
 * member and shifting entries to insert or erase one. After every add or remove, the group's
 * millimetre extents are recomputed from the given frame. Each member carries a hold count that
 * RemoveAndUpdate counts down before letting the member go. CanBoundByRadius and CanBoundByBBox
 * test a contact against the resulting circle or rectangle.
 */
#include "Common/Filters/TouchContactGroup.h"

#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvNotice.h"

#include <algorithm>
#include <cmath>

void _FingerExtents::SetCountsToMM(double x_I, double y_I)
{
    ORV_ASSERT_TEXT(x_I >= 1 && y_I >= 1, "xCountsPerMM_I >= 1 && yCountsPerMM_I >= 1");
    _xCountsToMM = x_I;
    _yCountsToMM = y_I;
}

void _FingerExtents::SetCountsToMM(double counts_I)
{
    ORV_ASSERT_TEXT(counts_I >= 1, "countsPerMM_I >= 1");
    _xCountsToMM = counts_I;
    _yCountsToMM = counts_I;
}

void CTouchContactGroup::SetBoundingCircleOffsetRadius(double radius_I)
{
    ORV_ASSERT_TEXT(radius_I >= 0, "boundingCircleOffsetRadius_I >= 0");
    mOffsetRadius = radius_I;
}

const CTouchContactGroup::Member* CTouchContactGroup::Find(uint32_t id_I) const
{
    const Member* end = mMembers.data() + mCount;
    // Binary search over the first mCount members only; it relies on AddAndUpdate keeping them in
    // ascending id order.
    const Member* at = std::lower_bound(mMembers.data(), end, id_I,
                                        [](const Member& m, uint32_t id) { return m.id < id; });
    return (at != end && at->id == id_I) ? at : nullptr;
}

CTouchContactGroup::Member* CTouchContactGroup::Find(uint32_t id_I)
{
    return const_cast<Member*>(static_cast<const CTouchContactGroup*>(this)->Find(id_I));
}

void CTouchContactGroup::Erase(uint32_t id_I)
{
    Member* at = Find(id_I);
    if (at != nullptr) {
        // Shifting the later members left keeps the ids ascending; the old last slot now lies past
        // mCount and is never read.
        std::move(at + 1, mMembers.data() + mCount, at);
        --mCount;
    }
}

int CTouchContactGroup::HoldCount(uint32_t id_I) const
{
    const Member* at = Find(id_I);
    return at != nullptr ? at->hold : -1;
}

uint32_t CTouchContactGroup::GetContactID(size_t index_I) const
{
    return index_I < mCount ? mMembers[index_I].id : 0xFFFFFFFFu;
}

void CTouchContactGroup::AddAndUpdate(uint32_t id_I, const TouchData& frame_I)
{
    if (Find(id_I) == nullptr) {
        // When the array is full the id is left out, but the extents are still recomputed below.
        if (mCount < kMaxMembers) {
            Member* end = mMembers.data() + mCount;
            Member* at = std::lower_bound(mMembers.data(), end, id_I,
                                          [](const Member& m, uint32_t id) { return m.id < id; });
            // Opens a slot at the insertion point; end + 1 stays inside the array because mCount
            // is below kMaxMembers here.
            std::move_backward(at, end, end + 1);
            *at = Member{id_I, kInitialHoldCount};
            ++mCount;
        } else {
            // More palm contacts than a frame holds in place: keep the first.
            ORV_SAY_ONCE("A touch sensor reported more than 16 palm contacts at once; the palm is followed by the "
                         "first 16.");
        }
    }
    UpdateGroupExtents(frame_I);
}

void CTouchContactGroup::RemoveAndUpdate(uint32_t id_I, const TouchData& frame_I)
{
    if (Member* member = Find(id_I)) {
        // A member is only counted down while its hold is above 0. One added with 50 survives 50
        // calls and is erased on the 51st.
        if (member->hold > 0) {
            --member->hold;
        } else {
            Erase(id_I);
        }
    }
    UpdateGroupExtents(frame_I);
}

void CTouchContactGroup::UpdateGroupExtents(const TouchData& frame_I)
{
    // Only an empty group resets the extents. Otherwise the rectangle is the union of every box
    // seen since the group was last empty, and a member missing from this frame adds nothing but
    // keeps its earlier area.
    if (mCount == 0) {
        mRect = SDoubleRect();
        mBoundingRadius = 0.0;
        mCenter = SDoublePoint();
    }
    for (size_t i = 0; i < mCount; ++i) {
        const Finger* contact = frame_I.GetFingerByID(mMembers[i].id);
        if (contact == nullptr) {
            continue;
        }
        const SDoublePoint centre = mExtents.PositionMM(*contact);
        const SDoublePoint size = mExtents.SizeMM(*contact);
        const SDoubleRect box = SDoubleRect::FromCenterSize(centre, size, 0.0);
        // A zero rectangle means nothing is covered yet, so the first box replaces it.
        if (mRect.IsZero()) {
            mRect = box;
        } else {
            const double left = std::min(mRect.origin.x, box.origin.x);
            const double top = std::min(mRect.origin.y, box.origin.y);
            const double right = std::max(mRect.origin.x + mRect.width, box.origin.x + box.width);
            const double bottom = std::max(mRect.origin.y + mRect.height, box.origin.y + box.height);
            mRect = SDoubleRect(SDoublePoint(left, top), right - left, bottom - top, 0.0);
        }
        // A 40 by 60 mm rectangle with offset 70 gives a radius of 30 + 70 = 100.
        mBoundingRadius = 0.5 * std::max(mRect.width, mRect.height) + mOffsetRadius;
        mCenter = mRect.Center();
        UpdateMinDistanceToCenter(centre);
    }
}

void CTouchContactGroup::UpdateMinDistanceToCenter(const SDoublePoint& positionMM_I)
{
    const double d = std::hypot(positionMM_I.x - mCenter.x, positionMM_I.y - mCenter.y);
    // A stored 0 reads as unset, so the first distance measured is taken as it is. Each distance
    // is measured to the centre as it stands after this contact's box was added.
    mMinDistanceToCenter = (mMinDistanceToCenter == 0.0) ? d : std::min(mMinDistanceToCenter, d);
}

bool CTouchContactGroup::CanBoundByRadius(const Finger& finger_I) const
{
    // An empty group, or one with no radius yet, bounds nothing.
    if (mCount == 0 || mBoundingRadius == 0.0) {
        return false;
    }
    const SDoublePoint p = mExtents.PositionMM(finger_I);
    return std::hypot(p.x - mCenter.x, p.y - mCenter.y) <= mBoundingRadius;
}

bool CTouchContactGroup::CanBoundByBBox(const Finger& finger_I) const
{
    return mCount != 0 && mRect.Contains(mExtents.PositionMM(finger_I));
}

void CTouchContactGroup::Clear()
{
    // Only the count is reset; the stale members past it are unreachable.
    mCount = 0;
    mBoundingRadius = 0.0;
    mCenter = SDoublePoint();
    mRect = SDoubleRect();
}
