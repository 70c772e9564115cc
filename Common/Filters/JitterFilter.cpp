/*
 * Smooths each confident finger and the confident centre of gravity in two steps. First come
 * per-axis moving averages of the sensor's raw position, used when the depth is above zero. Then
 * comes a dead band measured from the averages' previous output. Averages are kept per finger
 * identifier in bundles, reached through a by-place cache so that a steady frame needs no map
 * search. Bundles are flushed when a finger lifts or when the frame asks for cached positions to
 * be refreshed; the centre's bundle and the duration average are also flushed when the adjusted
 * finger count changes.
 */
#include "Common/Filters/JitterFilter.h"

#include "Common/Foundation/OrvVariant.h"

#include <cstdlib>

namespace {

// Microseconds per second; the duration is averaged as whole microseconds because the averages
// work on integers.
constexpr double kMicroseconds = 1000000.0;

// The dead band in one axis: a change below the step is held, a larger one
// followed at a distance of the step.
int DeadBandStep(int change_I, int maximumStep_I)
{
    // Example with step 3: a change of 2 returns 2, which the caller subtracts so the position
    // stays at the last output. A change of -7 returns -3, leaving the output 3 counts behind the
    // new position.
    if (std::abs(change_I) < maximumStep_I) {
        return change_I;
    }
    return change_I < 0 ? -maximumStep_I : maximumStep_I;
}

} // namespace

// ---- FingerFilterBundle --------------------------------------------------------------

CJitterFilter::FingerFilterBundle::FingerFilterBundle() : mX("JitterX"), mY("JitterY")
{
}

void CJitterFilter::FingerFilterBundle::Init(unsigned short depth_I)
{
    mX.SetDepth(depth_I);
    mY.SetDepth(depth_I);
}

void CJitterFilter::FingerFilterBundle::Flush()
{
    mX.Flush();
    mY.Flush();
}

SPoint CJitterFilter::FingerFilterBundle::LastResult()
{
    return SPoint(mX.InterpolateValue(0), mY.InterpolateValue(0));
}

SPoint CJitterFilter::FingerFilterBundle::FilterPoint(const SPoint& point_I)
{
    // Each call counts as one time step, the frame being the unit.
    return SPoint(mX.FilterValue(point_I.x, 1), mY.FilterValue(point_I.y, 1));
}

// ---- CJitterFilter ---------------------------------------------------------------------

CJitterFilter::CJitterFilter(COrvObservable* parent_I, unsigned short depth_I, unsigned int maximumStep_I)
    : CDataFilter(parent_I, Stages::kJitter), mDepth(depth_I), mMaximumStep(maximumStep_I)
{
}

CJitterFilter::~CJitterFilter() = default;

void CJitterFilter::Init()
{
    CDataFilter::Init();
    // The duration average lives outside the bundles, so it takes its depth here; bundles take
    // theirs when they are made.
    mDurationFilter.SetDepth(mDepth);
}

void CJitterFilter::DefaultFromSettings(std::shared_ptr<CSettingsMap> map_I)
{
    CDataFilter::DefaultFromSettings(map_I);
    if (!map_I) {
        return;
    }
    // The node starts from the current depth, so a map without the entry leaves the depth as it
    // is. SetFilterDepth then re-initialises the bundles only when the value differs.
    COrvVariant<uint16_t, ThreadPolicyUnsafeAccess> depth(mDepth, nullptr, "JitterFilterDepth",
                                                         EParameterIDJitterFilterDepth);
    depth.DefaultFromSettings(map_I);
    SetFilterDepth(depth.GetVal());
}

void CJitterFilter::SetFilterDepth(unsigned short depth_I)
{
    // An unchanged depth keeps every average's history.
    if (depth_I == mDepth) {
        return;
    }
    mDepth = depth_I;
    for (auto& [id, bundle] : mBundles) {
        bundle.Init(mDepth);
    }
    mDurationFilter.SetDepth(mDepth);
}

CJitterFilter::FingerFilterBundle& CJitterFilter::CreateOrGetFilterBundle(uint32_t id_I)
{
    // The centre is asked for on every frame; its cached pointer skips the map search.
    if (id_I == kCenterOfGravityID && mCentre != nullptr) {
        return *mCentre;
    }
    // std::map nodes never move, so the addresses kept in mCentre and mByPlace stay valid as other
    // bundles are added.
    auto [found, made] = mBundles.try_emplace(id_I);
    if (made) {
        found->second.Init(mDepth);
    }
    if (id_I == kCenterOfGravityID) {
        mCentre = &found->second;
    }
    return found->second;
}

CJitterFilter::FingerFilterBundle& CJitterFilter::BundleAt(uint32_t place_I, uint32_t id_I)
{
    // Places past the inline array are not cached and always search the map.
    if (place_I >= mByPlace.size()) {
        return CreateOrGetFilterBundle(id_I);
    }
    // Bundles stay where they were made: a pointer once found holds.
    auto& [id, bundle] = mByPlace[place_I];
    // An empty slot, or another finger now at this place, is looked up and remembered for the next
    // frame.
    if (bundle == nullptr || id != id_I) {
        id = id_I;
        bundle = &CreateOrGetFilterBundle(id_I);
    }
    return *bundle;
}

void CJitterFilter::SmoothFingerCoordinates(Finger& finger_IO)
{
    SmoothFingerCoordinates(finger_IO, CreateOrGetFilterBundle(finger_IO.ID()));
}

void CJitterFilter::SmoothFingerCoordinates(Finger& finger_IO, FingerFilterBundle& bundle)
{
    const SPoint last = bundle.LastResult();
    SPoint position = finger_IO.Position();
    // Depth 0 skips averaging and keeps the position the earlier stages gave; only the dead band
    // then applies.
    if (mDepth > 0) {
        // Always the sensor's own position, never an earlier stage's output.
        position = bundle.FilterPoint(finger_IO.RawData().Position());
    }
    // Limited to the largest int so the conversion cannot turn negative.
    const int step = static_cast<int>(std::min<unsigned int>(mMaximumStep, 0x7FFFFFFFu));
    // A last output of exactly (0, 0), as flushed averages give, counts as no earlier output, so
    // the dead band does not pull a fresh touch towards the origin. Example with step 3, last
    // (100, 100) and new (102, 105): the held parts are (2, 3) and the position becomes (100,
    // 102).
    if (step > 0 && !(last.x == 0 && last.y == 0)) {
        const SPoint held(DeadBandStep(position.x - last.x, step), DeadBandStep(position.y - last.y, step));
        position -= held;
    }
    finger_IO.SetPosition(position);
}

void CJitterFilter::SmoothPacketDuration(TouchData& frame_IO)
{
    // Example: 0.0083 s becomes 8300 µs, is averaged, and is divided back into seconds. Non-finite
    // durations become 0 and out-of-range ones are clamped by TruncToInt32.
    const int32_t micros = SmoothingMath::TruncToInt32(frame_IO.rawDuration() * kMicroseconds);
    frame_IO.setDuration(mDurationFilter.FilterValue(micros, 1) / kMicroseconds);
}

bool CJitterFilter::ProcessData(TouchData& frame_IO)
{
    // With no averaging and no dead band the frame passes untouched and no bundles are made.
    if (mDepth == 0 && mMaximumStep == 0) {
        return true;
    }
    const uint32_t count = frame_IO.NumConfidentFingers();
    // When asked to refresh cached positions, every finger's averages and the centre's restart, so
    // the smoothing below begins from this frame's raw positions.
    if (frame_IO.hasEvent(TouchEvents::updateCachedPositions)) {
        for (uint32_t i = 0; i < count; ++i) {
            BundleAt(i, frame_IO.ConfidentFingerAt(i).ID()).Flush();
        }
        CreateOrGetFilterBundle(kCenterOfGravityID).Flush();
    }
    for (uint32_t i = 0; i < count; ++i) {
        Finger& finger = frame_IO.ConfidentFingerAt(i);
        FingerFilterBundle& bundle = BundleAt(i, finger.ID());
        // A lifted finger restarts its averages and keeps its position unsmoothed. So does a
        // finger with no state whose forced state is in use.
        if (finger.IsState(eUp) || (finger.HasNoState() && finger.UseForcedState())) {
            bundle.Flush();
        } else {
            SmoothFingerCoordinates(finger, bundle);
        }
    }

    // Most frames' centre has no state: it is placed and copied only when
    // it is smoothed.
    const ETouchState centreState = frame_IO.ConfidentCenterOfGravityState();
    if (count == 0) {
        ORV_ASSERT_TEXT(centreState == eUp || centreState == eNone,
                        "(data_IO.ConfidentCenterOfGravity().IsState(eUp)) || "
                        "(data_IO.ConfidentCenterOfGravity().HasNoState())");
    }
    const size_t adjusted = frame_IO.ConfidentAdjustedFingerCount();
    // Example: going from two fingers to one flushes the centre and duration averages once and
    // records 1; the centre is not smoothed on that frame.
    if (adjusted != mLastFingerCount) {
        // The centre jumps when fingers come or go: its averages restart.
        CreateOrGetFilterBundle(kCenterOfGravityID).Flush();
        mDurationFilter.Flush();
        mLastFingerCount = adjusted;
    } else if (centreState != eNone) {
        // A lifted centre ends its averages; a centre with no state is left alone.
        if (centreState == eUp) {
            CreateOrGetFilterBundle(kCenterOfGravityID).Flush();
            mDurationFilter.Flush();
        } else {
            // The centre carries the identifier its averages are kept under.
            Finger centre = frame_IO.ConfidentCenterOfGravity();
            SmoothFingerCoordinates(centre);
            frame_IO.AddConfidentCenterOfGravity(centre);
            SmoothPacketDuration(frame_IO);
        }
    }
    return true;
}
