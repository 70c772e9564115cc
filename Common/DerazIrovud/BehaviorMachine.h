#pragma once

#include "Common/Devices/SettingTable.h"
#include "Common/Filters/NodeValue.h"
#include "Common/Filters/SpeedCurve.h"
#include "Common/Foundation/OrvVariant.h"
#include "Common/Gestures/StateMachineImpl.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class CSettingsMap;
class CThrowData;

// What both behaviour machines share: the user's options and the timing
// values they copy from the tree, the scroll curve, the mouse buttons they
// hold, the publish events they append, and the rules that run after each
// pass over their transitions (state timers, "ArmFingerIDSwap", entry
// flags) and before it (the reset when the pen takes over).
class CBehaviorMachineImpl : public CStateMachineImpl {
public:
    // Family 1 runs event by event with its rows back to the same state
    // left open; family 2 passes over whole frames.
    enum class EFamily { eTessel = 1, eQuarrin = 2 };
    // The gest state, whose entry arms the finger-identifier swap.
    static constexpr uint64_t kGestState = 2;
    static constexpr uint64_t kThrowScrollState = 4;
    static constexpr uint64_t kAdd1State = 9;
    // The dead-man timer's id, apart from the states' own.
    static constexpr unsigned long kDeadManTimer = 1000;

    // The scroll curve's table: finger speed to output speed, both in
    // inches per second.
    static const std::vector<SDoublePoint>& ScrollCurvePoints();

    CBehaviorMachineImpl(COrvObservable* parent_I, std::string name_I, EFamily family_I);

    // The machine's saved setting: the finger-identifier swap armed.
    static std::span<const SSetting> Settings();

    // "ScrollBallisticsCurve" of a defaults file replaces the whole curve.
    void DefaultFromSettings(std::shared_ptr<CSettingsMap> map_I) override;
    // Ends a drag, a gesture and a throw it began, releases every button it
    // holds (in the frame, for the stages after it) and goes idle with no
    // timer left.
    void LetGo(TouchData& frame_IO) override;

    // ---- outputs: each appends at the end of the frame
    bool LMBDown(TouchData& frame_IO, EventPos event_I);
    bool LMBUp(TouchData& frame_IO, EventPos event_I);
    bool RMBDown(TouchData& frame_IO, EventPos event_I);
    bool RMBUp(TouchData& frame_IO, EventPos event_I);
    bool DragStarted(TouchData& frame_IO, EventPos event_I);
    bool DragEnded(TouchData& frame_IO, EventPos event_I);
    // dragEnd, then two left releases and a right one.
    bool DragEndWithBothMBUp(TouchData& frame_IO, EventPos event_I);
    bool DragEndedWithGesture(TouchData& frame_IO, EventPos event_I);
    // The addFinger's side presses the right (1) or the left (0) button.
    bool AddAFinger(TouchData& frame_IO, EventPos event_I);
    bool AddedFingerRemoved(TouchData& frame_IO, EventPos event_I);
    bool CursorMove(TouchData& frame_IO, EventPos event_I);
    bool ZoomOutput(TouchData& frame_IO, EventPos event_I);
    bool EndThrow(TouchData& frame_IO, EventPos event_I);

    // Two-finger scrolling: direction and reversal options, the curve.
    void ScrollOutput(TouchData& frame_IO, const SSpaceTime& movement_I);
    // A throw from a throwStart, unless throws are not allowed now or the
    // release gives no finite speed and duration.
    bool PublishThrow(TouchData& frame_IO, EventPos event_I);
    // The left button's down and up.
    void AppendLeftClick(TouchData& frame_IO);

    double ScrollAdjustmentFactor(const SSpaceTime& movement_I) const;
    void AdjustScrollDistance(SSpaceTime& movement_IO) const;

    // ---- getters
    bool TapToClickEnabled() const { return mTapToClickEnabled; }
    bool Tap2ToRightClickEnabled() const { return mTap2ToRightClickEnabled; }
    bool GestureScrollEnabled() const { return mGestureScrollEnabled; }
    uint32_t GestureScrollDirection() const { return mGestureScrollDirection; }
    uint32_t GestureScrollBehavior() const { return mGestureScrollBehavior; }
    bool DragEnabled() const { return mDragEnabled; }
    bool DragLockEnabled() const { return mDragLockEnabled; }
    double TapClickDelayWithDrag() const { return mTapClickDelayWithDrag; }
    double DeadManTimeout() const { return mDeadManTimeout; }
    double StickyDragReleaseTime() const { return mStickyDragReleaseTime; }
    double MaxGestureTime() const { return mMaxGestureTime; }
    double ThrowStepInterval() const { return mThrowStepInterval; }
    double DoubleClickAssistMultiplier() const { return mDoubleClickAssistMultiplier; }
    const CSpeedCurve& ScrollCurve() const { return mScrollCurve; }
    double ZoomRemainder() const { return mZoomRemainder; }
    bool ThrowAllowed() const { return mThrowAllowed; }
    bool ClickAllowed() const { return mClickAllowed; }
    // Whether the machine holds the button pressed.
    bool Holds(TouchEvents::MouseButton button_I) const;
    bool HoldsAnyButton() const;
    // What the machine began and has not ended yet.
    bool DragOpen() const { return mDragOpen; }
    bool GestureOpen() const { return mGestureOpen; }
    bool ThrowOpen() const { return mThrowOpen; }
    bool ArmFingerIDSwap() const { return mArmFingerIDSwap->GetVal(); }

    // ---- value callbacks
    // A bool or small number of the device, stored as it comes.
    template <bool CBehaviorMachineImpl::*Member>
    uint16_t BoolChanged(COrvGeneric* node_I)
    {
        if (auto value = ExpectedValue<bool>(node_I, "pNewVal")) {
            this->*Member = *value;
        }
        return 0;
    }
    template <uint32_t CBehaviorMachineImpl::*Member>
    uint16_t ByteChanged(COrvGeneric* node_I)
    {
        if (auto value = SmallNumber(node_I)) {
            this->*Member = *value;
        }
        return 0;
    }
    // A timing value; one that is not a finite positive number is ignored,
    // as packets can set these.
    template <double CBehaviorMachineImpl::*Member>
    uint16_t TimingChanged(COrvGeneric* node_I)
    {
        if (auto value = ExpectedValue<double>(node_I, "pNewVal"); value && UsableTiming(*value)) {
            this->*Member = *value;
        }
        return 0;
    }
    uint16_t ScrollingSpeedChanged(COrvGeneric* node_I);

    static bool UsableTiming(double seconds_I);

protected:
    // One timed state of a machine: entering it starts timer {this, state}.
    struct STimedState {
        uint64_t state;
        double (*length)(const CBehaviorMachineImpl&);
    };

    // The common subscriptions by key. Timing keys name values of the
    // device manager, option keys values of the touch device.
    void SubscribeTiming(const char* key_I);
    void SubscribeOption(const char* key_I);

    // Timers, the swap flag and the entry flags, comparing the state when
    // the pass began with the state it chose. Entering idle calls
    // EnteredIdle.
    void ApplyRulesAfterTransitions(TouchData& frame_IO, std::span<const STimedState> timers_I);
    virtual void EnteredIdle(TouchData&) {}

    // Releases every held button (left before right) and forgets them.
    void ClearMouseButtons(TouchData& frame_IO);
    // After a frame: notes the drags, gestures and throws the frame began
    // or ended, and arms the dead-man timer while a button is held with no
    // finger left (a finger back, or nothing held, disarms it).
    void AfterFrame(TouchData& frame_IO);
    // Before a frame: the dead-man timer that finds a button still held
    // with no finger lets go of everything, whatever the state. True when
    // it did (the frame is then sat out).
    bool LetGoOnDeadMan(TouchData& frame_IO);
    // On an arbitrationStarted event: the buttons go up, the swap flag is
    // lowered and the machine is idle. True when it happened.
    bool ResetOnArbitration(TouchData& frame_IO);
    void SetArmFingerIDSwap(bool on_I);

    void AppendButton(TouchData& frame_IO, TouchEvents::MouseButton button_I, TouchEvents::MouseAction action_I);

    // The device value that tells the device to take the pen state for
    // touch rejection from pen down; set only when it changes.
    void SetRejectionStateFromDown(bool on_I);
    void FindRejectionValue();

    EFamily mFamily;
    bool mTapToClickEnabled = false;
    bool mTap2ToRightClickEnabled = false;
    bool mAddAFingerToLeftClickEnabled = false;
    bool mAddAFingerToRightClickEnabled = false;
    bool mGestureScrollEnabled = false;
    uint32_t mGestureScrollDirection = 0; // 1: vertical scrolling only
    uint32_t mGestureScrollBehavior = 0;  // 0: reversed
    bool mGestureZoomEnabled = false;     // stored, not read
    bool mGestureRotateEnabled = false;   // stored, not read
    bool mGestureSwipeEnabled = false;
    bool mDragEnabled = false;
    bool mDragLockEnabled = false;
    double mTapClickDelayWithDrag = 0.0;  // s, until the subscriptions fill them
    double mDeadManTimeout = 0.0;         // s
    double mStickyDragReleaseTime = 0.0;  // s
    double mMaxGestureTime = 0.0;         // s
    double mThrowStepInterval = 0.0;      // s
    double mDoubleClickAssistMultiplier = 0.0;
    // By button, left and right: read on every frame.
    std::array<bool, 2> mHeldButtons{};
    uint32_t mAddedFingerSide = 0; // 1: the added finger pressed the right button
    double mZoomRemainder = 0.0;   // fraction of a zoom step carried on
    CSpeedCurve mScrollCurve;
    bool mThrowAllowed = false;
    bool mClickAllowed = true;
    bool mDragOpen = false;
    bool mGestureOpen = false;
    bool mThrowOpen = false;
    bool mDeadManArmed = false;

private:
    static std::optional<uint32_t> SmallNumber(COrvGeneric* node_I);

    COrvVariant<bool, ThreadPolicyUnsafeAccess>* mArmFingerIDSwap = nullptr;
    COrvVariant<bool, ThreadPolicyUnsafeAccess>* mRejectionFromDown = nullptr;
    // The record the last throw went out in, filled again for the next one
    // once nothing else holds it.
    std::shared_ptr<CThrowData> mThrowRecord;
};
