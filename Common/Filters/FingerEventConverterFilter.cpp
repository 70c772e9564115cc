/*
 * Derives down, up and movement events from the confident fingers of each frame. The last place of
 * each finger, keyed by identifier, lives from its down to its up. Movement is measured from that
 * place and converted to millimetres with the frame's resolution. The centre of gravity's movement
 * is suppressed for a set number of frames after any change in fingers.
 */
#include "Common/Filters/FingerEventConverterFilter.h"

#include <algorithm>
#include <cmath>

namespace {

// NaN fails the comparison and infinity fails isfinite, so only positive finite resolutions count.
bool Known(double countsPerMM_I)
{
    return countsPerMM_I > 0.0 && std::isfinite(countsPerMM_I);
}

bool IsZero(const SDoublePoint& p_I)
{
    return p_I.x == 0.0 && p_I.y == 0.0;
}

} // namespace

CFingerEventConverterFilter::CFingerEventConverterFilter(COrvObservable* parent_I)
    : CDataFilter(parent_I, Stages::kFingerEventConverter)
{
}

CFingerEventConverterFilter::~CFingerEventConverterFilter() = default;

// A linear search; the list holds one entry per finger that is currently down.
CFingerEventConverterFilter::LastPlaces::iterator CFingerEventConverterFilter::FindLast(uint32_t id_I)
{
    return std::find_if(mLastFingers.begin(), mLastFingers.end(),
                        [id_I](const auto& entry) { return entry.first == id_I; });
}

void CFingerEventConverterFilter::StoreLast(const Finger& finger_I)
{
    auto found = FindLast(finger_I.ID());
    if (found != mLastFingers.end()) {
        found->second = SPlace(finger_I);
        return;
    }
    // Room is reserved only on the first store; later stores reuse it.
    if (mLastFingers.capacity() == 0) {
        mLastFingers.reserve(kReservedFingers);
    }
    mLastFingers.emplace_back(finger_I.ID(), SPlace(finger_I));
}

void CFingerEventConverterFilter::ForgetLast(uint32_t id_I)
{
    auto found = FindLast(id_I);
    if (found != mLastFingers.end()) {
        // Removal swaps in the last entry, so entry order is not kept.
        if (found + 1 != mLastFingers.end()) {
            *found = std::move(mLastFingers.back());
        }
        mLastFingers.pop_back();
    }
}

CFingerEventConverterFilter::SScale::SScale(const SDoublePoint& countsPerMM_I)
    : countsPerMM(countsPerMM_I), xKnown(Known(countsPerMM_I.x)), yKnown(Known(countsPerMM_I.y))
{
}

double CFingerEventConverterFilter::SScale::ToMM(int counts_I, bool y_I) const
{
    if (!(y_I ? yKnown : xKnown)) {
        return 0.0;
    }
    // For example, 30 counts at 12 counts per mm is 2.5 mm.
    return counts_I / (y_I ? countsPerMM.y : countsPerMM.x);
}

bool CFingerEventConverterFilter::CalcMoveForFinger(const Finger& now_I, const SPlace& before_I,
                                                    const SScale& scale_I, SDoublePoint& move_O,
                                                    SDoublePoint& rawMove_O) const
{
    const SPoint d = now_I.Position() - before_I.position;
    const SPoint r = now_I.RawData().Position() - before_I.raw;
    // Sensor Y grows downward; movements point up.
    move_O = SDoublePoint(scale_I.ToMM(d.x, false), -scale_I.ToMM(d.y, true));
    rawMove_O = SDoublePoint(scale_I.ToMM(r.x, false), -scale_I.ToMM(r.y, true));
    // True on any count change, even when an unknown axis turns it into 0 mm, so callers still
    // check for a zero move.
    return d.x != 0 || d.y != 0 || r.x != 0 || r.y != 0;
}

bool CFingerEventConverterFilter::ProcessData(TouchData& frame_IO)
{
    using namespace TouchEvents;
    const uint32_t count = frame_IO.NumConfidentFingers();
    // With no confident fingers, no events are added and the last centre is kept.
    if (count == 0) {
        return true;
    }
    const SScale scale(frame_IO.CountsPerMM());
    const bool noMoves = frame_IO.hasEvent(noMove);
    FingerIdxMask downMask;
    FingerIdxMask upMask;
    bool moved = false;
    for (uint32_t i = 0; i < count; ++i) {
        const Finger& finger = frame_IO.ConfidentFingerAt(i);
        const uint32_t id = finger.ID();
        // A hovering finger that goes down is not stored as a new place.
        if (finger.HasState(eDown) && !finger.HasState(eHover)) {
            downMask.AddMask(i);
            StoreLast(finger);
        }
        if (finger.HasState(eUp)) {
            upMask.AddMask(i);
            ForgetLast(id);
        }
        // A noMove event in the frame suppresses per-finger movement and leaves the stored places
        // unchanged.
        if (finger.HasState(eHover) && !noMoves) {
            auto last = FindLast(id);
            if (last == mLastFingers.end()) {
                // Its down never reached this stage: the finger starts here,
                // it has not moved from the origin.
                if (!finger.HasState(eUp)) {
                    StoreLast(finger);
                }
                continue;
            }
            SDoublePoint move;
            SDoublePoint rawMovement;
            if (CalcMoveForFinger(finger, last->second, scale, move, rawMovement)) {
                if (!IsZero(move)) {
                    frame_IO.addEvent<stdMove>(MoveData(id, move.x, move.y));
                }
                if (!IsZero(rawMovement)) {
                    frame_IO.addEvent<TouchEvents::rawMove>(MoveData(id, rawMovement.x, rawMovement.y));
                }
                moved = true;
            }
            // The place is refreshed even when nothing moved.
            last->second = SPlace(finger);
        }
    }
    if (!downMask.Empty()) {
        frame_IO.addEvent<down>(downMask);
    }
    if (!upMask.Empty()) {
        frame_IO.addEvent<up>(upMask);
    }

    // Any down, up or cache update restarts the countdown. With the default of 1, the changing
    // frame itself gets no centre move, and the next frame does.
    if (!downMask.Empty() || !upMask.Empty() || frame_IO.hasEvent(updateCachedPositions)) {
        mPacketsLeftToDrop = mPacketsToDrop;
    }
    const Finger& centre = frame_IO.ConfidentCenterOfGravity();
    if (mPacketsLeftToDrop != 0) {
        --mPacketsLeftToDrop;
    } else if (moved) {
        SDoublePoint move;
        SDoublePoint rawMovement;
        if (CalcMoveForFinger(centre, mLastCentre, scale, move, rawMovement)) {
            if (!IsZero(move)) {
                frame_IO.addEvent<cogStdMove>(move);
            }
            if (!IsZero(rawMovement)) {
                frame_IO.addEvent<cogRawMove>(rawMovement);
            }
        }
    }
    // Only events were added since: the centre stands.
    mLastCentre = SPlace(centre);
    return true;
}
