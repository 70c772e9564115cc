#include "Common/Foundation/Geometry.h"

#include "Common/Foundation/MathUtilities.h"
#include "Common/Foundation/OrvAssert.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <type_traits>

namespace {

constexpr int kTolerance = 16;

bool AlmostEqual(double a, double b)
{
    return MathUtilities::DoublesAlmostEqual(a, b, kTolerance);
}

bool AlmostZero(double x)
{
    return MathUtilities::DoubleAlmostZero(x, kTolerance);
}

// Union of two rectangles of either kind; the left-hand edge value stays.
template <typename Rect>
void Unite(Rect& r, const Rect& other)
{
    const auto l = std::min(r.Left(), other.Left());
    const auto t = std::min(r.Top(), other.Top());
    const auto right = std::max(r.Right(), other.Right());
    const auto bottom = std::max(r.Bottom(), other.Bottom());
    r.origin = decltype(r.origin)(l, t);
    if constexpr (std::is_same_v<Rect, SRect>) {
        // Far-apart rectangles from files or packets wrap, never overflow.
        r.width = SRect::Wrap(int64_t{right} - l + r.edge);
        r.height = SRect::Wrap(int64_t{bottom} - t + r.edge);
    } else {
        r.width = right - l + r.edge;
        r.height = bottom - t + r.edge;
    }
}

} // namespace

SPoint SPoint::operator/(int divisor) const
{
    ORV_ASSERT(divisor != 0);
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

bool SDoublePoint::IsZero() const
{
    return AlmostZero(x) && AlmostZero(y);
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

SRect& SRect::operator+=(const SRect& other)
{
    Unite(*this, other);
    return *this;
}

namespace {

// Extents of double edges saturate at the int range.
int TruncToInt(double value)
{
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
    return SRect(SPoint(left, top), SRect::Wrap(int64_t{right} - left + edge),
                 SRect::Wrap(int64_t{bottom} - top + edge), edge);
}

SRect SRect::FromEdges(double left, double top, double right, double bottom, int edge)
{
    return SRect(SPoint(TruncToInt(left), TruncToInt(top)), TruncToInt(right - left + edge),
                 TruncToInt(bottom - top + edge), edge);
}

SRect SRect::FromCorners(const SPoint& a, const SPoint& b, int edge)
{
    const int minX = std::min(a.x, b.x);
    const int minY = std::min(a.y, b.y);
    return SRect(SPoint(minX, minY), SRect::Wrap(int64_t{std::max(a.x, b.x)} + edge - minX),
                 SRect::Wrap(int64_t{std::max(a.y, b.y)} + edge - minY), edge);
}

SDoubleRect& SDoubleRect::operator+=(const SDoubleRect& other)
{
    Unite(*this, other);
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
    return SRect(origin.AsPoint(), MathUtilities::Round(width), MathUtilities::Round(height), rectEdge);
}

SDoubleRect SDoubleRect::FromCenterSize(const SDoublePoint& center, const SDoublePoint& size, double edge)
{
    return SDoubleRect(center - size * 0.5, size.x, size.y, edge);
}
