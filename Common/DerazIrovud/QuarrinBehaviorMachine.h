#pragma once

#include "Common/DerazIrovud/BehaviorMachine.h"

#include <cstdint>

// The last stage of the Quarrin pipeline: turns the recognisers' events
// into pointer moves, clicks, drags and drag lock, scrolling and throws,
// zoom and rotation, navigation, swipes, taps, double taps, pinches and
// edge swipes. It passes its whole table over the frame, again while the
// state keeps changing, so that one frame can walk through several states.
class CQuarrinBehaviorMachine : public CBehaviorMachineImpl {
public:
    // The table, rows in the order they are tried.
    using Row = STransition<CQuarrinBehaviorMachine>;
    static std::span<const Row> Rows();

    enum EState : uint64_t {
        kIdle = 0,
        kTap = 1,
        kGest = 2,
        kGest4fPan = 3, // no row enters it
        kThrowScroll = 4,
        kGestEnd = 5,
        kTrack = 6,
        kTrack2 = 7,
        kTrack3 = 8,
        kAdd1 = 9,
        kAdd2 = 10,
        kAddUp = 11,
        kDrag1 = 12,
        kDrag2 = 13,
        kDragAdd = 14,
        kDragAddUp = 15,
        kLock1 = 16,
        kLock2 = 17,
        kLockGest = 18,
        kLockThrow = 19,
        kLock3 = 20,
        kLockUp = 21,
        kLockAdd = 22,
        kLockAddUp = 23,
    };
    // Not a state timer: the wait for a second two- or three-finger tap.
    static constexpr unsigned long kTapTimer = 0;
    // Fingers on the surface that end a gesture: a hand laid down.
    static constexpr uint32_t kHandEndsGesture = 6;

    explicit CQuarrinBehaviorMachine(COrvObservable* parent_I);

    // One pass of the table over the frame, then the rules after it.
    void StateMachine(TouchData& frame_IO, EventPos& event_IO) override;
    void InnerInit() override;
    bool PreProcessData(TouchData& frame_IO) override;
    void PostProcessData(TouchData& frame_IO) override;
    void LetGo(TouchData& frame_IO) override;
    const char* StateName(uint64_t state_I) const override { return StateStr(state_I); }

    static const char* StateStr(uint64_t state_I);

    // ---- this machine's outputs
    bool CanDrag(TouchData&, EventPos) { return mDragEnabled; }
    bool LeftClick(TouchData& frame_IO, EventPos event_I);
    bool GestureStarted(TouchData& frame_IO, EventPos event_I);
    bool GestureEnded(TouchData& frame_IO, EventPos event_I);
    bool FingerFellOff(TouchData& frame_IO, EventPos event_I);
    bool PanOutput(TouchData& frame_IO, EventPos event_I);
    bool TrackGestureOutput(TouchData& frame_IO, EventPos event_I);
    bool SwipePanEndOutput(TouchData& frame_IO, EventPos event_I);
    bool ZoomOutput(TouchData& frame_IO, EventPos event_I);
    bool RotateOutput(TouchData& frame_IO, EventPos event_I);
    bool PinchOutput(TouchData& frame_IO, EventPos event_I);
    bool EdgeSwipeOutput(TouchData& frame_IO, EventPos event_I);
    bool EdgeLongSwipeOutput(TouchData& frame_IO, EventPos event_I);
    bool SwipeOutput(TouchData& frame_IO, EventPos event_I);
    bool TapOutput(TouchData& frame_IO, EventPos event_I);
    bool StartThrow(TouchData& frame_IO, EventPos event_I);
    // Locked drag given up in lockthrow: the throw stops, the drag ends.
    bool EndThrowAndDrag(TouchData& frame_IO, EventPos event_I);
    // Three fingers during a locked drag: the drag ends (its button up),
    // then their gesture starts; in lockthrow the throw stops first.
    bool LockEndedByGesture(TouchData& frame_IO, EventPos event_I);
    bool EndThrowAndDragForGesture(TouchData& frame_IO, EventPos event_I);
    // A tap that ends a locked drag: the drag ends, and the tap is used up,
    // so that idle, where the lock leaves the machine, takes it for nothing
    // else in the same frame.
    bool LockEndedByTap(TouchData& frame_IO, EventPos event_I);
    // The two-finger gesture of a locked drag: begun (in lockthrow the
    // throw stops first) and ended by itself, or by a two-finger tap that
    // also ends the drag, or by three fingers that also end the drag before
    // their own gesture starts.
    bool EndThrowForLockGesture(TouchData& frame_IO, EventPos event_I);
    bool LockGestureEndedByTap(TouchData& frame_IO, EventPos event_I);
    bool LockGestureEndedByGesture(TouchData& frame_IO, EventPos event_I);

    bool ThreeFingerDrag() const { return mThreeFingerDrag; }
    bool TooManyRuns() const { return mTooManyRuns; }
    uint32_t TapGestureArmed() const { return mTapGestureArmed; }
    bool SmartZoomEnabled() const { return mSmartZoomEnabled; }

private:
    static const Row kRows[];
    static const STimedState kTimers[];

    // Guards, each on one event of the frame.
    template <uint32_t K>
    bool TapIs(TouchData&, EventPos event_I) const
    {
        return TouchData::Extract<TouchEvents::tap>(event_I) == K;
    }
    // A tap of K fingers that no lock's end used up in this frame.
    template <uint32_t K>
    bool UnusedTapIs(TouchData& frame_I, EventPos event_I) const
    {
        return TapIs<K>(frame_I, event_I) && &*event_I != mLockEndingTap;
    }
    template <unsigned long T>
    bool TimerIs(TouchData&, EventPos event_I) const
    {
        return IsOwnTimer(event_I, T);
    }
    template <TouchEvents::AddedFingerPosition P>
    bool AddedAt(TouchData&, EventPos event_I) const
    {
        return TouchData::Extract<TouchEvents::addFinger>(event_I) == P;
    }
    bool FirstDownWithLock(TouchData& frame_I, EventPos event_I) const
    {
        return MaskIs<1>(frame_I, event_I) && mDragLockEnabled;
    }
    bool FirstDownWithoutLock(TouchData& frame_I, EventPos event_I) const
    {
        return MaskIs<1>(frame_I, event_I) && !mDragLockEnabled;
    }
    template <uint32_t N>
    bool CountAtLeast(TouchData& frame_I, EventPos) const
    {
        return frame_I.ConfidentAdjustedFingerCount() >= N;
    }
    // The second finger lifted and one finger is left: back to the locked
    // drag. With more left the gesture goes on; going back would bring the
    // pass straight back here, and the passes would go round until their
    // limit.
    bool SecondLiftedToOne(TouchData& frame_I, EventPos event_I) const
    {
        return MaskIs<0b10>(frame_I, event_I) && frame_I.ConfidentAdjustedFingerCount() < 2;
    }
    // Two landing together once a locked drag's finger lifted start its
    // gesture while both are down: two that lifted in the same report would
    // end it in the same pass, and the passes would go round until their
    // limit.
    bool TwoLandTogether(TouchData& frame_I, EventPos event_I) const
    {
        return MaskIs<0b11>(frame_I, event_I) && frame_I.ConfidentAdjustedFingerCount() >= 2;
    }
    // After a gesture ended, a second finger landing starts another, when
    // there are fingers for one and fewer than the hand that ends one: a
    // gesture started otherwise would end in the same pass over the frame,
    // and the passes would go round until their limit.
    bool SecondFingerStartsAGesture(TouchData& frame_I, EventPos event_I) const
    {
        const uint32_t n = frame_I.ConfidentAdjustedFingerCount();
        return MaskIs<0b10>(frame_I, event_I) && n >= 2 && n < kHandEndsGesture;
    }

    template <bool CQuarrinBehaviorMachine::*Member>
    uint16_t OwnBoolChanged(COrvGeneric* node_I)
    {
        if (auto value = ExpectedValue<bool>(node_I, "pNewVal")) {
            this->*Member = *value;
        }
        return 0;
    }

    void PassLimitReached(TouchData& frame_IO) override;
    void EnteredIdle(TouchData& frame_IO) override;
    // Buttons up, no three-finger drag, idle: for the run limit.
    void ForceIdle(TouchData& frame_IO);
    double DragAssistTime() const;

    bool mSmartZoomEnabled = false;
    bool mTap3ClickEnabled = false;
    bool mDoubleTap3fEnabled = false;
    bool mTooManyRuns = false;
    bool mThreeFingerDrag = false;
    bool mGestureFromTrack2 = false;
    uint32_t mTapGestureArmed = 0; // 2 or 3 while a tap waits for its double
    bool mTapTimerTaken = false;   // an idle pass took this frame's timer 0
    // The tap that ended a locked drag in the frame under way, or null.
    const TouchData::EventEntry* mLockEndingTap = nullptr;
};
