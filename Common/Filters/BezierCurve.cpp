/*
 * Builds a lookup table by sampling one of three Bezier curve forms and converts the curve to and
 * from a settings map. FromSettings reads the type, the sample count and the four points, each
 * falling back to the current value, then calls MakeTable; the other setters leave the table for
 * the caller to rebuild. MakeTable caps the sample count it uses but leaves the stored count as it
 * is, so ToSettings writes back what was read.
 */
#include "Common/Filters/BezierCurve.h"

#include "Common/Foundation/MathUtilities.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvVariant.h"
#include "Common/Settings/SettingsMap.h"

#include <string>
#include <vector>

namespace {

// Point text; the current point when the entry is missing or no text.
SDoublePoint ReadPoint(const CSettingsMap& map_I, const std::string& key_I, const SDoublePoint& current_I)
{
    // The current point is turned into text as the default, so a missing entry parses back to it,
    // and unparsable text also falls back to current_I.
    const std::string text =
        map_I.StringForKeyWithDefault(key_I, MathUtilities::StringFromDoublePoint(current_I));
    return MathUtilities::DoublePointFromString(text, current_I);
}

} // namespace

CBezierCurve::CBezierCurve(EBezierCurveType curveType_I, int curveSamples_I)
    : mCurveType(curveType_I), mNumberOfCurveSamples(curveSamples_I)
{
}

CBezierCurve::~CBezierCurve() = default;

void CBezierCurve::SetNumberOfCurveSamples(int curveSamples_I)
{
    ORV_ASSERT(curveSamples_I > 0);
    mNumberOfCurveSamples = curveSamples_I;
}

void CBezierCurve::MakeTable()
{
    // The count may be a settings file's: none gives the identity table,
    // and more than the limit must not exhaust memory.
    if (mNumberOfCurveSamples <= 0) {
        SetPointTable({SDoublePoint(0.0, 0.0), SDoublePoint(1.0, 1.0)});
        return;
    }
    // Example: 4 samples give t = 0, 0.25, 0.5, 0.75, 1 and five points; 20000 is built as 10000,
    // giving 10001 points.
    const int samples = mNumberOfCurveSamples <= kMaxCurveSamples ? mNumberOfCurveSamples : kMaxCurveSamples;
    std::vector<SDoublePoint> table;
    table.reserve(static_cast<size_t>(samples) + 1);
    for (int i = 0; i <= samples; ++i) {
        table.push_back(BezierCurvePointAtParameter(static_cast<double>(i) / samples));
    }
    SetPointTable(table);
}

SDoublePoint CBezierCurve::BezierCurvePointAtParameter(double t_I) const
{
    const double t = t_I;
    const double u = 1.0 - t;
    switch (mCurveType) {
    case eBezierCurveQuadratic:
        // Bernstein weights over t and u = 1 - t; with the default points, t = 0.5 gives (0.25,
        // 0.25) here and (0.5, 0.5) for the cubic.
        return mStartPoint * (u * u) + mStartControlPoint * (2.0 * t * u) + mEndPoint * (t * t);
    case eBezierCurveCubic:
        return mStartPoint * (u * u * u) + mStartControlPoint * (3.0 * t * u * u) +
               mEndControlPoint * (3.0 * t * t * u) + mEndPoint * (t * t * t);
    case eBezierCurveCubicOneControl:
        return mStartPoint * (u * u * u) + mStartControlPoint * (3.0 * t * u * u) +
               mStartControlPoint * (3.0 * t * t * u) + mEndPoint * (t * t * t);
    }
    // Reached only for a value outside the three enumerators, which FromSettings filters out.
    ORV_ASSERT_MSG("Unsupported Bezier curve type.");
    return SDoublePoint(0.0, 0.0);
}

std::shared_ptr<CSettingsMap> CBezierCurve::ToSettings() const
{
    auto map = CSettingsMap::New();
    map->SetKeyAndInteger("curveType", static_cast<int64_t>(mCurveType));
    map->SetKeyAndString("startPoint", MathUtilities::StringFromDoublePoint(mStartPoint));
    map->SetKeyAndString("startControlPoint", MathUtilities::StringFromDoublePoint(mStartControlPoint));
    map->SetKeyAndString("endPoint", MathUtilities::StringFromDoublePoint(mEndPoint));
    map->SetKeyAndString("endControlPoint", MathUtilities::StringFromDoublePoint(mEndControlPoint));
    map->SetKeyAndInteger("numberSamples", static_cast<int64_t>(mNumberOfCurveSamples));
    return map;
}

std::shared_ptr<CSettingsObject> CBezierCurve::SettingsForm() const
{
    return ToSettings();
}

void CBezierCurve::FromSettings(std::shared_ptr<CSettingsObject> settings_I)
{
    const CSettingsMapPtr map = CSettingsMap::CastToMap(settings_I);
    if (!map) {
        return;
    }
    // The file's numbers: a curve type this curve does not know keeps the
    // current one; a sample count is taken as it is (MakeTable copes).
    const EBezierCurveType type = OrvVariantTraits<EBezierCurveType>::ReadEntry(*map, "curveType", mCurveType);
    // An unknown number, such as 3, keeps the current type.
    if (type == eBezierCurveQuadratic || type == eBezierCurveCubic || type == eBezierCurveCubicOneControl) {
        mCurveType = type;
    }
    mNumberOfCurveSamples = OrvVariantTraits<int32_t>::ReadEntry(*map, "numberSamples", mNumberOfCurveSamples);
    SetStartPoint(ReadPoint(*map, "startPoint", mStartPoint));
    SetStartControlPoint(ReadPoint(*map, "startControlPoint", mStartControlPoint));
    SetEndPoint(ReadPoint(*map, "endPoint", mEndPoint));
    SetEndControlPoint(ReadPoint(*map, "endControlPoint", mEndControlPoint));
    // All points are set first, so the table is rebuilt once.
    MakeTable();
}
