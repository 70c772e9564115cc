#pragma once

#include "Common/Gestures/StateMachineImpl.h"

#include <memory>

// Two fingers moving relative to each other: accumulate a per-frame change
// while exactly two are down, take the coordinator once it passes the
// hysteresis, then report each frame's change.
class CTwoFingerMotionSM : public CStateMachineImpl {
public:
    // The table, rows in the order they are tried.
    using Row = STransition<CTwoFingerMotionSM>;
    static std::span<const Row> Rows();

    enum EState : uint64_t { kIdle = 0, kActive = 1, kShutOut = 2 };

    bool PreProcessData(TouchData& frame_IO) override;
    void StateMachine(TouchData& frame_IO, EventPos& event_IO) override;
    void PostProcessData(TouchData& frame_IO) override;
    const char* StateName(uint64_t state_I) const override;
    // Any event, the finger count alone: a quiet turn makes a quiet frame.
    ETurns TurnsIn(uint64_t) const override { return ETurns::eFrameRowsOnly; }

    uint16_t HandleMaxAngleChanged(COrvGeneric* node_I);
    uint16_t HandleMinGestureDataPointsChanged(COrvGeneric* node_I);

protected:
    CTwoFingerMotionSM(COrvObservable* parent_I, std::string name_I,
                       std::shared_ptr<CGestureCoordinator> coordinator_I);

    // Stores the starting measure.
    virtual void Begin(TouchData& frame_I) = 0;
    // This frame's change into delta_O; false measures nothing.
    virtual bool Measure(TouchData& frame_I, double& delta_O) = 0;
    virtual void Report(TouchData& frame_IO) = 0;
    virtual void End(TouchData&) {}

    double mHysteresis = 2.0;
    double mMaxAngleChange = 0.0;
    uint32_t mMinGestureDataPoints = 1;
    uint32_t mMoveCount = 0;
    double mLastAngle = 0.0;
    double mAmount = 0.0;

private:
    static const Row kRows[];
};

// Appends zoom (13): minus the change of the finger distance in mm.
class ZoomRecognizerSM : public CTwoFingerMotionSM {
public:
    ZoomRecognizerSM(COrvObservable* parent_I, std::shared_ptr<CGestureCoordinator> coordinator_I);

    void InnerInit() override;
    uint16_t HandleZoomHysteresisChanged(COrvGeneric* node_I);
    void DistanceAndAngle(TouchData& frame_I, double& distance_O, double& angle_O) const;
    void PostZoom(TouchData& frame_IO);

private:
    void Begin(TouchData& frame_I) override;
    bool Measure(TouchData& frame_I, double& delta_O) override;
    void Report(TouchData& frame_IO) override { PostZoom(frame_IO); }
    // A remainder is reported when the gesture ends.
    void End(TouchData& frame_IO) override { PostZoom(frame_IO); }

    double mLastDistance = 0.0;
};

// Appends rotate (14): the turn of the finger line in degrees, y up.
class RotateRecognizerSM : public CTwoFingerMotionSM {
public:
    RotateRecognizerSM(COrvObservable* parent_I, std::shared_ptr<CGestureCoordinator> coordinator_I);

    void InnerInit() override;
    uint16_t HandleMinFingerDistanceForRotationChanged(COrvGeneric* node_I);
    uint16_t HandleRotateHysteresisChanged(COrvGeneric* node_I);

private:
    void Begin(TouchData& frame_I) override;
    bool Measure(TouchData& frame_I, double& delta_O) override;
    void Report(TouchData& frame_IO) override;
    double FlippedAngle(TouchData& frame_I) const;

    double mMinFingerDistance = 30.0;
};
