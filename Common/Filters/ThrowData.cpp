/*
 * Steps one inertial scroll. Each axis keeps the size of its release speed and, separately, its
 * sign, and every step scales those sizes by a shared easing curve read at elapsed time divided by
 * duration. Init sets the standard duration and curve. Ready resets the throw and sets the step
 * interval. After that, NextStep advances until it returns false, and StepAmount gives the signed
 * movement of each step.
 */
#include "Common/Filters/ThrowData.h"

#include "Common/Filters/BezierCurve.h"

#include <cmath>

namespace {

constexpr double kThrowDuration = 1.35; // seconds
constexpr int kThrowCurveSamples = 12;

int AxisSign(double v)
{
    if (v > 0.0) {
        return 1;
    }
    if (v < 0.0) {
        return -1;
    }
    return 0;
}

// Full speed at the release, easing out to a stop at the end.
std::shared_ptr<const CBezierCurve> MakeThrowCurve()
{
    auto curve = std::make_shared<CBezierCurve>(eBezierCurveCubic, kThrowCurveSamples);
    curve->SetStartPoint(SDoublePoint(0.0, 1.0));
    curve->SetStartControlPoint(SDoublePoint(0.29, 0.18));
    curve->SetEndControlPoint(SDoublePoint(0.45, 0.0));
    curve->SetEndPoint(SDoublePoint(1.0, 0.0));
    curve->MakeTable();
    return curve;
}

} // namespace

CThrowData::CThrowData() = default;

CThrowData::~CThrowData() = default;

void CThrowData::Init()
{
    // Built on the first Init and then shared by every record.
    static const std::shared_ptr<const CBezierCurve> standard = MakeThrowCurve();
    mDuration = kThrowDuration;
    mCurve = standard;
    Reset();
}

void CThrowData::Reset()
{
    mElapsed = 0.0;
    SetInitialSpeed(SDoublePoint(0.0, 0.0));
    mScrollDirection = SPoint(0, 0);
}

void CThrowData::Ready(double stepInterval)
{
    Reset();
    mStepInterval = stepInterval;
}

void CThrowData::SetInitialSpeed(const SDoublePoint& speed)
{
    mInitialSpeed = SDoublePoint(std::fabs(speed.x), std::fabs(speed.y));
    mOriginalSpeed = speed;
    // A speed of (-300, 0) gives size (300, 0) and direction (-1, 0); an axis at zero gets
    // direction 0 and never moves.
    mScrollDirection = SPoint(AxisSign(speed.x), AxisSign(speed.y));
    mCurrentSpeed = mInitialSpeed;
}

double CThrowData::SpeedFraction(double t) const
{
    if (mCurve) {
        return mCurve->EvaluateAtValue(t);
    }
    return 0.0;
}

bool CThrowData::NextStep()
{
    mElapsed += mStepInterval;
    // With no duration or no interval, or once the curve has fallen to 0, the speed drops to zero
    // and the throw ends.
    if (mDuration > 0.0 && mStepInterval > 0.0) {
        const double f = SpeedFraction(mElapsed / mDuration);
        if (f > 0.0 && (mInitialSpeed.x > 0.0 || mInitialSpeed.y > 0.0)) {
            mCurrentSpeed = mInitialSpeed * f;
            return true;
        }
    }
    mCurrentSpeed = SDoublePoint(0.0, 0.0);
    return false;
}

SDoublePoint CThrowData::StepAmount() const
{
    // For example, speed 300 over an interval of 0.016 moves 4.8 in the axis's direction.
    return SDoublePoint(CalcStepAmount(mCurrentSpeed.x, mStepInterval) * mScrollDirection.x,
                        CalcStepAmount(mCurrentSpeed.y, mStepInterval) * mScrollDirection.y);
}
