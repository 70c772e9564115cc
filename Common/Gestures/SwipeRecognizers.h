#pragma once

#include "Common/Gestures/StateMachineImpl.h"

#include <array>
#include <memory>

// Swipes of a fixed number of fingers, told from the movement of the track
// events. Each posts only while it owns the shared coordinator.

// N fingers moving a swipe distance in one of the allowed directions,
// anywhere on the surface. A direction is reported once until the opposite
// one has been.
class CSwipeRecognizerSM : public CStateMachineImpl {
public:
    // The table, rows in the order they are tried.
    using Row = STransition<CSwipeRecognizerSM>;
    static std::span<const Row> Rows();

    enum EState : uint64_t { kIdle = 0, kActive = 1, kShutOut = 2 };

    CSwipeRecognizerSM(COrvObservable* parent_I, unsigned int numFingers_I, TouchEvents::SwipeDirection directions_I,
                       std::shared_ptr<CGestureCoordinator> coordinator_I);
    ~CSwipeRecognizerSM() override = default;

    bool PreProcessData(TouchData& frame_IO) override;
    void StateMachine(TouchData& frame_IO, EventPos& event_IO) override;
    void PostProcessData(TouchData& frame_IO) override;
    const char* StateName(uint64_t state_I) const override;
    ETurns TurnsIn(uint64_t) const override { return ETurns::eRowsOnly; }

    bool AccumulateMovement(TouchData& frame_I, EventPos event_I);
    // The directions swiped since the last call, one swipe distance consumed
    // per direction; latched whoever owns the coordinator.
    TouchEvents::SwipeDirection CheckForSwipe();
    void AddSwipeEvent(TouchData& frame_IO, TouchEvents::SwipeDirection directions_I);

private:
    static const Row kRows[];
    bool CountIsN(TouchData& frame_I, EventPos) const { return frame_I.ConfidentAdjustedFingerCount() == mNumFingers; }
    bool CountNotN(TouchData& frame_I, EventPos) const { return frame_I.ConfidentAdjustedFingerCount() != mNumFingers; }

    uint32_t mNumFingers;
    TouchEvents::SwipeDirection mDirections;
    SDoublePoint mAccumulated;
    double mSwipeDistance = 10.0; // mm
    TouchEvents::SwipeDirection mSwiped = TouchEvents::eSwipeNone;
};

// N fingers that land in the edge zone on the side a swipe comes from and
// swipe within a time limit. A long swipe crosses into the opposite edge
// zone; an edge swipe that may still become one is held back until lift.
class CEdgeSwipeRecognizerSM : public CStateMachineImpl {
public:
    // The table, rows in the order they are tried.
    using Row = STransition<CEdgeSwipeRecognizerSM>;
    static std::span<const Row> Rows();

    enum EState : uint64_t { kIdle = 0, kActive = 1, kDone = 2 };

    CEdgeSwipeRecognizerSM(COrvObservable* parent_I, unsigned int numFingers_I,
                           TouchEvents::SwipeDirection directions_I, TouchEvents::SwipeDirection longDirections_I,
                           std::shared_ptr<CGestureCoordinator> coordinator_I);
    ~CEdgeSwipeRecognizerSM() override = default;

    bool PreProcessData(TouchData& frame_IO) override;
    void StateMachine(TouchData& frame_IO, EventPos& event_IO) override;
    void PostProcessData(TouchData& frame_IO) override;
    const char* StateName(uint64_t state_I) const override;
    ETurns TurnsIn(uint64_t) const override { return ETurns::eRowsOnly; }

    bool AccumulateMovement(TouchData& frame_I, EventPos event_I);
    // final: the fingers are leaving, nothing is held back any longer.
    TouchEvents::SwipeDirection CheckForSwipe(bool final_I);
    TouchEvents::SwipeDirection CheckForLongSwipe(const SDoublePoint& position_I);
    void AddSwipeEvent(TouchData& frame_IO, TouchEvents::SwipeDirection directions_I);
    void AddLongSwipeEvent(TouchData& frame_IO, TouchEvents::SwipeDirection directions_I);

    // The surface less an edge zone on every side, in position units.
    const SDoubleRect& Inner() const { return mInner; }

private:
    static const Row kRows[];
    static constexpr double kEdgeZoneMMPerFinger = 20.0;
    static constexpr double kTimeLimitS = 0.5;
    static constexpr double kLongTimeLimitS = 1.5;

    bool CountIsN(TouchData& frame_I, EventPos) const { return frame_I.ConfidentAdjustedFingerCount() == mNumFingers; }
    bool CountNotN(TouchData& frame_I, EventPos) const { return frame_I.ConfidentAdjustedFingerCount() != mNumFingers; }
    bool IsLimitTimer(TouchData&, EventPos event_I) const { return IsOwnTimer(event_I, kActive); }
    // Whether p lies in the edge zone a swipe in the direction starts from.
    bool InStartZone(const SDoublePoint& p_I, TouchEvents::SwipeDirection direction_I) const;

    uint32_t mNumFingers;
    TouchEvents::SwipeDirection mDirections;
    TouchEvents::SwipeDirection mLongDirections;
    SDoublePoint mStart;
    SDoubleRect mInner;
    SDoublePoint mAccumulated;
    double mSwipeDistance = 5.0; // mm
    TouchEvents::SwipeDirection mSwiped = TouchEvents::eSwipeNone;
    bool mLongDownPosted = false;
};

// Four fingers swiping up, or down; the downward swipe turns after a short
// delay into a vertical pan that lasts until the finger count changes.
class C4FVerticalPanSwipeRecognizerSM : public CStateMachineImpl {
public:
    // The table, rows in the order they are tried.
    using Row = STransition<C4FVerticalPanSwipeRecognizerSM>;
    static std::span<const Row> Rows();

    enum EState : uint64_t { kIdle = 0, kTracking = 1, kSwipedUp = 2, kSwipedDown = 3, kPanning = 4 };
    enum Feature : int { swipeUp = 0, swipeDown = 1 };

    C4FVerticalPanSwipeRecognizerSM(COrvObservable* parent_I, std::shared_ptr<CGestureCoordinator> coordinator_I);
    ~C4FVerticalPanSwipeRecognizerSM() override = default;

    void EnableFeature(Feature feature_I, bool on_I);
    void InnerInit() override;
    uint16_t HandleGranularityChanged(COrvGeneric* node_I);

    void StateMachine(TouchData& frame_IO, EventPos& event_IO) override;
    void PostProcessData(TouchData& frame_IO) override;
    const char* StateName(uint64_t state_I) const override;
    ETurns TurnsIn(uint64_t) const override { return ETurns::eRowsOnly; }

    bool AccumulateMovement(TouchData& frame_I, EventPos event_I);
    bool PostPan(TouchData& frame_IO, EventPos event_I);
    bool PostEndSwipePan(TouchData& frame_IO, EventPos event_I);

private:
    static const Row kRows[];
    static constexpr uint32_t kFingers = 4;
    static constexpr double kUpDistanceMM = 10.0;

    bool CountNotFour(TouchData& frame_I, EventPos) const { return frame_I.ConfidentAdjustedFingerCount() != kFingers; }
    bool IsPanDelayTimer(TouchData&, EventPos event_I) const { return IsOwnTimer(event_I, kSwipedDown); }

    double mTotal = 0.0; // mm, upward positive
    double mPanDelay = 0.15;
    double mGranularity = 5.0; // mm a downward swipe needs
    std::array<bool, 2> mFeatureEnables{true, true};
};
