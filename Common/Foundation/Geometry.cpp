/*
 * Out-of-line members of the point and rectangle records. Double-valued records compare through
 * MathUtilities with a tolerance of kToleranceUlps. Double records convert to integer ones by
 * rounding or truncation. Rectangle builders turn edges or corners into origin plus size, adding
 * the edge value back. SRect sizes are computed in 64 bits and wrapped to 32.
 */
#include "Common/Foundation/Geometry.h"

#include "Common/Foundation/MathUtilities.h"
#include "Common/Foundation/OrvAssert.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The same tolerance that SDoublePoint's inline IsZero uses, so == and IsZero agree on what "near"
// means.
constexpr int kTolerance = SDoublePoint::kToleranceUlps;

bool AlmostEqual(double a, double b)
{
    return MathUtilities::DoublesAlmostEqual(a, b, kTolerance);
}

bool AlmostZero(double x)
{
    return MathUtilities::DoubleAlmostZero(x, kTolerance);
}

} // namespace

SPoint SPoint::operator/(int divisor) const
{
    ORV_ASSERT(divisor != 0);
    // If the assert returns, the point comes back unchanged rather than dividing by zero.
    if (divisor == 0) {
        return *this;
    }
    if (divisor == -1) {
        // Negate in unsigned arithmetic so that INT32_MIN does not trap.
        return SPoint(static_cast<int32_t>(0u - static_cast<uint32_t>(x)),
                      static_cast<int32_t>(0u - static_cast<uint32_t>(y)));
    }
    return SPoint(x / divisor, y / divisor);
}

bool SDoublePoint::operator==(const SDoublePoint& o) const
{
    return AlmostEqual(x, o.x) && AlmostEqual(y, o.y);
}

SPoint SDoublePoint::AsPoint() const
{
    return SPoint(MathUtilities::Round(x), MathUtilities::Round(y));
}

double SDoublePoint::AngleDegrees() const
{
    return MathUtilities::ArcTangent(x, y);
}

double SDoublePoint::Q1AngleDegrees() const
{
    return MathUtilities::ArcTangent(std::fabs(x), std::fabs(y));
}

double SDoublePoint::CenterToCenterDistance(const SDoublePoint& other) const
{
    return MathUtilities::DistanceBetweenPoints(*this, other);
}

namespace {

// Extents of double edges saturate at the int range.
int TruncToInt(double value)
{
    // Negated comparisons send NaN here as well: NaN yields 0, anything at or below INT32_MIN - 1
    // saturates to INT32_MIN.
    if (!(value > static_cast<double>(INT32_MIN) - 1.0)) {
        return value != value ? 0 : INT32_MIN;
    }
    if (!(value < static_cast<double>(INT32_MAX) + 1.0)) {
        return INT32_MAX;
    }
    return static_cast<int>(std::trunc(value));
}

} // namespace

SRect SRect::FromEdges(int left, int top, int right, int bottom, int edge)
{
    // Adding the edge back lets Right() recover the given edge: left 10, right 19, edge 1 gives
    // width 10, and Right() = 10 + 10 - 1 = 19.
    return SRect(SPoint(left, top), SRect::Wrap(int64_t{right} - left + edge),
                 SRect::Wrap(int64_t{bottom} - top + edge), edge);
}

SRect SRect::FromEdges(double left, double top, double right, double bottom, int edge)
{
    // The difference is taken before truncating: left 0.5, right 2.9, edge 0 gives origin 0 and
    // width trunc(2.4) = 2.
    return SRect(SPoint(TruncToInt(left), TruncToInt(top)), TruncToInt(right - left + edge),
                 TruncToInt(bottom - top + edge), edge);
}

SRect SRect::FromCorners(const SPoint& a, const SPoint& b, int edge)
{
    // Corners may come in any order: (5, 1) and (2, 4) with edge 0 give origin (2, 1), width 3,
    // height 3.
    const int minX = std::min(a.x, b.x);
    const int minY = std::min(a.y, b.y);
    return SRect(SPoint(minX, minY), SRect::Wrap(int64_t{std::max(a.x, b.x)} + edge - minX),
                 SRect::Wrap(int64_t{std::max(a.y, b.y)} + edge - minY), edge);
}

// The left-hand edge value stays.
SDoubleRect& SDoubleRect::operator+=(const SDoubleRect& other)
{
    const double l = std::min(Left(), other.Left());
    const double t = std::min(Top(), other.Top());
    const double right = std::max(Right(), other.Right());
    const double bottom = std::max(Bottom(), other.Bottom());
    origin = SDoublePoint(l, t);
    width = right - l + edge;
    height = bottom - t + edge;
    return *this;
}

bool SDoubleRect::IsZero() const
{
    return origin.IsZero() && AlmostZero(width) && AlmostZero(height);
}

bool SDoubleRect::operator==(const SDoubleRect& o) const
{
    return origin == o.origin && AlmostEqual(width, o.width) && AlmostEqual(height, o.height) &&
           AlmostEqual(edge, o.edge);
}

SRect SDoubleRect::AsRect(int rectEdge) const
{
    // Origin and sizes round separately and the double edge is replaced by rectEdge. Origin 0.5
    // with width 0.5 becomes origin 1, width 1.
    return SRect(origin.AsPoint(), MathUtilities::Round(width), MathUtilities::Round(height), rectEdge);
}

SDoubleRect SDoubleRect::FromCenterSize(const SDoublePoint& center, const SDoublePoint& size, double edge)
{
    // Center (10, 10) with size (4, 6) gives origin (8, 7).
    return SDoubleRect(center - size * 0.5, size.x, size.y, edge);
}
