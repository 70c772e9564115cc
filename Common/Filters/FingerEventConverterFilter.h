#pragma once

#include "Common/Filters/DataFilter.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Turns the finger records of a frame into the events recognition reads:
// masks of confident positions that went down or up, and per-finger and
// centre-of-gravity movements in millimetres (Y up), filtered and raw.
class CFingerEventConverterFilter : public CDataFilter {
public:
    explicit CFingerEventConverterFilter(COrvObservable* parent_I);
    ~CFingerEventConverterFilter() override;

    bool ProcessData(TouchData& frame_IO) override;

    // Frames without centre movement when the set of fingers changes: that
    // frame and n - 1 after it (the centre jumps).
    void SetPacketsToDropOnFingerCountChange(size_t packets_I) { mPacketsToDrop = packets_I; }
    size_t PacketsToDropOnFingerCountChange() const { return mPacketsToDrop; }

    // Where a finger was: the two positions a movement is measured from.
    struct SPlace {
        SPlace() = default;
        explicit SPlace(const Finger& finger_I) : position(finger_I.Position()), raw(finger_I.RawData().Position()) {}
        SPoint position;
        SPoint raw;
    };

    // A frame's counts per millimetre, each axis with whether it is known
    // (finite and above 0): an axis whose resolution is unknown moves 0 mm.
    struct SScale {
        explicit SScale(const SDoublePoint& countsPerMM_I);
        double ToMM(int counts_I, bool y_I) const;
        SDoublePoint countsPerMM;
        bool xKnown;
        bool yKnown;
    };

    // Movement from `before` to `now`, in millimetres; true when either
    // position moved.
    bool CalcMoveForFinger(const Finger& now_I, const SPlace& before_I, const SScale& scale_I, SDoublePoint& move_O,
                           SDoublePoint& rawMove_O) const;

private:
    // Where each finger was last, from its down to its up, by identifier.
    // Kept flat with room reserved, so fingers coming and going allocate
    // nothing.
    using LastPlaces = std::vector<std::pair<uint32_t, SPlace>>;
    static constexpr size_t kReservedFingers = 16;

    LastPlaces::iterator FindLast(uint32_t id_I);
    void StoreLast(const Finger& finger_I);
    void ForgetLast(uint32_t id_I);

    LastPlaces mLastFingers;
    SPlace mLastCentre;
    size_t mPacketsToDrop = 1;
    size_t mPacketsLeftToDrop = 0;
};
