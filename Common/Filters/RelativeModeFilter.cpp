/*
 * Replaces a single confident finger's position with its movement since the last frame, holding
 * (0, 0) near touch-down.
 */
#include "Common/Filters/RelativeModeFilter.h"

#include <cstdlib>

CRelativeModeFilter::CRelativeModeFilter(COrvObservable* parent_I) : CDataFilter(parent_I, Stages::kRelativeMode) {}

CRelativeModeFilter::~CRelativeModeFilter() = default;

bool CRelativeModeFilter::ProcessData(TouchData& frame_IO)
{
    const uint32_t count = frame_IO.NumConfidentFingers();
    if (count == 0) {
        return true;
    }
    Finger& finger = frame_IO.ConfidentFingerAt(0);
    if (count > 1 || finger.HasState(eFullClick)) {
        // Positions stay absolute; the next single finger starts afresh.
        mLastFinger.SetState(eNone);
        mFirstMove = true;
        return true;
    }
    // A new touch records the finger and reports no movement.
    if (mLastFinger.IsState(eUp) || mLastFinger.HasNoState()) {
        mLastFinger = finger;
        mFirstMove = true;
        finger.SetPosition(0, 0);
        return true;
    }
    const SPoint step = finger.Position() - mLastFinger.Position();
    // Example: touch-down at (100, 100); (102, 101) is within 2 counts and gives (0, 0) with the
    // touch-down point kept; (103, 100) then gives (3, 0).
    if (mFirstMove && std::abs(step.x) <= kTouchDownRadius && std::abs(step.y) <= kTouchDownRadius) {
        // Still at the touch-down point: measured from there until it leaves.
        mLastFinger.SetState(finger.State());
        finger.SetPosition(0, 0);
        return true;
    }
    mFirstMove = false;
    mLastFinger = finger;
    finger.SetPosition(step);
    return true;
}
