/*
 * Evaluates a piecewise-linear curve held as a point table. Inside the table it interpolates;
 * outside it extends the end segments. The table is read and written as an array of point texts,
 * and tables of fewer than two points are replaced by the identity.
 */
#include "Common/Filters/LookupTableCurve.h"

#include "Common/Foundation/MathUtilities.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Settings/SettingsArray.h"

namespace {

const std::vector<SDoublePoint> kIdentityTable = {SDoublePoint(0.0, 0.0), SDoublePoint(1.0, 1.0)};

// The line through a and b at x. A vertical segment has no slope: the
// table's end point that the line leaves from stands for it.
double LineThrough(const SDoublePoint& a, const SDoublePoint& b, double x, const SDoublePoint& end)
{
    // Equal x values would divide by zero, so the end point's y is returned instead.
    if (b.x == a.x) {
        return end.y;
    }
    const double slope = (b.y - a.y) / (b.x - a.x);
    // Slope-intercept form, with the intercept taken through b.
    return x * slope + (b.y - b.x * slope);
}

} // namespace

CLookupTableCurve::CLookupTableCurve() : mCurveTable(kIdentityTable) {}

CLookupTableCurve::~CLookupTableCurve() = default;

void CLookupTableCurve::SetPointTable(const std::vector<SDoublePoint>& table_I)
{
    ORV_ASSERT(table_I.size() >= 2);
    // Where the assertion does not stop execution, a short table still falls back to the identity.
    mCurveTable = table_I.size() >= 2 ? table_I : kIdentityTable;
}

double CLookupTableCurve::EvaluateAtValue(double value_I) const
{
    const size_t count = mCurveTable.size();
    ORV_ASSERT(mCurveTable.size() >= 2);
    // Subclasses can write mCurveTable directly, so short tables are handled here too.
    if (count == 0) {
        return value_I;
    }
    if (count == 1) {
        return mCurveTable.front().y;
    }

    const SDoublePoint& first = mCurveTable[0];
    // Example with (0, 0), (1, 2): a value of -1 follows the first segment's slope of 2 down to
    // -2.
    if (value_I <= first.x) {
        return LineThrough(first, mCurveTable[1], value_I, first);
    }
    for (size_t i = 1; i < count; ++i) {
        const SDoublePoint& right = mCurveTable[i];
        // The first point at or right of the value closes the segment. Example with (0, 0), (2, 4)
        // and value 1: 0 + 1/2 · 4 = 2.
        if (right.x >= value_I) {
            // The point before lies left of value_I, so the segment has width.
            const SDoublePoint& left = mCurveTable[i - 1];
            return left.y + (value_I - left.x) / (right.x - left.x) * (right.y - left.y);
        }
    }
    // Past the last x, the last segment is extended.
    const SDoublePoint& last = mCurveTable[count - 1];
    return LineThrough(mCurveTable[count - 2], last, value_I, last);
}

std::shared_ptr<CSettingsObject> CLookupTableCurve::SettingsForm() const
{
    auto array = CSettingsArray::New();
    for (const SDoublePoint& point : mCurveTable) {
        array->AddString(MathUtilities::StringFromDoublePoint(point));
    }
    return array;
}

void CLookupTableCurve::FromSettings(std::shared_ptr<CSettingsObject> settings_I)
{
    const CSettingsArrayPtr array = CSettingsArray::CastToArray(settings_I);
    // A non-array object leaves the table unchanged.
    if (!array) {
        return;
    }
    std::vector<SDoublePoint> table;
    table.reserve(array->ObjectCount());
    for (size_t i = 0; i < array->ObjectCount(); ++i) {
        // Text that is no point reads as (0, 0).
        const std::string text = array->StringForIndexWithDefault(i, std::string());
        table.push_back(MathUtilities::DoublePointFromString(text, SDoublePoint()));
    }
    // Fewer than two texts give the identity here.
    SetPointTable(table);
}
