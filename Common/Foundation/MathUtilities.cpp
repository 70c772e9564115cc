/*
 * Numeric helpers with no shared state except one lazily made C locale. Almost-equality maps each
 * float or double onto an integer line that orders like the value and measures the distance in
 * representable steps; the double range scalers use that test, with a tolerance of 16 steps, to
 * choose their special cases. The Clip... and ...AndClip families compose ClipToRange and
 * ScaleToNewRange in opposite orders, and the text conversions trim C white space and parse
 * through CNumericLocale, so the process locale never changes how numbers read.
 */
#include "Common/Foundation/MathUtilities.h"

#include "Common/Foundation/OrvAssert.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale>
#include <locale.h>
#include <numbers>
#include <sstream>

namespace MathUtilities {

locale_t CNumericLocale()
{
    // Made once and kept for the life of the process.
    static const locale_t sLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return sLocale;
}

namespace {

// Tolerance, in representable steps, for the length tests of the double-source ScaleToNewRange
// overloads.
constexpr int kDoubleTolerance = 16;

bool IsCSpace(char c)
{
    // The six characters isspace accepts in the C locale, fixed here rather than read from any
    // locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string TrimCSpace(const std::string& text)
{
    size_t first = 0;
    size_t last = text.size();
    while (first < last && IsCSpace(text[first])) {
        ++first;
    }
    while (last > first && IsCSpace(text[last - 1])) {
        --last;
    }
    // Text of only white space leaves "", which the parsers then reject as having no number.
    return text.substr(first, last - first);
}

// Bits of a double as an integer that orders like the double itself
// (+0.0 and -0.0 both 0).
int64_t OrderedBits(double x)
{
    const int64_t bits = std::bit_cast<int64_t>(x);
    if (bits >= 0) {
        return bits;
    }
    // A negative value maps to minus its magnitude bits: -0.0 has only the sign bit, so it maps to
    // 0, and the smallest negative subnormal maps to -1, two steps from the smallest positive one.
    return static_cast<int64_t>(uint64_t{1} << 63) - bits;
}

int32_t OrderedBits(float x)
{
    const int32_t bits = std::bit_cast<int32_t>(x);
    if (bits >= 0) {
        return bits;
    }
    return static_cast<int32_t>(uint32_t{1} << 31) - bits;
}

// |a - b| without overflow, for operands of any sign.
template <typename Signed>
auto AbsDifference(Signed a, Signed b)
{
    using Unsigned = std::make_unsigned_t<Signed>;
    // Subtracting in the unsigned type keeps the whole distance: from -INT64_MAX to INT64_MAX it
    // is 2^64 - 2, which fits in uint64 but not int64.
    return a > b ? static_cast<Unsigned>(static_cast<Unsigned>(a) - static_cast<Unsigned>(b))
                 : static_cast<Unsigned>(static_cast<Unsigned>(b) - static_cast<Unsigned>(a));
}

template <typename Unsigned>
bool WithinUlps(Unsigned difference, int32_t maxUlps)
{
    // A negative maxUlps gives false instead of turning into a huge unsigned bound.
    return maxUlps >= 0 && difference <= static_cast<Unsigned>(maxUlps);
}

} // namespace

double RadianToDegree(double radians)
{
    return radians * 180.0 / std::numbers::pi;
}

double DegreeToRadian(double degrees)
{
    return degrees * std::numbers::pi / 180.0;
}

double ArcTangent(double x, double y)
{
    // The arguments come as (x, y) and go to atan2 as (y, x). Worked: (0, -1) gives -90, which
    // becomes 270.
    double degrees = RadianToDegree(std::atan2(y, x));
    if (degrees < 0.0) {
        degrees += 360.0;
    }
    return degrees;
}

double AngleBetweenVectors(const SDoublePoint& first, const SDoublePoint& second)
{
    // Each atan2 lies in [-180, 180] degrees, so the difference lies in [-360, 360]; more than 180
    // is folded the other way round, so headings 170 and -170 differ by 340, returned as 20.
    const double delta = RadianToDegree(std::atan2(second.y, second.x) - std::atan2(first.y, first.x));
    const double result = std::fabs(delta);
    ORV_ASSERT(result >= 0. && result <= 360.);
    return result > 180.0 ? 360.0 - result : result;
}

double AngleDelta(double from, double to)
{
    // Only a pair with one heading in (270, 360] and the other in [0, 90) is unwrapped: 350 to 10
    // gives 20, 10 to 350 gives -20. Other pairs are plain differences, so 200 to 10 gives -190.
    if (to > 270.0 && to <= 360.0 && from >= 0.0 && from < 90.0) {
        to -= 360.0;
    } else if (from > 270.0 && from <= 360.0 && to >= 0.0 && to < 90.0) {
        from -= 360.0;
    }
    return to - from;
}

double DistanceBetweenPoints(const SDoublePoint& a, const SDoublePoint& b)
{
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    return std::sqrt(dx * dx + dy * dy);
}

SDoublePoint Midpoint(const SDoublePoint& a, const SDoublePoint& b)
{
    return SDoublePoint((a.x + b.x) * 0.5, (a.y + b.y) * 0.5);
}

double Slope(const SDoublePoint& a, const SDoublePoint& b)
{
    return (b.y - a.y) / (b.x - a.x);
}

double LinearInterpolation(double t, double a, double b)
{
    return a + t * (b - a);
}

double IntegerPart(double x)
{
    // -2.7 gives -2, and FractionalPart then gives about -0.7, keeping the sign of x.
    return x < 0.0 ? std::ceil(x) : std::floor(x);
}

double FractionalPart(double x)
{
    return x - IntegerPart(x);
}

int32_t Round(double x)
{
    // std::round is exact half-away-from-zero; floor(x + 0.5) would round
    // 0.49999999999999994 up to 1.
    const double r = std::round(x);
    // round keeps NaN, and casting NaN to an integer is undefined, hence 0.
    if (std::isnan(r)) {
        return 0;
    }
    // The rounded value is compared, so 2147483646.6 rounds to 2147483647 and lands here;
    // infinities saturate too.
    if (r >= 2147483647.0) {
        return std::numeric_limits<int32_t>::max();
    }
    if (r <= -2147483648.0) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(r);
}

int32_t Sign(int32_t x)
{
    return x < 0 ? -1 : 1;
}

bool DoublesAlmostEqual(double a, double b, int32_t maxUlps)
{
    ORV_ASSERT(maxUlps > 0 && maxUlps < 4 * 1024 * 1024);
    // Worked: 1.0 and the next double above it are one step apart, so any maxUlps of 1 or more
    // calls them equal; 0.0 and -0.0 are zero steps apart.
    return WithinUlps(AbsDifference(OrderedBits(a), OrderedBits(b)), maxUlps);
}

bool FloatsAlmostEqual(float a, float b, int32_t maxUlps)
{
    ORV_ASSERT(maxUlps > 0 && maxUlps < 4 * 1024 * 1024);
    return WithinUlps(AbsDifference(OrderedBits(a), OrderedBits(b)), maxUlps);
}

bool DoubleAlmostZero(double x, int32_t maxUlps)
{
    return DoublesAlmostEqual(x, 0.0, maxUlps);
}

bool FloatAlmostZero(float x, int32_t maxUlps)
{
    return FloatsAlmostEqual(x, 0.0f, maxUlps);
}

int32_t ScaleToNewRange(int32_t value, const SRange& source, const SRange& target)
{
    // Lengths and offsets in 64 bits: ranges may span the whole int32 line.
    const int64_t sourceLength = int64_t{source.high} - source.low;
    const int64_t targetLength = int64_t{target.high} - target.low;
    const int64_t offset = int64_t{value} - source.low;
    // Equal lengths need only a shift, which also covers two empty ranges.
    if (sourceLength == targetLength) {
        return static_cast<int32_t>(offset + target.low);
    }
    if (sourceLength == 0) {
        return target.low;
    }
    // The 64-bit division truncates toward zero: 5 in [0, 10] onto [0, 3] is 15 / 10 = 1, where
    // the double-source overload gives 2.
    return static_cast<int32_t>(target.low + (offset * targetLength) / sourceLength);
}

double ScaleToNewRange(double value, const SDoubleRange& source, const SDoubleRange& target)
{
    const double sourceLength = source.Length();
    const double targetLength = target.Length();
    // Lengths within 16 steps count as equal and map by shift alone: 3 from [0, 10] onto [100,
    // 110] gives 103.
    if (DoublesAlmostEqual(sourceLength, targetLength, kDoubleTolerance)) {
        return value - source.low + target.low;
    }
    // An empty source range sends every value to target.low instead of dividing by zero.
    if (DoubleAlmostZero(sourceLength, kDoubleTolerance)) {
        return target.low;
    }
    return target.low + targetLength * (value - source.low) / sourceLength;
}

int32_t ScaleToNewRange(double value, const SDoubleRange& source, const SRange& target)
{
    const double sourceLength = source.Length();
    if (DoubleAlmostZero(sourceLength, kDoubleTolerance)) {
        return target.low;
    }
    const double targetLength = static_cast<double>(int64_t{target.high} - target.low);
    // Round takes half away from zero, so 5 in [0, 10] onto [0, 3] is 1.5 and gives 2.
    const int64_t scaled = int64_t{target.low} + Round(targetLength * (value - source.low) / sourceLength);
    return static_cast<int32_t>(scaled);
}

int32_t ClipToRange(int32_t value, const SRange& range)
{
    // When low exceeds high the result is high.
    return std::min(std::max(range.low, value), range.high);
}

double ClipToRange(double value, const SDoubleRange& range)
{
    return std::min(std::max(range.low, value), range.high);
}

int32_t ClipAndScaleToNewRange(int32_t value, const SRange& source, const SRange& target)
{
    // Clipping the input: 15 in [0, 10] onto [0, 100] is handled as 10 and gives 100.
    return ScaleToNewRange(ClipToRange(value, source), source, target);
}

double ClipAndScaleToNewRange(double value, const SDoubleRange& source, const SDoubleRange& target)
{
    return ScaleToNewRange(ClipToRange(value, source), source, target);
}

int32_t ClipAndScaleToNewRange(double value, const SDoubleRange& source, const SRange& target)
{
    return ScaleToNewRange(ClipToRange(value, source), source, target);
}

int32_t ScaleToNewRangeAndClip(int32_t value, const SRange& source, const SRange& target)
{
    // Clipping the output instead: -5 in [0, 10] onto [0, 100] scales to -50 and is clipped to 0.
    return ClipToRange(ScaleToNewRange(value, source, target), target);
}

double ScaleToNewRangeAndClip(double value, const SDoubleRange& source, const SDoubleRange& target)
{
    return ClipToRange(ScaleToNewRange(value, source, target), target);
}

int32_t ScaleToNewRangeAndClip(double value, const SDoubleRange& source, const SRange& target)
{
    return ClipToRange(ScaleToNewRange(value, source, target), target);
}

double StringToDouble(const std::string& text, double defaultValue)
{
    const std::string trimmed = TrimCSpace(text);
    const char* begin = trimmed.c_str();
    char* end = nullptr;
    // errno is cleared first because strtod_l sets it only on failure; ERANGE covers overflow, and
    // underflow where the library reports it.
    errno = 0;
    const double value = strtod_l(begin, &end, CNumericLocale());
    // end == begin means no number was read, as for "" or "abc".
    if (end == begin || errno == ERANGE) {
        return defaultValue;
    }
    return value;
}

int64_t StringToInteger(const std::string& text, int64_t defaultValue)
{
    const std::string trimmed = TrimCSpace(text);
    const char* begin = trimmed.c_str();
    char* end = nullptr;
    errno = 0;
    // Base 10 only, so "0x10" reads as 0 and "010" as 10.
    const long long value = strtoll_l(begin, &end, 10, CNumericLocale());
    if (end == begin || errno == ERANGE) {
        return defaultValue;
    }
    return value;
}

SDoublePoint DoublePointFromString(const std::string& text, const SDoublePoint& defaultPoint)
{
    // The comma is searched after '{' and the '}' after the comma. Worked: "{1.5, 2}" reads x from
    // "1.5" and y from " 2", its space trimmed; "{a, 2}" gives (default x, 2).
    const size_t open = text.find('{');
    if (open == std::string::npos) {
        return SDoublePoint();
    }
    const size_t comma = text.find(',', open + 1);
    if (comma == std::string::npos) {
        return SDoublePoint();
    }
    const size_t close = text.find('}', comma + 1);
    if (close == std::string::npos) {
        return SDoublePoint();
    }
    return SDoublePoint(StringToDouble(text.substr(open + 1, comma - open - 1), defaultPoint.x),
                        StringToDouble(text.substr(comma + 1, close - comma - 1), defaultPoint.y));
}

std::string StringFromDoublePoint(const SDoublePoint& point)
{
    std::ostringstream out;
    // The classic locale keeps '.' as the decimal point; the default precision of six significant
    // digits prints x = 1.23456789 as 1.23457.
    out.imbue(std::locale::classic());
    out << "{" << point.x << ", " << point.y << "}";
    return out.str();
}

} // namespace MathUtilities
