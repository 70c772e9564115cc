/*
 * Detects a right click made by tapping a second finger beside a resting one. ProcessData first
 * caches, for firmware indices 0 and 1, the whole frame in which each finger landed and the one in
 * which it lifted, then compares the cached timestamps. On a match the resting finger's state
 * becomes a right click and the tapped finger is removed. The stage then holds frames back until
 * every finger is up. The distance limits and the timeout only hold device values after
 * HandleConnected has seen a connection; until then they keep their defaults.
 */
#include "Common/Devices/TwoFingerFilters.h"

#include "Common/Driver/SystemInfo.h"
#include "Common/Filters/NodeValue.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/Saturate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Assigned with SetState, so it replaces every earlier state bit of the resting finger.
constexpr uint32_t kRightClick = eFullClick | eRight;

// A finger counts as landing only in its first frame. While it stays down it carries eDown|eHover,
// which this rejects.
bool IsLanding(const Finger& finger_I)
{
    return finger_I.HasState(eDown) && !finger_I.HasState(eHover);
}

// Whole milliseconds between two frame times, truncated. The difference is
// first taken to the microsecond: frame times far from 0 carry rounding that
// would otherwise turn 201 ms into 200.
double WholeMS(double seconds_I)
{
    return std::trunc(std::round(std::abs(seconds_I) * 1e6) / 1000.0);
}

// Counts per millimetre of one axis, truncated; a sensor may report any
// extents, so the value is kept where 30 mm of it still fits.
int32_t WholeCounts(double perMM_I)
{
    // NaN or infinite resolutions give 0, and the clamp turns negatives into 0 as well. The limits
    // then become zero points, which no difference can be below.
    if (!std::isfinite(perMM_I)) {
        return 0;
    }
    return static_cast<int32_t>(std::clamp(perMM_I, 0.0, double{INT32_MAX / 30}));
}

// The click on the resting finger: the tapped one goes. Both are looked up
// by firmware index, so a frame without either makes no click.
bool MakeRightClick(TouchData& frame_IO)
{
    // This one is looked up in the live frame, not in the caches. If the finger is missing,
    // nothing is changed.
    Finger* resting = frame_IO.GetFingerByFirmwareIndex(0);
    const Finger* tapped = frame_IO.GetFingerByFirmwareIndex(1);
    if (resting == nullptr || tapped == nullptr) {
        return false;
    }
    resting->SetState(kRightClick);
    // Only the first entry with firmware index 1 is removed. The loop breaks right after
    // removeFinger, so it never reads entries shifted by the removal.
    for (size_t i = 0; i < frame_IO.numFingers(); ++i) {
        if (frame_IO.finger(i).FirmwareIndex() == 1) {
            frame_IO.removeFinger(i);
            break;
        }
    }
    return true;
}

// Position of the finger with this firmware index in a cached frame.
const Finger* Cached(const TouchData& frame_I, uint32_t index_I)
{
    return frame_I.GetFingerByFirmwareIndex(index_I);
}

bool Within(const SPoint& d_I, const SPoint& limit_I)
{
    // The values are widened to int64_t so that std::abs of INT32_MIN cannot overflow. The test is
    // strict, so a difference equal to the limit fails.
    return std::abs(int64_t{d_I.x}) < limit_I.x && std::abs(int64_t{d_I.y}) < limit_I.y;
}

SPoint Difference(const SPoint& a_I, const SPoint& b_I)
{
    // Subtracting in 64 bits and then saturating keeps extreme coordinates from wrapping.
    return SPoint(SaturateInt64ToNegatableInt32(int64_t{a_I.x} - b_I.x),
                  SaturateInt64ToNegatableInt32(int64_t{a_I.y} - b_I.y));
}

} // namespace

C2FingerClickFilter::C2FingerClickFilter(COrvObservable* parent_I) : CDataFilter(parent_I, Stages::kTwoFingerClick) {}

C2FingerClickFilter::~C2FingerClickFilter() = default;

void C2FingerClickFilter::Init()
{
    SubscribeTo(DevicePath("Connected"), &C2FingerClickFilter::HandleConnected);
}

uint16_t C2FingerClickFilter::HandleConnected(COrvGeneric* node_I)
{
    // A wrongly typed node or a disconnection leaves the previous limits and timeout in place.
    const auto connected = ExpectedValue<bool>(node_I, "connected");
    if (!connected || !*connected) {
        return 0;
    }
    const SPoint physical = PeekValue<SPoint>(RequestDataX(DevicePath("PhysicalExtents"))).value_or(SPoint());
    const SPoint logical = PeekValue<SPoint>(RequestDataX(DevicePath("LogicalExtents"))).value_or(SPoint());
    const SDoublePoint resolution = CSystemInfo::GetResolutionInMM(physical, logical);
    // For example, 40 counts per mm on both axes gives a far limit of (1200,1200) and a near limit
    // of (400,400).
    const int32_t kx = WholeCounts(resolution.x);
    const int32_t ky = WholeCounts(resolution.y);
    mFarLimit = SPoint(kx * 30, ky * 30);
    mNearLimit = SPoint(kx * 10, ky * 10);
    mF1F2TimeoutMS =
        PeekValue<uint16_t>(RequestDataX(ManagerPath("TAFClickF1F2TimeoutMS"))).value_or(uint16_t{500});
    return 0;
}

bool C2FingerClickFilter::ProcessData(TouchData& frame_IO)
{
    // An empty frame also counts as all up. The frame that completes the wait is itself still held
    // back, and normal processing starts with the next one.
    if (mWaitForAllUp) {
        bool allUp = true;
        for (const Finger& finger : frame_IO.allFingers()) {
            allUp = allUp && finger.HasState(eUp);
        }
        if (allUp) {
            mWaitForAllUp = false;
        }
        return false;
    }
    UpdateUpDownCache(frame_IO);
    if (TapAddFingerToClick(frame_IO)) {
        mWaitForAllUp = true;
    }
    return true;
}

void C2FingerClickFilter::UpdateUpDownCache(const TouchData& frame_I)
{
    // This is reset on every frame, so it only reports that finger 1 lifted in this very frame.
    mSecondFingerUp = false;
    for (const Finger& finger : frame_I.allFingers()) {
        const uint32_t index = finger.FirmwareIndex();
        // Fingers beyond the first two are ignored.
        if (index > 1) {
            continue;
        }
        if (IsLanding(finger)) {
            mDownFrames[index] = frame_I;
        } else if (finger.HasState(eUp)) {
            mUpFrames[index] = frame_I;
            mSecondFingerUp = mSecondFingerUp || index == 1;
        }
    }
}

bool C2FingerClickFilter::TapAddFingerToClick(TouchData& frame_IO)
{
    const double d0 = mDownFrames[0].timestamp();
    const double d1 = mDownFrames[1].timestamp();
    const double u1 = mUpFrames[1].timestamp();
    // Finger 0 must have landed strictly before finger 1, at most F1F2 timeout ms earlier. Finger
    // 1 must lift within 200 ms of landing. For example, d0=1.000, d1=1.300 and u1=1.450 give 300
    // ms ≤ 500 and 150 ms ≤ 200, so a click is made.
    if (!mSecondFingerUp || !(d0 < d1) || WholeMS(d0 - d1) > mF1F2TimeoutMS || !(u1 > d1) ||
        WholeMS(u1 - d1) > 200.0) {
        return false;
    }
    return MakeRightClick(frame_IO);
}

bool C2FingerClickFilter::Tap2FingerClick(TouchData& frame_IO)
{
    const double u0 = mUpFrames[0].timestamp();
    const double u1 = mUpFrames[1].timestamp();
    const double d0 = mDownFrames[0].timestamp();
    const double d1 = mDownFrames[1].timestamp();
    // Both lifts must fall within 0.1 s of each other, and each touch must last under 0.2 s.
    if (!mSecondFingerUp || std::abs(u1 - u0) >= 0.1 || u0 - d0 >= 0.2 || u1 - d1 >= 0.2) {
        return false;
    }
    const Finger* up0 = Cached(mUpFrames[0], 0);
    const Finger* up1 = Cached(mUpFrames[1], 1);
    const Finger* down0 = Cached(mDownFrames[0], 0);
    const Finger* down1 = Cached(mDownFrames[1], 1);
    if (up0 == nullptr || up1 == nullptr || down0 == nullptr || down1 == nullptr) {
        return false;
    }
    // The lift points must be closer than the far limit on each axis.
    if (!Within(Difference(up1->Position(), up0->Position()), mFarLimit)) {
        return false;
    }
    // The two touches must overlap in time. Each finger has to land no later than the other one
    // lifts.
    if (!(d1 <= u0 && d0 <= u1)) {
        return false;
    }
    if (!Within(Difference(up1->Position(), down1->Position()), mNearLimit) ||
        !Within(Difference(up0->Position(), down0->Position()), mNearLimit)) {
        return false;
    }
    return MakeRightClick(frame_IO);
}
