/*
 * Declares a table-driven recogniser for a set count of fingers, built on CStateMachineImpl, with
 * idle, active and shut-out states. Its finger-count guards read only the frame, never the event.
 * Every state takes row-only turns, so the base can skip events that no row of the state takes.
 * Per-feature switches, squared-distance and time thresholds, and the swipe flags hold its tunable
 * and per-gesture state.
 */
#pragma once

#include "Common/Gestures/StateMachineImpl.h"

#include <array>
#include <memory>
#include <vector>

// N fingers moving together: a pan reported frame by frame, a fast flat
// horizontal swipe reported at lift-off, or a throw when a fast pan lifts.
// Posts only while it owns the shared coordinator.
class PanRecognizerSM : public CStateMachineImpl {
public:
    // The table, rows in the order they are tried.
    using Row = STransition<PanRecognizerSM>;
    static std::span<const Row> Rows();

    enum EState : uint64_t { kIdle = 0, kActive = 1, kShutOut = 2 };
    // Each value indexes mFeatureEnables, which holds three entries, so a new feature needs the
    // array to grow with it.
    enum Feature : int { pan = 0, swipe = 1, throwFeature = 2 };

    PanRecognizerSM(COrvObservable* parent_I, unsigned int numFingers_I,
                    std::shared_ptr<CGestureCoordinator> coordinator_I);
    ~PanRecognizerSM() override = default;

    // Every feature starts off, since mFeatureEnables is value-initialised to false.
    void EnableFeature(Feature feature_I, bool on_I) { mFeatureEnables[feature_I] = on_I; }
    // Keeps the square so distances can be compared squared, with no root: 0.5 mm stores 0.25 mm²,
    // and a negative length squares to the same value.
    void SetMinDistance(double mm_I) { mMinDistanceSqMM2 = mm_I * mm_I; }
    void ResetMinDistance() { mMinDistanceSqMM2 = kDefaultMinDistanceSqMM2; }
    void SetMinTime(double seconds_I) { mMinTimeS = seconds_I; }
    void ResetMinTime() { mMinTimeS = kDefaultMinTimeS; }

    bool PreProcessData(TouchData& frame_IO) override;
    void StateMachine(TouchData& frame_IO, EventPos& event_IO) override;
    void PostProcessData(TouchData& frame_IO) override;
    const char* StateName(uint64_t state_I) const override;
    // Every state only tries its rows, so an event of a type no row of the current state takes
    // gets no turn.
    ETurns TurnsIn(uint64_t) const override { return ETurns::eRowsOnly; }

    bool MaybePostSwipeOrThrow(TouchData& frame_IO, EventPos event_I);
    double GetsqPanHysteresis(TouchData& frame_I) const;
    bool FingersAreMovingInSameDirection(TouchData& frame_I, bool raw_I);

    void NotASwipe() { mMightBeASwipe = false; }
    bool CanNotBeASwipe() const { return !mMightBeASwipe; }
    bool MightBeASwipe() const { return mMightBeASwipe; }

private:
    static const Row kRows[];
    static constexpr double kDefaultMinDistanceSqMM2 = 0.04; // (0.2 mm)²
    static constexpr double kDefaultMinTimeS = 0.01;

    bool CountIsN(TouchData& frame_I, EventPos) const { return frame_I.ConfidentAdjustedFingerCount() == mNumFingers; }
    bool CountBelowN(TouchData& frame_I, EventPos) const { return frame_I.ConfidentAdjustedFingerCount() < mNumFingers; }
    bool CountAboveN(TouchData& frame_I, EventPos) const { return frame_I.ConfidentAdjustedFingerCount() > mNumFingers; }
    // Fixed at two, whatever mNumFingers is.
    bool CountBelowTwo(TouchData& frame_I, EventPos) const { return frame_I.ConfidentAdjustedFingerCount() < 2; }

    uint32_t mNumFingers;
    double mMinSwipeSpeedMMPerS = 50.0;
    double mMinDistanceSqMM2 = kDefaultMinDistanceSqMM2;
    double mMinTimeS = kDefaultMinTimeS;
    double mMinThrowSpeedMMPerS = 20.0;
    double mMaxSwipeSlope = 1.0; // tan 45°
    bool mThrowPossible = true;
    bool mMightBeASwipe = true;
    bool mSwipeDecided = false;
    SSpaceTime mAccumulated;
    SSpaceTime mLastPan;
    std::vector<SPoint> mStartPositions;
    std::array<bool, 3> mFeatureEnables{};
};
