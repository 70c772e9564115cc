#pragma once

#include "Common/Foundation/Geometry.h"

#include <memory>

class CBezierCurve;

// One inertial scroll: a speed profile over normalised time, stepped by the
// publisher on a timer. A throw_publish event carries it; the publisher
// steps a copy of its own, so the sender may fill the same record again for
// the next throw. Copies share the (constant) speed profile.
class CThrowData {
public:
    CThrowData();
    virtual ~CThrowData();
    CThrowData(const CThrowData&) = default;
    CThrowData& operator=(const CThrowData&) = default;

    // After construction, or to fill the record again: the standard
    // duration and speed profile.
    virtual void Init();

    void Reset();
    // Reset, and step at this interval from now on.
    void Ready(double stepInterval);

    void SetInitialSpeed(const SDoublePoint& speed);
    void SetDuration(double seconds) { mDuration = seconds; }
    void SetScrollDirection(const SPoint& direction) { mScrollDirection = direction; }
    void SetStepTimeInterval(double seconds) { mStepInterval = seconds; }

    const SDoublePoint& GetCurrentSpeed() const { return mCurrentSpeed; }
    const SDoublePoint& GetInitialSpeed() const { return mInitialSpeed; }
    const SDoublePoint& GetOriginalSpeed() const { return mOriginalSpeed; }
    const SPoint& GetScrollDirection() const { return mScrollDirection; }
    double GetStepTimeInterval() const { return mStepInterval; }
    double GetDuration() const { return mDuration; }
    double GetElapsed() const { return mElapsed; }
    bool HasCurve() const { return mCurve != nullptr; }

    // Advances one step; false once the throw is over (speed then zero).
    bool NextStep();
    // Signed movement of the current step.
    SDoublePoint StepAmount() const;
    static double CalcStepAmount(double speed, double interval) { return speed * interval; }

private:
    // Fraction of the initial speed at normalised time t; 0 without a curve.
    double SpeedFraction(double t) const;

    // The standard profile, made once and shared by every throw: it depends
    // on constants only.
    std::shared_ptr<const CBezierCurve> mCurve;
    SDoublePoint mInitialSpeed;
    double mDuration = 0.0;
    double mElapsed = 0.0;
    double mStepInterval = 0.0;
    SDoublePoint mCurrentSpeed;
    SPoint mScrollDirection;
    SDoublePoint mOriginalSpeed;
};
