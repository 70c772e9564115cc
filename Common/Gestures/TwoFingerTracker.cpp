/*
 * Keeps an axis-aligned rectangle whose opposite corners are the two fingers, fed by UpdateFinger
 * one finger report at a time. A finger's first report only primes its last position. A lone
 * finger shrinks the rectangle to its point, a joining finger splits that point into a rectangle,
 * and later reports drag the nearest corner while its row and column partners follow. Each
 * accepted report is pushed into a five-slot ring that CheckSwap reads to detect a collapse and
 * regrowth along one axis, which swaps the fingers' corners, and that GetAveragePos reads to
 * smooth a corner. GetFingers reads the corners back and releases fingers forgotten after a report
 * timeout.
 */
#include "Common/Gestures/TwoFingerTracker.h"

#include "Platform/Clock.h"

#include <cstdlib>

namespace {

// Corners 0 and 3 are diagonal, so their differences span the full height and width; the absolute
// value makes the result independent of which corner lies further out.
int32_t Height(const CTwoFingerTracker::Rect& r_I) { return std::abs(r_I[0].y - r_I[3].y); }
int32_t Width(const CTwoFingerTracker::Rect& r_I) { return std::abs(r_I[0].x - r_I[3].x); }

} // namespace

void CTwoFingerTracker::UpdateFinger(const SPoint& position_I, EFingerIndex finger_I)
{
    const double now = plat::NowSeconds();
    // A finger times out only if it has reported (nonzero time), still holds a valid corner, and
    // 0.1 s or more has passed since; a report at 2.00 s followed by a call at 2.12 s times it
    // out.
    auto timedOut = [now](const SFinger& f) { return f.reportTime != 0.0 && f.valid && now - f.reportTime >= kTimeoutS; };
    const bool out0 = timedOut(mFingers[0]);
    const bool out1 = timedOut(mFingers[1]);
    if (out0 || out1) {
        // Finger 1 is reset whatever the locks: kept, it would stay timed
        // out and drop every later report.
        if (out0) {
            Forget(0);
        }
        if (out1) {
            Forget(1);
        }
        // The incoming report is dropped: neither its time nor its position is recorded.
        return;
    }
    SFinger& finger = mFingers[finger_I];
    finger.reportTime = now;
    // A zero last position means the finger is new or forgotten, so this report only records where
    // it is and the rectangle changes from its next report on.
    if (finger.lastPosition.IsZero()) {
        finger.lastPosition = position_I;
        return;
    }
    const SFinger& other = mFingers[1 - finger_I];
    const bool allEqual = AllCornersEqual();
    // Every corner is equal and the other finger holds none, so a single finger is down: the
    // rectangle shrinks to this point and the finger takes corner 0.
    if (allEqual && other.corner == kNoVertex) {
        mRect.fill(position_I);
        finger.corner = 0;
        finger.valid = true;
    } else if ((allEqual && finger_I == eFinger0 && finger.corner == kNoVertex) ||
               (finger_I == eFinger1 && finger.corner == kNoVertex)) {
        // Either finger 0 arrives without a corner at a point rectangle, or finger 1 arrives
        // without a corner at all; both open the rectangle between the held point and this one.
        Split(finger_I, position_I);
    } else {
        MoveNearest(finger_I, position_I);
    }
    // The index advances before the write, so mHistoryIndex names the slot written last, and
    // CheckSwap, which ran earlier in this call, compared against the previous report's rectangle.
    mHistoryIndex = mHistoryIndex == kHistory - 1 ? 0 : mHistoryIndex + 1;
    mHistory[mHistoryIndex] = mRect;
    finger.lastPosition = position_I;
}

void CTwoFingerTracker::Forget(int finger_I)
{
    // With lastPosition cleared, the finger's next report only re-primes it. With valid cleared,
    // Report releases its corner. Both locks drop so that a later swap can be detected again.
    mFingers[finger_I].lastPosition = SPoint();
    mFingers[finger_I].valid = false;
    mHorizLock = false;
    mVertLock = false;
}

bool CTwoFingerTracker::AllCornersEqual() const
{
    // True for the zero-initialised rectangle as well, before any finger has reported.
    return mRect[1] == mRect[0] && mRect[2] == mRect[0] && mRect[3] == mRect[0];
}

void CTwoFingerTracker::Split(EFingerIndex finger_I, const SPoint& p_I)
{
    ClearHistory();
    // q is corner 0's point, and on each axis the two corners on p's side take p's coordinate;
    // q=(10,10), p=(20,30) gives corners (10,10), (20,10), (10,30), (20,30).
    const SPoint q = mRect[0];
    if (q.x < p_I.x) {
        mRect[1].x = mRect[3].x = p_I.x;
    } else {
        mRect[0].x = mRect[2].x = p_I.x;
    }
    if (q.y < p_I.y) {
        mRect[2].y = mRect[3].y = p_I.y;
    } else {
        mRect[0].y = mRect[1].y = p_I.y;
    }
    const bool right = q.x < p_I.x;
    const bool below = q.y < p_I.y;
    // Corners 0 and 1 share a y and corners 0 and 2 share an x, so q's corner follows from where p
    // lies; in the example p is right and below, so q keeps 0 and p gets the diagonal 3 - 0 = 3.
    const SensorVertex atQ = right ? (below ? 0 : 2) : (below ? 1 : 3);
    // The reporting finger holds p, whichever index it has.
    mFingers[1 - finger_I].corner = atQ;
    mFingers[finger_I].corner = 3 - atQ;
    mFingers[0].valid = true;
    mFingers[1].valid = true;
}

void CTwoFingerTracker::MoveNearest(EFingerIndex finger_I, const SPoint& p_I)
{
    const SensorVertex own = mFingers[finger_I].corner;
    const int first = own == kNoVertex ? 0 : own;
    int nearest = first;
    int64_t best = -1;
    // The search starts at the finger's own corner (0 if none), and only a strictly shorter
    // Manhattan distance replaces the best, so the own corner wins ties; the 64-bit sums cannot
    // overflow for far-apart int32 points.
    for (int k = 0; k < 4; ++k) {
        const int c = (first + k) % 4;
        const int64_t distance = std::llabs(static_cast<int64_t>(p_I.x) - mRect[c].x) +
                                 std::llabs(static_cast<int64_t>(p_I.y) - mRect[c].y);
        if (best < 0 || distance < best) {
            best = distance;
            nearest = c;
        }
    }
    AdjustSensorRect(nearest, p_I);
    // At most one swap happens per report: the vertical check runs only if the horizontal one did
    // not swap.
    if (!CheckHorizSwap()) {
        CheckVertSwap();
    }
}

void CTwoFingerTracker::AdjustSensorRect(SensorVertex corner_I, const SPoint& p_I)
{
    // Row partner shares y, column partner shares x.
    static constexpr SensorVertex kRow[4] = {1, 0, 3, 2};
    static constexpr SensorVertex kColumn[4] = {2, 3, 0, 1};
    // Out-of-range corners, kNoVertex among them, change nothing.
    if (corner_I < 0 || corner_I > 3) {
        return;
    }
    // The row partner takes the new y and the column partner the new x, which keeps the rectangle
    // axis-aligned while the diagonal corner stays put; moving corner 3 to (25,35) sets corner 2's
    // y and corner 1's x.
    mRect[corner_I] = p_I;
    mRect[kRow[corner_I]].y = p_I.y;
    mRect[kColumn[corner_I]].x = p_I.x;
}

bool CTwoFingerTracker::CheckHorizSwap() { return CheckSwap(false); }
bool CTwoFingerTracker::CheckVertSwap() { return CheckSwap(true); }

bool CTwoFingerTracker::CheckSwap(bool vertical_I)
{
    // The horizontal check watches height and the vertical check watches width, each with its own
    // pending and lock flags.
    auto size = vertical_I ? Width : Height;
    bool& pending = vertical_I ? mVertPending : mHorizPending;
    bool& lock = vertical_I ? mVertLock : mHorizLock;
    const int32_t h = size(mRect);
    const int32_t d = h - size(mHistory[mHistoryIndex]);
    if (lock && d < 0) {
        // The lock lifts once the size has shrunk over the whole history.
        int newer = mHistoryIndex;
        int steps = 0;
        // The walk goes from newest to oldest; every one of the four steps must find the older
        // size strictly larger for the lock to lift.
        for (; steps < kHistory - 1; ++steps) {
            const int older = (newer + kHistory - 1) % kHistory;
            if (size(mHistory[older]) <= size(mHistory[newer])) {
                break;
            }
            newer = older;
        }
        if (steps == kHistory - 1) {
            lock = false;
        }
    }
    // A shrink counts as a collapse when the remaining size is under three times the step: height
    // 40 to 10 gives d = -30 and 10 < 90, while 100 to 90 gives 90 >= 30.
    if (d < 0 && !lock && h < 3 * std::abs(d)) {
        pending = true;
    }
    // Growth after a collapse moves both fingers to the partner corner across this axis, and the
    // lock blocks a second swap until a sustained shrink or Forget lifts it.
    if (d > 0 && pending) {
        pending = false;
        lock = true;
        for (SFinger& finger : mFingers) {
            finger.corner = vertical_I ? SwapVert(finger.corner) : SwapHoriz(finger.corner);
        }
        return true;
    }
    return false;
}

CTwoFingerTracker::SensorVertex CTwoFingerTracker::SwapHoriz(SensorVertex corner_I)
{
    // Exchanges 0 with 2 and 1 with 3, the pairs that share an x; any other value maps to
    // kNoVertex.
    static constexpr SensorVertex kSwap[4] = {2, 3, 0, 1};
    return corner_I >= 0 && corner_I <= 3 ? kSwap[corner_I] : kNoVertex;
}

CTwoFingerTracker::SensorVertex CTwoFingerTracker::SwapVert(SensorVertex corner_I)
{
    // Exchanges 0 with 1 and 2 with 3, the pairs that share a y.
    static constexpr SensorVertex kSwap[4] = {1, 0, 3, 2};
    return corner_I >= 0 && corner_I <= 3 ? kSwap[corner_I] : kNoVertex;
}

void CTwoFingerTracker::ClearHistory()
{
    for (Rect& r : mHistory) {
        // Zero points mark empty slots, and GetAveragePos stops at the first slot whose x is zero.
        r.fill(SPoint());
    }
}

void CTwoFingerTracker::ResetHistoryForOnePoint(SensorVertex corner_I)
{
    for (Rect& r : mHistory) {
        // Each stored rectangle collapses to the point this corner had in it, so the remaining
        // finger keeps its smoothing history.
        r.fill(r[corner_I]);
    }
}

CTwoFingerTracker::SFingerReport CTwoFingerTracker::Report(int finger_I)
{
    SFinger& finger = mFingers[finger_I];
    SFingerReport report;
    // A finger without a corner gets the default report: state 2 at (0,0).
    if (finger.corner == kNoVertex) {
        return report;
    }
    const SPoint at = mRect[finger.corner];
    report.x = at.x;
    report.y = at.y;
    if (finger.valid) {
        report.state = 1;
        return report;
    }
    // No longer valid: the rectangle collapses onto the other finger.
    const SensorVertex otherCorner = mFingers[1 - finger_I].corner;
    // If the other finger still holds a corner, the history is narrowed to its point; if neither
    // does, the rectangle collapses onto this finger's last position and the history is emptied.
    if (otherCorner != kNoVertex) {
        mRect.fill(mRect[otherCorner]);
        ResetHistoryForOnePoint(otherCorner);
    } else {
        mRect.fill(at);
        ClearHistory();
    }
    // This call still reports state 2 at the last position; from the next call on, the finger
    // reports the default.
    finger.corner = kNoVertex;
    return report;
}

CTwoFingerTracker::Fingers CTwoFingerTracker::GetFingers()
{
    Fingers fingers;
    // Finger 0 goes first, so any collapse it causes is in place before finger 1's corner is read;
    // that collapse leaves finger 1's point unchanged.
    fingers[0] = Report(0);
    fingers[1] = Report(1);
    return fingers;
}

SPoint CTwoFingerTracker::GetAveragePos(SensorVertex corner_I) const
{
    // Out-of-range corners give a zero point.
    if (corner_I < 0 || corner_I > 3) {
        return SPoint();
    }
    int64_t sumX = mRect[corner_I].x;
    int64_t sumY = mRect[corner_I].y;
    int64_t count = 1;
    int slot = mHistoryIndex;
    // The walk starts at the slot before the newest and goes back through all five slots, adding
    // each corner and stopping at the first zero x; x 10 with earlier 12 and 14 and then an empty
    // slot gives (10+12+14)/3 = 12.
    for (int k = 0; k < kHistory; ++k) {
        slot = (slot + kHistory - 1) % kHistory;
        const SPoint& p = mHistory[slot][corner_I];
        if (p.x == 0) {
            break;
        }
        sumX += p.x;
        sumY += p.y;
        ++count;
    }
    if (count == 1) {
        return mRect[corner_I];
    }
    return SPoint(static_cast<int32_t>(sumX / count), static_cast<int32_t>(sumY / count));
}

unsigned CTwoFingerTracker::JitterFilter(unsigned newValue_I, unsigned oldValue_I)
{
    constexpr int64_t kDeadBandCounts = 64;
    // The difference in 64 bits: unsigned operands would wrap.
    const int64_t d = static_cast<int64_t>(newValue_I) - static_cast<int64_t>(oldValue_I);
    // Changes of at most 64 counts keep the old value, changes up to 128 move the output by the
    // excess over 64, and larger jumps pass through; from 1000, a new 1050 gives 1000, 1100 gives
    // 1036 and 1200 gives 1200.
    if (std::llabs(d) <= kDeadBandCounts) {
        return oldValue_I;
    }
    const int64_t c = d > 0 ? d - kDeadBandCounts : d + kDeadBandCounts;
    if (std::llabs(c) <= kDeadBandCounts) {
        return static_cast<unsigned>(static_cast<int64_t>(oldValue_I) + c);
    }
    return newValue_I;
}
