#pragma once

#include "Common/Filters/DataFilter.h"
#include "Common/Foundation/Geometry.h"

#include <cstdint>
#include <vector>

// Tells a finger sliding off the sensor's edge from a real lift: at a lift
// the finger's last movement is carried one frame further, and a position
// outside the extents appends fingerFellOff (25) with its firmware index.
class CFingerFallOffRecognizer : public CDataFilter {
public:
    struct SPositioner {
        SPoint position;
        SPoint delta;

        SPositioner() = default;
        explicit SPositioner(const SPoint& p_I) : position(p_I) {}
        void MoveTo(const SPoint& p_I)
        {
            delta = p_I - position;
            position = p_I;
        }
        SPoint projectedPosition() const { return position + delta; }
    };

    explicit CFingerFallOffRecognizer(COrvObservable* parent_I);

    void Init() override;
    bool ProcessData(TouchData& frame_IO) override;

    static bool PointIsOutsideExtents(const SPoint& p_I, const SPoint& extents_I);
    uint16_t ExtentsChanged(COrvGeneric* node_I);
    const SPoint& Extents() const { return mExtents; }
    size_t FollowedFingers() const { return mPositioners.size(); }

private:
    // A followed finger, and whether the current frame holds it.
    struct SFollowed {
        uint32_t id = 0;
        SPositioner positioner;
        bool seen = false;
    };
    // Flat, with room for a hand: fingers coming and going allocate nothing.
    using Positioners = std::vector<SFollowed>;
    static constexpr size_t kReservedFingers = 16;

    Positioners::iterator Find(uint32_t id_I);

    Positioners mPositioners;
    SPoint mExtents;
};
