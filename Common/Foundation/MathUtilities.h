#pragma once

// Stateless numeric helpers: angles (degrees unless a name says radians),
// point arithmetic, comparison in units in the last place, linear mapping
// between ranges, rounding, and tolerant text-to-number conversion.

#include "Common/Foundation/Geometry.h"

#include <cstdint>
#include <locale.h>
#include <optional>
#include <string>
#include <type_traits>

namespace MathUtilities {

// The C locale, for number text that must not follow the process's locale
// (decimal comma, other white space): settings files and packets are shared.
locale_t CNumericLocale();

double RadianToDegree(double radians);
double DegreeToRadian(double degrees);

// atan2(y, x) in degrees, mapped to [0, 360).
double ArcTangent(double x, double y);
// Angle between two vectors, 0 to 180 degrees.
double AngleBetweenVectors(const SDoublePoint& first, const SDoublePoint& second);
// Signed turn from one heading to another, taking the short way across 0/360.
double AngleDelta(double from, double to);

double DistanceBetweenPoints(const SDoublePoint& a, const SDoublePoint& b);
SDoublePoint Midpoint(const SDoublePoint& a, const SDoublePoint& b);
// No guard against a vertical line: the caller gets an infinity or NaN.
double Slope(const SDoublePoint& a, const SDoublePoint& b);
double LinearInterpolation(double t, double a, double b);

// Truncation toward zero, and what is left over.
double IntegerPart(double x);
double FractionalPart(double x);
// Half away from zero. Values beyond the int32 range saturate; NaN gives 0.
int32_t Round(double x);
// -1 for negative values, 1 otherwise (also for 0).
int32_t Sign(int32_t x);

// Equal when at most maxUlps representable values lie between a and b.
// maxUlps must be in 1 .. 4M-1; anything else is reported (and still used).
bool DoublesAlmostEqual(double a, double b, int32_t maxUlps);
bool FloatsAlmostEqual(float a, float b, int32_t maxUlps);
bool DoubleAlmostZero(double x, int32_t maxUlps);
bool FloatAlmostZero(float x, int32_t maxUlps);

// Linear map of value from the source range onto the target range.
int32_t ScaleToNewRange(int32_t value, const SRange& source, const SRange& target);
double ScaleToNewRange(double value, const SDoubleRange& source, const SDoubleRange& target);
int32_t ScaleToNewRange(double value, const SDoubleRange& source, const SRange& target);

int32_t ClipToRange(int32_t value, const SRange& range);
double ClipToRange(double value, const SDoubleRange& range);

// Clip to the source range first, then scale.
int32_t ClipAndScaleToNewRange(int32_t value, const SRange& source, const SRange& target);
double ClipAndScaleToNewRange(double value, const SDoubleRange& source, const SDoubleRange& target);
int32_t ClipAndScaleToNewRange(double value, const SDoubleRange& source, const SRange& target);

// Scale first, then clip to the target range.
int32_t ScaleToNewRangeAndClip(int32_t value, const SRange& source, const SRange& target);
double ScaleToNewRangeAndClip(double value, const SDoubleRange& source, const SDoubleRange& target);
int32_t ScaleToNewRangeAndClip(double value, const SDoubleRange& source, const SRange& target);

// Text to number in the C locale, surrounding white space ignored, the
// longest readable prefix taken ("12abc" is 12). Text without a number, or
// one out of range, gives the caller's default.
double StringToDouble(const std::string& text, double defaultValue);
int64_t StringToInteger(const std::string& text, int64_t defaultValue);

// The same for narrower integers and 32-bit enumerations: the result is cut
// to the width of T without a range check ("300" as unsigned char is 44).
template <typename T>
    requires((std::is_integral_v<T> || std::is_enum_v<T>) && !std::is_same_v<T, bool> &&
             !std::is_same_v<T, int64_t>)
T StringToInteger(const std::string& text, T defaultValue)
{
    using U = typename std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>,
                                          std::type_identity<T>>::type;
    const int64_t wide = StringToInteger(text, static_cast<int64_t>(static_cast<U>(defaultValue)));
    return static_cast<T>(static_cast<U>(wide));
}

// "{x, y}". A text without its "{", "," and "}" gives (0, 0), not the
// default; an unreadable coordinate gives that coordinate's default.
SDoublePoint DoublePointFromString(const std::string& text, const SDoublePoint& defaultPoint);
std::string StringFromDoublePoint(const SDoublePoint& point);

} // namespace MathUtilities
