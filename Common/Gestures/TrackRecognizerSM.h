#pragma once

#include "Common/Gestures/StateMachineImpl.h"

// Finger movement as track (11) events: one finger's own movement, or the
// centre of gravity's with several fingers down. Starts after 1 mm of
// movement or a 1 s rest.
class TrackRecognizerSM : public CStateMachineImpl {
public:
    // The table, rows in the order they are tried.
    using Row = STransition<TrackRecognizerSM>;
    static std::span<const Row> Rows();

    enum EState : uint64_t { kIdle = 0, kOneWaiting = 1, kManyWaiting = 2, kTrackOne = 3, kTrackCog = 4 };

    explicit TrackRecognizerSM(COrvObservable* parent_I);

    void StateMachine(TouchData& frame_IO, EventPos& event_IO) override;
    const char* StateName(uint64_t state_I) const override;
    ETurns TurnsIn(uint64_t) const override { return ETurns::eRowsOnly; }

private:
    static const Row kRows[];
    bool IsOneTimer(TouchData&, EventPos event_I) const { return IsOwnTimer(event_I, kOneWaiting); }
    bool IsManyTimer(TouchData&, EventPos event_I) const { return IsOwnTimer(event_I, kManyWaiting); }
    bool IsTrackedFinger(TouchData& frame_I, EventPos event_I) const;
    // Accumulate; true (and a track event) once the start distance is crossed.
    bool StartOne(TouchData& frame_IO, EventPos event_I);
    bool StartCog(TouchData& frame_IO, EventPos event_I);
    bool TrackOne(TouchData& frame_IO, EventPos event_I);
    bool TrackCog(TouchData& frame_IO, EventPos event_I);
    void AddTrack(TouchData& frame_IO, EventPos event_I);
    void AddCogTrack(TouchData& frame_IO, EventPos event_I);

    double mTrackStartDistance = 1.0; // mm
};
