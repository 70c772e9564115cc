#pragma once

#include "Common/Foundation/Geometry.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/TouchData.h"

#include <array>
#include <cstddef>
#include <cstdint>

// The largest finger a contact may be and the sensor's counts per millimetre.
struct _FingerExtents {
    double maxFingerWidthMM = 0.0;
    double maxFingerHeightMM = 0.0;
    double _xCountsToMM = 0.0;
    double _yCountsToMM = 0.0;

    void SetCountsToMM(double x_I, double y_I);
    void SetCountsToMM(double counts_I);
    // Every judge asks for every contact: kept here to be inlined.
    double XCountToMM(double v_I) const
    {
        ORV_ASSERT(_xCountsToMM > 0);
        return v_I / _xCountsToMM;
    }
    double YCountToMM(double v_I) const
    {
        ORV_ASSERT(_yCountsToMM > 0);
        return v_I / _yCountsToMM;
    }
    // A contact's position and size in millimetres.
    SDoublePoint PositionMM(const Finger& finger_I) const
    {
        return SDoublePoint(XCountToMM(finger_I.Position().x), YCountToMM(finger_I.Position().y));
    }
    SDoublePoint SizeMM(const Finger& finger_I) const
    {
        return SDoublePoint(XCountToMM(finger_I.Size().x), YCountToMM(finger_I.Size().y));
    }
};

// The contacts judged to belong to a resting hand, with the rectangle,
// centre and bounding circle (all in millimetres) they have covered since
// the group was last empty. A member lingers for its hold count after its
// contact lifts, so a palm that flickers does not slip out of the group.
class CTouchContactGroup {
public:
    // A frame holds no more contacts than this without allocating; a group
    // holds as many, and an id beyond them is left out (said once).
    static constexpr size_t kMaxMembers = TouchData::kInlineFingers;
    static constexpr uint8_t kInitialHoldCount = 50;

    CTouchContactGroup() = default;
    ~CTouchContactGroup() { Clear(); }
    CTouchContactGroup(const CTouchContactGroup&) = default;
    CTouchContactGroup& operator=(const CTouchContactGroup&) = default;

    size_t NumberOfContacts() const { return mCount; }
    bool IsEmpty() const { return mCount == 0; }
    void SetFingerExtents(const _FingerExtents& extents_I) { mExtents = extents_I; }
    const _FingerExtents& FingerExtents() const { return mExtents; }
    void SetBoundingCircleOffsetRadius(double radius_I);
    double BoundingCircleOffsetRadius() const { return mOffsetRadius; }

    void AddAndUpdate(uint32_t id_I, const TouchData& frame_I);
    void RemoveAndUpdate(uint32_t id_I, const TouchData& frame_I);
    void UpdateGroupExtents(const TouchData& frame_I);

    bool CanBoundByRadius(const Finger& finger_I) const;
    bool CanBoundByBBox(const Finger& finger_I) const;
    double MinDistanceToCenter() const { return mMinDistanceToCenter; }
    void Clear();

    bool IsMember(uint32_t id_I) const { return Find(id_I) != nullptr; }
    // The hold count of a member; -1 for an id that is not one.
    int HoldCount(uint32_t id_I) const;
    // Members by ascending id; 0xFFFFFFFF for an index past the last.
    uint32_t GetContactID(size_t index_I) const;

    double BoundingRadius() const { return mBoundingRadius; }
    const SDoublePoint& Center() const { return mCenter; }
    const SDoubleRect& Rect() const { return mRect; }
    uint32_t ContactLimit() const { return mContactLimit; }

private:
    struct Member {
        uint32_t id;
        uint8_t hold;
    };
    const Member* Find(uint32_t id_I) const;
    Member* Find(uint32_t id_I);
    void Erase(uint32_t id_I);
    void UpdateMinDistanceToCenter(const SDoublePoint& positionMM_I);

    double mOffsetRadius = 70.0;
    double mBoundingRadius = 0.0;
    SDoublePoint mCenter;
    SDoubleRect mRect;
    uint32_t mContactLimit = 5;
    double mMinDistanceToCenter = 0.0;
    _FingerExtents mExtents;
    // Sorted by id, like an ordered map, but in place.
    std::array<Member, kMaxMembers> mMembers{};
    size_t mCount = 0;
};
