/*
 * Rescales each published cursor move with one speed curve. The filter starts with DefaultCurve,
 * may take another curve from the settings defaults or from SetSpeedCurve, and reads it in
 * ProcessData. ProcessData rewrites every cursormove_publish event in place through
 * ApplyBallisticsToSpaceTime and always passes the frame on.
 */
#include "Common/Filters/CursorBallisticsFilter.h"

#include "Common/Filters/OrvVariantCurveTypes.h"

#include <cmath>

CCursorBallisticsFilter::CCursorBallisticsFilter(COrvObservable* parent_I)
    : CDataFilter(parent_I, Stages::kCursorBallistics), mSpeedCurve(DefaultCurve())
{
}

CCursorBallisticsFilter::~CCursorBallisticsFilter() = default;

CSpeedCurve CCursorBallisticsFilter::DefaultCurve()
{
    CSpeedCurve curve;
    curve.SetStartPoint(SDoublePoint(0.0, 0.0));
    curve.SetStartControlPoint(SDoublePoint(16.5, 4.0));
    curve.SetEndControlPoint(SDoublePoint(6.0, 133.0));
    curve.SetEndPoint(SDoublePoint(40.0, 150.0));
    curve.SetNumberOfCurveSamples(12);
    curve.SetSpeedThrottle(0.0);
    curve.SetSpeedFactorMax(1.75);
    curve.SetSpeedFactorMin(0.25);
    curve.MakeTable();
    return curve;
}

void CCursorBallisticsFilter::DefaultFromSettings(std::shared_ptr<CSettingsMap> map_I)
{
    CDataFilter::DefaultFromSettings(map_I);
    // The base defaults are applied even without a map; with none, the curve stays as it is.
    if (!map_I) {
        return;
    }
    // The variant is seeded with the current curve under the settings name and parameter
    // identifier, and its value is copied back after it has read the map.
    COrvVariant<CSpeedCurve, ThreadPolicySemaphore> curve(mSpeedCurve, nullptr, "CursorBallisticsCurve",
                                                          EParameterIDCursorBallisticsCurve);
    curve.DefaultFromSettings(map_I);
    mSpeedCurve = curve.GetVal();
}

SSpaceTime CCursorBallisticsFilter::ApplyBallisticsToSpaceTime(const SSpaceTime& move_I) const
{
    const SDoublePoint& m = move_I.movement;
    if ((m.x == 0.0 && m.y == 0.0) || move_I.duration == 0.0) {
        return move_I;
    }
    // Worked example: a move of (3, 4) mm is 5 mm, about 0.197 in; over 0.1 s that is 1.97 in/s.
    // If the curve gives 3.94 in/s, the scale is 3.94 × 0.1 / 0.197 = 2, and the move becomes (6,
    // 8) mm.
    const double inches = std::hypot(m.x, m.y) / kMillimetresPerInch;
    const double fingerSpeed = inches / move_I.duration;
    const double pointerSpeed = mSpeedCurve.EvaluateAtValue(fingerSpeed);
    const double scale = pointerSpeed * move_I.duration / inches;
    // A NaN or infinite curve value leaves the move unscaled, so no non-finite movement reaches
    // later stages.
    if (!std::isfinite(scale)) {
        return move_I;
    }
    return SSpaceTime(m.x * scale, m.y * scale, move_I.duration);
}

bool CCursorBallisticsFilter::ProcessData(TouchData& frame_IO)
{
    for (TouchData::EventPos pos : frame_IO.eventsOfType(TouchEvents::cursormove_publish)) {
        SSpaceTime& move = TouchData::Extract<TouchEvents::cursormove_publish>(pos);
        move = ApplyBallisticsToSpaceTime(move);
    }
    return true;
}
