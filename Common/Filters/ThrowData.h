#pragma once

#include "Common/Foundation/Geometry.h"

#include <memory>

class CBezierCurve;

// One inertial scroll: a speed profile over normalised time, stepped by the
// publisher on a timer. It is carried by exactly one throw_publish event and
// never copied.
class CThrowData {
public:
    CThrowData();
    virtual ~CThrowData();
    CThrowData(const CThrowData&) = delete;
    CThrowData& operator=(const CThrowData&) = delete;

    // Once, after construction: the standard duration and speed profile.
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

    // Owned; a shared pointer only so that this header need not see the
    // curve's definition. Nothing else holds it.
    std::shared_ptr<CBezierCurve> mCurve;
    SDoublePoint mInitialSpeed;
    double mDuration = 0.0;
    double mElapsed = 0.0;
    double mStepInterval = 0.0;
    SDoublePoint mCurrentSpeed;
    SPoint mScrollDirection;
    SDoublePoint mOriginalSpeed;
};
