#pragma once

#include "Common/DerazIrovud/BehaviorMachine.h"

#include <cstdint>

// The last stage of the Tessel pipeline: turns the recognisers' events into
// pointer moves, clicks, tap-and-drag with a sticky release, drag lock,
// right clicks, scrolling and throws, zoom, rotation in half-degree steps,
// navigation, swipes and the four-finger swipe-pan. It takes the frame one
// event at a time, as the recognisers do.
class CTesselBehaviorMachine : public CBehaviorMachineImpl {
public:
    // The table, rows in the order they are tried.
    using Row = STransition<CTesselBehaviorMachine>;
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
        kDragUp = 14,
        kDragAdd = 15,
        kDragAddUp = 16,
        kLock1 = 17,
        kLock2 = 18,
        kLockGest = 19,
        kLockThrow = 20,
        kLock3 = 21,
        kLockUp = 22,
        kLockAdd = 23,
        kLockAddUp = 24,
    };
    // Rotations are published in whole steps of this many degrees.
    static constexpr double kRotateStep = 0.5;
    // lock1 waits this long before a still finger starts the locked drag.
    static constexpr double kLockStartTime = 1.0; // s

    explicit CTesselBehaviorMachine(COrvObservable* parent_I);

    void StateMachine(TouchData& frame_IO, EventPos& event_IO) override;
    // A turn runs the rows and what entering or leaving a state brings:
    // nothing for an event no row of the state takes.
    ETurns TurnsIn(uint64_t) const override { return ETurns::eRowsOnly; }
    void InnerInit() override;
    bool PreProcessData(TouchData& frame_IO) override;
    void PostProcessData(TouchData& frame_IO) override { AfterFrame(frame_IO); }
    void LetGo(TouchData& frame_IO) override;
    const char* StateName(uint64_t state_I) const override { return StateStr(state_I); }
    static const char* StateStr(uint64_t state_I);

    // ---- this machine's outputs
    bool LeftClick(TouchData& frame_IO, EventPos event_I);
    bool RightClick(TouchData& frame_IO, EventPos event_I);
    bool TapLeftClick(TouchData& frame_IO, EventPos event_I);
    bool GestureStarted(TouchData& frame_IO, EventPos event_I);
    bool GestureEnded(TouchData& frame_IO, EventPos event_I);
    bool GestureEndedWithRightClick(TouchData& frame_IO, EventPos event_I);
    bool DragEndWith2FRightClick(TouchData& frame_IO, EventPos event_I);
    bool DragEndWithLeftClick(TouchData& frame_IO, EventPos event_I);
    bool RemoveAddedFinger(TouchData& frame_IO, EventPos event_I) { return AddedFingerRemoved(frame_IO, event_I); }
    bool AddedRMBUp(TouchData& frame_IO, EventPos event_I);
    bool SwipeOutput(TouchData& frame_IO, EventPos event_I);
    bool PanOutput(TouchData& frame_IO, EventPos event_I);
    bool RotateOutput(TouchData& frame_IO, EventPos event_I);
    bool SwipePanEndOutput(TouchData& frame_IO, EventPos event_I);
    bool TrackGestureOutput(TouchData&, EventPos) { return true; }
    // Publishes a throw when one is allowed; the row fires either way.
    bool StartThrow(TouchData& frame_IO, EventPos event_I);
    // A throw from a locked drag that nobody stopped: it and the drag end.
    bool EndThrowAndDrag(TouchData& frame_IO, EventPos event_I);
    // The two-finger gesture of a locked drag: begun as the throw stops,
    // ended by itself or by a two-finger tap that also ends the drag.
    bool EndThrowForLockGesture(TouchData& frame_IO, EventPos event_I);
    bool LockGestureEndedWith2FRightClick(TouchData& frame_IO, EventPos event_I);

    void EnableTwoFingerSwipes(bool on_I) { mTwoFingerSwipesEnabled = on_I; }
    bool TwoFingerSwipesEnabled() const { return mTwoFingerSwipesEnabled; }
    double RotateRemainder() const { return mRotateRemainder; }
    bool AddAFingerClicking() const { return mAddAFingerToLeftClickEnabled || mAddAFingerToRightClickEnabled; }

private:
    static const Row kRows[];
    using Guard = Row::Guard;
    static const STimedState kTimers[];
    // A tap guard's count meaning a tap of any finger count.
    static constexpr uint32_t kAnyCount = 0;

    // ---- guards, each on one event (the framework's, named here so that
    // they fit the combining guards below)
    template <uint64_t M>
    bool Mask(TouchData& frame_I, EventPos event_I) const
    {
        return MaskIs<M>(frame_I, event_I);
    }
    template <uint32_t N>
    bool Count(TouchData& frame_I, EventPos event_I) const
    {
        return CountIs<N>(frame_I, event_I);
    }
    bool TwoOrMore(TouchData& frame_I, EventPos event_I) const { return CountAbove<1>(frame_I, event_I); }
    bool Any(TouchData&, EventPos) const { return true; }
    template <uint32_t K>
    bool TapIs(TouchData&, EventPos event_I) const
    {
        return TouchData::Extract<TouchEvents::tap>(event_I) == K;
    }
    template <unsigned long T>
    bool TimerIs(TouchData&, EventPos event_I) const
    {
        return IsOwnTimer(event_I, T);
    }
    // The guard G, on a frame that holds no tap of K fingers (of any count
    // for kAnyCount).
    template <uint32_t K, Guard G>
    bool NoTapAnd(TouchData& frame_I, EventPos event_I) const
    {
        if (K == kAnyCount ? frame_I.hasEvent(TouchEvents::tap) : HasTap(frame_I, K)) {
            return false;
        }
        return (this->*G)(frame_I, event_I);
    }
    template <Guard A, Guard B>
    bool Both(TouchData& frame_I, EventPos event_I) const
    {
        return (this->*A)(frame_I, event_I) && (this->*B)(frame_I, event_I);
    }
    bool AddClicking(TouchData&, EventPos) const { return AddAFingerClicking(); }
    template <TouchEvents::AddedFingerPosition P>
    bool At(TouchData&, EventPos event_I) const
    {
        return TouchData::Extract<TouchEvents::addFinger>(event_I) == P;
    }
    template <bool CBehaviorMachineImpl::*Option, Guard G>
    bool If(TouchData& frame_I, EventPos event_I) const
    {
        return this->*Option && (this->*G)(frame_I, event_I);
    }
    template <bool CBehaviorMachineImpl::*Option, Guard G>
    bool Unless(TouchData& frame_I, EventPos event_I) const
    {
        return !(this->*Option) && (this->*G)(frame_I, event_I);
    }
    // An added finger on side P, when that side's option presses a button
    // (Clicks) or when it does not.
    template <TouchEvents::AddedFingerPosition P, bool Clicks>
    bool AddedAt(TouchData&, EventPos event_I) const
    {
        const bool option = P == TouchEvents::eAddedFingerLeftClick ? mAddAFingerToLeftClickEnabled
                                                                     : mAddAFingerToRightClickEnabled;
        return TouchData::Extract<TouchEvents::addFinger>(event_I) == P && option == Clicks;
    }
    bool TapClickAndDrag(TouchData& frame_I, EventPos event_I) const
    {
        return mTapToClickEnabled && mDragEnabled && TapIs<1>(frame_I, event_I);
    }
    bool TapClickNoDrag(TouchData& frame_I, EventPos event_I) const
    {
        return mTapToClickEnabled && !mDragEnabled && TapIs<1>(frame_I, event_I);
    }
    // One finger left after a gesture: gestend while a finger can be added
    // for a click, else the finger tracks.
    bool OneLeftAddClicking(TouchData& frame_I, EventPos event_I) const
    {
        return AddAFingerClicking() && CountIs<1>(frame_I, event_I);
    }
    bool OneLeftNoAddClicking(TouchData& frame_I, EventPos event_I) const
    {
        return !AddAFingerClicking() && CountIs<1>(frame_I, event_I);
    }
    static bool HasTap(const TouchData& frame_I, uint32_t fingers_I)
    {
        return frame_I.hasEvent<TouchEvents::tap>(fingers_I);
    }

    bool mTwoFingerSwipesEnabled = true; // stored, not read
    double mRotateRemainder = 0.0;       // degrees below one step, carried on
};
