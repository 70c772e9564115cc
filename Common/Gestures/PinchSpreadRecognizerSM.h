#pragma once

#include "Common/Gestures/StateMachineImpl.h"

#include <array>
#include <memory>

// N fingers drawn together (pinch) or moved apart (spread), told by the
// size of the box around them; one pinch (27) event per gesture.
class CPinchSpreadRecognizerSM : public CStateMachineImpl {
public:
    // The table, rows in the order they are tried.
    using Row = STransition<CPinchSpreadRecognizerSM>;
    static std::span<const Row> Rows();

    enum EState : uint64_t { kIdle = 0, kActive = 1, kShutOut = 2 };
    enum Feature : int { pinch = 0, spread = 1 };

    CPinchSpreadRecognizerSM(COrvObservable* parent_I, unsigned int numFingers_I,
                             std::shared_ptr<CGestureCoordinator> coordinator_I);

    void EnableFeature(Feature feature_I, bool on_I) { mFeatureEnables[feature_I] = on_I; }
    void InnerInit() override;
    uint16_t HandleMinGestureDataPointsChanged(COrvGeneric* node_I);

    bool PreProcessData(TouchData& frame_IO) override;
    void StateMachine(TouchData& frame_IO, EventPos& event_IO) override;
    void PostProcessData(TouchData& frame_IO) override;
    const char* StateName(uint64_t state_I) const override;
    // Any event, the finger count alone: a quiet turn makes a quiet frame.
    ETurns TurnsIn(uint64_t) const override { return ETurns::eFrameRowsOnly; }

    // √(width × height) of the box, the product in 64 bits so that a large
    // box does not wrap.
    double BoundingBoxAreaValue(TouchData& frame_I) const;
    SPoint BoundingBoxCenter(TouchData& frame_I) const;
    void PostPinch(TouchData& frame_IO);

private:
    static const Row kRows[];
    static constexpr int kMaxCenterDrift = 50;

    bool CountIsN(TouchData& frame_I, EventPos) const { return frame_I.ConfidentAdjustedFingerCount() == mNumFingers; }
    bool CountNotN(TouchData& frame_I, EventPos) const { return frame_I.ConfidentAdjustedFingerCount() != mNumFingers; }

    uint32_t mNumFingers;
    double mPinchThreshold = 100.0;
    uint32_t mMinGestureDataPoints = 1;
    uint32_t mMoveCount = 0;
    double mLastSize = 0.0;
    double mPinchAmount = 0.0;
    bool mPinchPosted = false;
    SPoint mStartCenter;
    std::array<bool, 2> mFeatureEnables{};
};
