#include "Common/Filters/FingerEventConverterFilter.h"

#include <cmath>

namespace {

double CountsToMM(int counts_I, double countsPerMM_I)
{
    if (!(countsPerMM_I > 0.0) || !std::isfinite(countsPerMM_I)) {
        return 0.0;
    }
    return counts_I / countsPerMM_I;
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

bool CFingerEventConverterFilter::CalcMoveForFinger(const Finger& now_I, const Finger& before_I,
                                                    const SDoublePoint& countsPerMM_I, SDoublePoint& move_O,
                                                    SDoublePoint& rawMove_O) const
{
    const SPoint d = now_I.Position() - before_I.Position();
    const SPoint r = now_I.RawData().Position() - before_I.RawData().Position();
    // Sensor Y grows downward; movements point up.
    move_O = SDoublePoint(CountsToMM(d.x, countsPerMM_I.x), -CountsToMM(d.y, countsPerMM_I.y));
    rawMove_O = SDoublePoint(CountsToMM(r.x, countsPerMM_I.x), -CountsToMM(r.y, countsPerMM_I.y));
    return d.x != 0 || d.y != 0 || r.x != 0 || r.y != 0;
}

bool CFingerEventConverterFilter::ProcessData(TouchData& frame_IO)
{
    using namespace TouchEvents;
    const uint32_t count = frame_IO.NumConfidentFingers();
    if (count == 0) {
        return true;
    }
    const SDoublePoint countsPerMM = frame_IO.CountsPerMM();
    const bool noMoves = frame_IO.hasEvent(noMove);
    FingerIdxMask downMask;
    FingerIdxMask upMask;
    bool moved = false;
    for (uint32_t i = 0; i < count; ++i) {
        const Finger& finger = frame_IO.ConfidentFingerAt(i);
        const uint32_t id = finger.ID();
        if (finger.HasState(eDown) && !finger.HasState(eHover)) {
            downMask.AddMask(i);
            mLastFingers.insert_or_assign(id, finger);
        }
        if (finger.HasState(eUp)) {
            upMask.AddMask(i);
            mLastFingers.erase(id);
        }
        if (finger.HasState(eHover) && !noMoves) {
            auto last = mLastFingers.find(id);
            if (last == mLastFingers.end()) {
                // Its down never reached this stage: the finger starts here,
                // it has not moved from the origin.
                if (!finger.HasState(eUp)) {
                    mLastFingers.emplace(id, finger);
                }
                continue;
            }
            SDoublePoint move;
            SDoublePoint rawMovement;
            if (CalcMoveForFinger(finger, last->second, countsPerMM, move, rawMovement)) {
                if (!IsZero(move)) {
                    frame_IO.addEvent<stdMove>(MoveData(id, move.x, move.y));
                }
                if (!IsZero(rawMovement)) {
                    frame_IO.addEvent<TouchEvents::rawMove>(MoveData(id, rawMovement.x, rawMovement.y));
                }
                moved = true;
            }
            last->second = finger;
        }
    }
    if (!downMask.Empty()) {
        frame_IO.addEvent<down>(downMask);
    }
    if (!upMask.Empty()) {
        frame_IO.addEvent<up>(upMask);
    }

    if (!downMask.Empty() || !upMask.Empty() || frame_IO.hasEvent(updateCachedPositions)) {
        mPacketsLeftToDrop = mPacketsToDrop;
    }
    const Finger& centre = frame_IO.ConfidentCenterOfGravity();
    if (mPacketsLeftToDrop != 0) {
        --mPacketsLeftToDrop;
    } else if (moved) {
        SDoublePoint move;
        SDoublePoint rawMovement;
        if (CalcMoveForFinger(centre, mLastCentre, countsPerMM, move, rawMovement)) {
            if (!IsZero(move)) {
                frame_IO.addEvent<cogStdMove>(move);
            }
            if (!IsZero(rawMovement)) {
                frame_IO.addEvent<cogRawMove>(rawMovement);
            }
        }
    }
    mLastCentre = frame_IO.ConfidentCenterOfGravity();
    return true;
}
