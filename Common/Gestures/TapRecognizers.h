#pragma once

#include "Common/Gestures/StateMachineImpl.h"

// The device manager's tap settings, shared by both tap machines.
class CTapSettingsSM : public CStateMachineImpl {
public:
    void InnerInit() override;

    uint16_t MaxTapDistanceChanged(COrvGeneric* node_I);
    uint16_t MaxTapLengthChanged(COrvGeneric* node_I);
    uint16_t MinTapLengthChanged(COrvGeneric* node_I);

protected:
    CTapSettingsSM(COrvObservable* parent_I, std::string name_I, double lengthAllowance_I)
        : CStateMachineImpl(parent_I, std::move(name_I), EParameterIDNothing), mLengthAllowance(lengthAllowance_I)
    {
    }

    double mMaxTapDistance = 0.0; // mm
    double mMaxTapLength = 0.0;   // s, with the allowance
    double mMinTapLength = 0.0;   // s

private:
    // Added to "MaxTapLength": more fingers take longer to come down and lift.
    double mLengthAllowance;
};

// A tap of exactly N fingers: they come down, stay nearly still and all lift
// within the tap length; appends tap (8) with N.
class TapRecognizerSM : public CTapSettingsSM {
public:
    // The table, rows in the order they are tried.
    using Row = STransition<TapRecognizerSM>;
    static std::span<const Row> Rows();

    enum EState : uint64_t { kIdle = 0, kPossible = 1, kFailed = 2 };

    TapRecognizerSM(COrvObservable* parent_I, unsigned int fingers_I);

    void StateMachine(TouchData& frame_IO, EventPos& event_IO) override;
    const char* StateName(uint64_t state_I) const override;
    // A possible tap follows the movement on every turn.
    ETurns TurnsIn(uint64_t state_I) const override
    {
        return state_I == kPossible ? ETurns::eAnything : ETurns::eRowsOnly;
    }

    double MaxTapLength() const { return mMaxTapLength; }

private:
    static const Row kRows[];
    bool CountIsN(TouchData& frame_I, EventPos) const;
    bool CountAboveN(TouchData& frame_I, EventPos) const;
    bool IsTapTimer(TouchData&, EventPos event_I) const;
    bool RecordDownTime(TouchData& frame_I, EventPos);
    bool Addtap(TouchData& frame_IO, EventPos);
    // Movement of the whole frame, counted again for each event handled.
    void AccumulateMovement(TouchData& frame_I);

    uint32_t mNumFingers;
    double mDownTime = 0.0;
};

// A two-finger tap told by the order in which the first two fingers come
// down and lift; appends tap (8) with 2.
class Tap2RecognizerSM : public CTapSettingsSM {
public:
    // The table, rows in the order they are tried.
    using Row = STransition<Tap2RecognizerSM>;
    static std::span<const Row> Rows();

    enum EState : uint64_t { kIdle = 0, kFirstDown = 1, kBothDown = 2, kFirstUp = 3, kSecondUp = 4 };

    explicit Tap2RecognizerSM(COrvObservable* parent_I);

    void StateMachine(TouchData& frame_IO, EventPos& event_IO) override;
    void StandDown() override;
    const char* StateName(uint64_t state_I) const override;
    // Any event may end an attempt, but in idle with no movement left over
    // from one, a turn only runs the rows.
    ETurns TurnsIn(uint64_t state_I) const override
    {
        return state_I == kIdle && mFingerMoveTotals.empty() ? ETurns::eRowsOnly : ETurns::eAnything;
    }

private:
    static const Row kRows[];
    bool RecordDownTime(TouchData& frame_I, EventPos);
    bool Add2ftap(TouchData& frame_IO, EventPos);
    // Movement of one of the two fingers while it counts for the tap.
    void FollowFinger(TouchData& frame_I, EventPos event_I, uint32_t position_I, uint64_t statesMask_I);
    // Rests in idle while no movement is left over, as TurnsIn says.
    void NoteRest() { SetRestStates(mFingerMoveTotals.empty() ? OnlyState(kIdle) : 0); }

    double mDownTime = 0.0;
};
