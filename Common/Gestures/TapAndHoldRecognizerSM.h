#pragma once

#include "Common/Gestures/TapRecognizers.h"

#include <memory>

// N fingers come down within the tap time and stay nearly still for half a
// second: appends tapAndHold (26) with N. Respects the coordinator's owner
// but never takes ownership itself.
class CTapAndHoldRecognizerSM : public CTapSettingsSM {
public:
    // The table, rows in the order they are tried.
    using Row = STransition<CTapAndHoldRecognizerSM>;
    static std::span<const Row> Rows();

    enum EState : uint64_t { kIdle = 0, kComingDown = 1, kHolding = 2, kEnded = 3, kShutOut = 4 };

    CTapAndHoldRecognizerSM(COrvObservable* parent_I, unsigned int fingers_I,
                            std::shared_ptr<CGestureCoordinator> coordinator_I);

    bool PreProcessData(TouchData& frame_IO) override;
    void StateMachine(TouchData& frame_IO, EventPos& event_IO) override;
    const char* StateName(uint64_t state_I) const override;
    ETurns TurnsIn(uint64_t) const override { return ETurns::eRowsOnly; }

    bool AddTapAndHold(TouchData& frame_IO, EventPos event_I);

private:
    static const Row kRows[];
    static constexpr double kHoldSeconds = 0.5;

    bool CountBetweenOneAndBelowN(TouchData& frame_I, EventPos) const;
    bool CountIsN(TouchData& frame_I, EventPos) const { return frame_I.ConfidentAdjustedFingerCount() == mNumFingers; }
    bool CountNotN(TouchData& frame_I, EventPos) const { return frame_I.ConfidentAdjustedFingerCount() != mNumFingers; }
    bool CountAboveN(TouchData& frame_I, EventPos) const { return frame_I.ConfidentAdjustedFingerCount() > mNumFingers; }
    bool IsDownTimer(TouchData&, EventPos event_I) const { return IsOwnTimer(event_I, kComingDown); }
    bool IsHoldTimer(TouchData&, EventPos event_I) const { return IsOwnTimer(event_I, kHolding); }
    // True once the centre has drifted beyond the tap distance.
    bool MovedTooFar(TouchData& frame_I, EventPos event_I);

    uint32_t mNumFingers;
};
