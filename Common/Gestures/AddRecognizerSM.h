#pragma once

#include "Common/Gestures/StateMachineImpl.h"

#include <array>

// The add-a-finger click: one finger rests, a second lands beside it;
// appends addFinger (9) with the side it landed on and addFingerGone (10)
// when it lifts.
class AddRecognizerSM : public CStateMachineImpl {
public:
    // The table, rows in the order they are tried.
    using Row = STransition<AddRecognizerSM>;
    static std::span<const Row> Rows();

    enum EState : uint64_t { kIdle = 0, kResting = 1, kNotAnAdd = 2, kRested = 3, kAdded = 4 };
    enum Feature : int32_t { eLeftClick = TouchEvents::eAddedFingerLeftClick, eRightClick = TouchEvents::eAddedFingerRightClick };

    explicit AddRecognizerSM(COrvObservable* parent_I);

    void EnableFeature(Feature feature_I, bool enable_I);
    bool PreProcessData(TouchData& frame_IO) override;
    void InnerInit() override;
    void StateMachine(TouchData& frame_IO, EventPos& event_IO) override;
    const char* StateName(uint64_t state_I) const override;
    ETurns TurnsIn(uint64_t) const override { return ETurns::eRowsOnly; }

    uint16_t HandleMaxGestureTimeChanged(COrvGeneric* node_I);
    uint16_t AddAFingerToRightClickEnabledChanged(COrvGeneric* node_I);

    TouchEvents::AddedFingerPosition AddedSide() const { return mAddedFingerPosition; }

private:
    static const Row kRows[];
    bool IsRestTimer(TouchData&, EventPos event_I) const;
    // The added finger lands beside the resting one. One that lands as the
    // resting finger lifts, in the same report, only takes its place.
    bool AddedBesideTheRest(TouchData& frame_I, EventPos event_I) const
    {
        return MaskIs<0b10>(frame_I, event_I) && frame_I.ConfidentAdjustedFingerCount() >= 2;
    }
    bool AddFinger(TouchData& frame_IO, EventPos);
    bool RemoveFinger(TouchData& frame_IO, EventPos);
    void CheckForRightOrLeftClick(TouchData& frame_IO);
    bool FeatureOn(int32_t feature_I) const;
    void AppendAddFinger(TouchData& frame_IO, TouchEvents::AddedFingerPosition side_I);
    void OweRelease(bool owed_I);

    double mMaxGestureTime = 0.1; // s
    TouchEvents::AddedFingerPosition mAddedFingerPosition = TouchEvents::eAddedFingerLeftClick;
    bool mRightClickEnabled = false;
    // By feature; read on every frame.
    std::array<bool, 2> mFeatureEnables{true, true};
    // An addFinger went out for the finger now down: its addFingerGone is
    // owed, whatever the switches say by the time it lifts.
    bool mGoneOwed = false;
};
