/*
 * Exercises MathUtilities: ulp-based float and double comparisons, angle helpers, rounding, range
 * scaling and clipping, and text conversion of numbers and points. An ulp tolerance outside its
 * allowed range raises a report through DiagCapture, but the comparison still runs with the value
 * given. The locale tests switch the global C++ locale or the C numeric locale around a single
 * call and then restore it. They pin that number text reads and writes with '.' as the decimal
 * point.
 */
#include "Common/Foundation/MathUtilities.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <locale>

using namespace MathUtilities;

namespace {

// Text of the tolerance precondition: maxUlps must lie between 1 and 4 Mi − 1.
const char* const kUlpAssertion = "maxUlps > 0 && maxUlps < 4 * 1024 * 1024";

struct UlpCase {
    const char* what;
    double a;
    double b;
    int32_t maxUlps;
    bool equal;
};

} // namespace

TEST(MathUtilities, DoublesAlmostEqualTable)
{
    const double one = 1.0;
    // oneUp and twoUp are the next one and two doubles above 1.0, so they lie one and two ulps
    // away.
    const double oneUp = std::nextafter(1.0, 2.0);
    const double twoUp = std::nextafter(oneUp, 2.0);
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double huge = std::numeric_limits<double>::max();
    const double inf = std::numeric_limits<double>::infinity();
    // Distance is counted in representable doubles. +0 and −0 are equal, the smallest subnormals
    // on either side of zero are two steps apart, and DBL_MAX sits one step below infinity. Values
    // of opposite sign far from zero never match. 1.0 + k × epsilon is exactly k ulps above 1.0,
    // so 16 passes at tolerance 16 and 17 fails.
    const UlpCase cases[] = {
        {"+0 and -0", 0.0, -0.0, 1, true},
        {"identical", 3.25, 3.25, 1, true},
        {"adjacent within 1", one, oneUp, 1, true},
        {"two apart within 1", one, twoUp, 1, false},
        {"two apart within 2", one, twoUp, 2, true},
        {"order does not matter", twoUp, one, 2, true},
        {"smallest subnormals straddle zero", tiny, -tiny, 2, true},
        {"smallest subnormals straddle zero, 1 ulp", tiny, -tiny, 1, false},
        {"negatives adjacent", -one, -oneUp, 1, true},
        {"huge values of opposite sign", huge, -huge, 16, false},
        {"infinities of opposite sign", inf, -inf, 4 * 1024 * 1024 - 1, false},
        {"largest finite next to infinity", huge, inf, 1, true},
        {"16 ulps apart", 1.0, 1.0 + 16 * std::numeric_limits<double>::epsilon(), 16, true},
        {"17 ulps apart", 1.0, 1.0 + 17 * std::numeric_limits<double>::epsilon(), 16, false},
    };
    for (const auto& c : cases) {
        orveltest::DiagCapture cap;
        EXPECT_EQ(DoublesAlmostEqual(c.a, c.b, c.maxUlps), c.equal) << c.what;
        EXPECT_TRUE(cap.Assertions().empty()) << c.what;
    }
}

TEST(MathUtilities, UlpToleranceOutOfRangeIsReportedAndStillApplied)
{
    const double oneUp = std::nextafter(1.0, 2.0);
    {
        orveltest::DiagCapture cap;
        // A tolerance of 0 is reported yet still applied, so only identical values match.
        EXPECT_FALSE(DoublesAlmostEqual(1.0, oneUp, 0));
        EXPECT_TRUE(DoublesAlmostEqual(1.0, 1.0, 0));
        EXPECT_TRUE(cap.AssertionsAre({kUlpAssertion, kUlpAssertion}));
    }
    {
        orveltest::DiagCapture cap;
        // A tolerance of −1 makes even identical values unequal. A tolerance of 4 Mi is reported
        // as out of range, and 1.0 and 1e300 still differ under it.
        EXPECT_FALSE(DoublesAlmostEqual(1.0, 1.0, -1));
        EXPECT_TRUE(DoublesAlmostEqual(1.0, 1.0e300, 4 * 1024 * 1024) == false);
        // The float version checks the same tolerance range.
        EXPECT_TRUE(FloatsAlmostEqual(1.0f, 1.0f, 0));
        EXPECT_EQ(cap.Assertions().size(), 3u);
        EXPECT_TRUE(cap.HasAssertion(kUlpAssertion));
    }
}

TEST(MathUtilities, FloatsAndZeroTests)
{
    orveltest::DiagCapture cap;
    const float oneUp = std::nextafter(1.0f, 2.0f);
    EXPECT_TRUE(FloatsAlmostEqual(1.0f, oneUp, 1));
    // Floats two steps apart fail at a tolerance of one ulp.
    EXPECT_FALSE(FloatsAlmostEqual(1.0f, std::nextafter(oneUp, 2.0f), 1));
    EXPECT_TRUE(FloatsAlmostEqual(0.0f, -0.0f, 1));
    EXPECT_FALSE(FloatsAlmostEqual(std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), 16));
    // The zero tests count ulps from zero, so the smallest subnormal is within 1 ulp while 1e-30f
    // is far beyond 16.
    EXPECT_TRUE(FloatAlmostZero(-std::numeric_limits<float>::denorm_min(), 1));
    EXPECT_FALSE(FloatAlmostZero(1e-30f, 16));
    EXPECT_TRUE(DoubleAlmostZero(-0.0, 1));
    EXPECT_TRUE(DoubleAlmostZero(16 * std::numeric_limits<double>::denorm_min(), 16));
    EXPECT_FALSE(DoubleAlmostZero(1e-300, 16));
    EXPECT_TRUE(cap.Assertions().empty());
}

TEST(MathUtilities, Angles)
{
    EXPECT_DOUBLE_EQ(RadianToDegree(M_PI), 180.0);
    EXPECT_DOUBLE_EQ(DegreeToRadian(90.0), M_PI / 2);
    // ArcTangent takes x then y and returns degrees in 0–360, so (0, −1) gives 270; (0, 0) gives
    // 0.
    EXPECT_DOUBLE_EQ(ArcTangent(0, -1), 270.0);
    EXPECT_DOUBLE_EQ(ArcTangent(-1, 0), 180.0);
    EXPECT_DOUBLE_EQ(ArcTangent(1, 1), 45.0);
    EXPECT_DOUBLE_EQ(ArcTangent(0, 0), 0.0);

    orveltest::DiagCapture cap;
    // The angle between two vectors is unsigned: 90 in either order.
    EXPECT_DOUBLE_EQ(AngleBetweenVectors({1, 0}, {0, -1}), 90.0);
    EXPECT_DOUBLE_EQ(AngleBetweenVectors({0, -1}, {1, 0}), 90.0);
    // Raw difference of 270 degrees folds back to 90.
    EXPECT_DOUBLE_EQ(AngleBetweenVectors({-1, -1e-300}, {1, 1}), 135.0);
    EXPECT_DOUBLE_EQ(AngleBetweenVectors({1, 0}, {-1, 0}), 180.0);
    EXPECT_DOUBLE_EQ(AngleBetweenVectors({2, 2}, {1, 1}), 0.0);
    EXPECT_TRUE(cap.Assertions().empty());
    // A NaN coordinate gives NaN and reports the range postcondition on the result.
    EXPECT_TRUE(std::isnan(AngleBetweenVectors({1, 0}, {std::nan(""), 0})));
    EXPECT_TRUE(cap.HasAssertion("result >= 0. && result <= 360."));
}

TEST(MathUtilities, AngleDeltaCrossesZeroTheShortWay)
{
    // Rows pin where 360 is added or subtracted. 350 → 10 gives 20 and 271 → 89 gives 178, while
    // 100 → 300 keeps the plain 200 and 90 → 300 the plain 210. 0 and 360 count as the same angle.
    struct {
        double from, to, delta;
    } const cases[] = {
        {350, 10, 20}, {10, 350, -20}, {0, 360, 0}, {360, 0, 0},
        {100, 300, 200}, {300, 100, -200}, {90, 300, 210}, {271, 89, 178},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(AngleDelta(c.from, c.to), c.delta) << c.from << " -> " << c.to;
    }
}

TEST(MathUtilities, PointHelpers)
{
    EXPECT_DOUBLE_EQ(DistanceBetweenPoints({1, 1}, {4, 5}), 5.0);
    // Midpoint averages each coordinate: ((1 + 4) / 2, (2 − 6) / 2) = (2.5, −2).
    const SDoublePoint mid = Midpoint({1, 2}, {4, -6});
    EXPECT_DOUBLE_EQ(mid.x, 2.5);
    EXPECT_DOUBLE_EQ(mid.y, -2.0);
    EXPECT_DOUBLE_EQ(Slope({0, 1}, {2, 5}), 2.0);
    // A vertical segment has infinite slope.
    EXPECT_TRUE(std::isinf(Slope({1, 1}, {1, 5})));
    EXPECT_DOUBLE_EQ(LinearInterpolation(0.25, 10, 20), 12.5);
    // LinearInterpolation computes a + t × (b − a) and extrapolates, so t = −1 gives 10 − 10 = 0.
    EXPECT_DOUBLE_EQ(LinearInterpolation(-1, 10, 20), 0.0);
}

TEST(MathUtilities, RoundingAndParts)
{
    // Round goes half away from zero, gives 0 for the largest double below 0.5, clamps to the
    // int32 range, and maps NaN to 0.
    struct {
        double x;
        int32_t rounded;
    } const cases[] = {
        {2.5, 3}, {-2.5, -3}, {0.0, 0}, {-0.0, 0}, {1.4999999, 1}, {-1.5, -2}, {0.5, 1}, {-0.5, -1},
        {0.49999999999999994, 0}, {-0.49999999999999994, 0}, {2147483646.5, 2147483647},
        {-2147483648.4, -2147483647 - 1}, {1e12, 2147483647}, {-1e12, -2147483647 - 1},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Round(c.x), c.rounded) << c.x;
    }
    // The integer and fractional parts truncate toward zero and keep the sign.
    EXPECT_DOUBLE_EQ(IntegerPart(-2.75), -2.0);
    EXPECT_DOUBLE_EQ(IntegerPart(2.75), 2.0);
    EXPECT_DOUBLE_EQ(FractionalPart(-2.75), -0.75);
    EXPECT_DOUBLE_EQ(FractionalPart(2.75), 0.75);
    EXPECT_EQ(Sign(-5), -1);
    // Sign treats zero as positive.
    EXPECT_EQ(Sign(0), 1);
    EXPECT_EQ(Sign(7), 1);
}

TEST(MathUtilities, ScaleIntegerRanges)
{
    // Rows show scaled = target.low + (value − source.low) × target length / source length,
    // truncated toward zero: 1 × 10 / 3 = 3 and −1 × 10 / 3 = −3. Equal lengths shift instead, 7 −
    // 5 + 100 = 102, and zero lengths give 9 − 3 + 20 = 26. A zero source with a nonzero target
    // gives target.low. Products such as 65535 × 2000000000 exceed int32, and so does the full
    // span: 2147483648 × 100 / 4294967295 = 50.
    struct {
        const char* what;
        int32_t value;
        SRange source, target;
        int32_t scaled;
    } const cases[] = {
        {"plain", 5, {0, 10}, {0, 100}, 50},
        {"truncates toward zero", 1, {0, 3}, {0, 10}, 3},
        {"negative offset truncates toward zero", -1, {0, 3}, {0, 10}, -3},
        {"equal lengths shift", 7, {5, 15}, {100, 110}, 102},
        {"equal zero lengths shift", 9, {3, 3}, {20, 20}, 26},
        {"zero source gives target minimum", 9, {3, 3}, {20, 40}, 20},
        {"reversed target", 25, {0, 100}, {1000, 0}, 750},
        {"product needs 64 bits", 65535, {0, 65535}, {0, 2000000000}, 2000000000},
        {"full int32 span", 0, {-2147483647 - 1, 2147483647}, {0, 100}, 50},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScaleToNewRange(c.value, c.source, c.target), c.scaled) << c.what;
    }
}

TEST(MathUtilities, ScaleDoubleRanges)
{
    EXPECT_DOUBLE_EQ(ScaleToNewRange(5.0, SDoubleRange(0, 10), SDoubleRange(0, 100)), 50.0);
    // (2.5 − 1) × 2 / 2 + 10 = 11.5. A zero-length source gives the target's low end, 10. A
    // reversed target gives 4 + 0.25 × (−4) = 3.
    EXPECT_DOUBLE_EQ(ScaleToNewRange(2.5, SDoubleRange(1, 3), SDoubleRange(10, 12)), 11.5);
    EXPECT_DOUBLE_EQ(ScaleToNewRange(2.5, SDoubleRange(3, 3), SDoubleRange(10, 20)), 10.0);
    EXPECT_DOUBLE_EQ(ScaleToNewRange(0.25, SDoubleRange(0, 1), SDoubleRange(4, 0)), 3.0);
    // Lengths within 16 ulps count as equal: a pure shift.
    const double len = 0.1 + 0.2;  // 0.30000000000000004
    // The lengths match within tolerance, so the value is only shifted: 0.1 − 0 + 1 = 1.1.
    EXPECT_DOUBLE_EQ(ScaleToNewRange(0.1, SDoubleRange(0, len), SDoubleRange(1, 1.3)), 1.1);

    // Double source, integer target: rounded half away from zero.
    EXPECT_EQ(ScaleToNewRange(0.5, SDoubleRange(0, 1), SRange(0, 5)), 3);
    // Above, 0.5 × 5 = 2.5 rounds to 3; here −2.5 rounds to −3. A zero-length source gives the
    // target's low end, −4.
    EXPECT_EQ(ScaleToNewRange(-0.5, SDoubleRange(0, 1), SRange(0, 5)), -3);
    EXPECT_EQ(ScaleToNewRange(0.7, SDoubleRange(0.7, 0.7), SRange(-4, 5)), -4);
    // 2 × 100 / 10 + 100 = 120.
    EXPECT_EQ(ScaleToNewRange(2.0, SDoubleRange(0, 10), SRange(100, 200)), 120);
    // No shift shortcut here: equal lengths still scale (and round).
    EXPECT_EQ(ScaleToNewRange(2.4, SDoubleRange(0, 10), SRange(0, 10)), 2);
}

TEST(MathUtilities, ClipAndScale)
{
    EXPECT_EQ(ClipToRange(-5, SRange(0, 10)), 0);
    EXPECT_EQ(ClipToRange(15, SRange(0, 10)), 10);
    EXPECT_EQ(ClipToRange(5, SRange(0, 10)), 5);
    EXPECT_DOUBLE_EQ(ClipToRange(10.5, SDoubleRange(0, 10)), 10.0);
    EXPECT_DOUBLE_EQ(ClipToRange(-0.5, SDoubleRange(0, 10)), 0.0);

    // ClipAndScale clips the value to the source range first, while ScaleAndClip scales and then
    // clips to the target, so both give 100 for 20 in 0..10.
    EXPECT_EQ(ClipAndScaleToNewRange(20, SRange(0, 10), SRange(0, 100)), 100);
    EXPECT_EQ(ScaleToNewRangeAndClip(20, SRange(0, 10), SRange(0, 100)), 100);
    EXPECT_EQ(ScaleToNewRangeAndClip(-1, SRange(0, 10), SRange(0, 100)), 0);
    EXPECT_DOUBLE_EQ(ClipAndScaleToNewRange(-3.0, SDoubleRange(0, 1), SDoubleRange(0, 10)), 0.0);
    EXPECT_DOUBLE_EQ(ScaleToNewRangeAndClip(3.0, SDoubleRange(0, 1), SDoubleRange(0, 10)), 10.0);
    // A double source with an integer target clips the same two ways.
    EXPECT_EQ(ClipAndScaleToNewRange(1.5, SDoubleRange(0, 1), SRange(0, 10)), 10);
    EXPECT_EQ(ScaleToNewRangeAndClip(-0.5, SDoubleRange(0, 1), SRange(0, 10)), 0);
}

TEST(MathUtilities, StringToIntegerTable)
{
    // Parsing is decimal only. Leading whitespace and a sign are accepted, and trailing text is
    // ignored, so '0x10' stops after the 0 and leading zeros are not octal. Text with no digits,
    // or beyond the int64 range, returns the default.
    struct {
        const char* text;
        int64_t def;
        int64_t result;
    } const cases[] = {
        {"  42 ", 7, 42},      {"x", 7, 7},     {"", 7, 7},          {"12abc", 0, 12},
        {"+5", 0, 5},          {"-17", 0, -17}, {"\t\n\v\f\r9\r\n", 0, 9}, {"0x10", 3, 0},
        {"9223372036854775807", 0, INT64_MAX},  {"9223372036854775808", 7, 7},
        {"-9223372036854775809", 7, 7},         {"- 5", 7, 7},       {"007", 0, 7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringToInteger(std::string(c.text), c.def), c.result) << '"' << c.text << '"';
    }
}

TEST(MathUtilities, StringToIntegerTemplateCutsToWidth)
{
    // The value is cut to the target type's width: 300 − 256 = 44, 200 − 256 = −56 and 4294967297
    // − 2^32 = 1. On junk the default comes back unchanged, enums included.
    EXPECT_EQ(StringToInteger<unsigned char>("300", 0), 44);
    EXPECT_EQ(StringToInteger<signed char>("200", 0), -56);
    EXPECT_EQ(StringToInteger<short>("-1", 0), -1);
    EXPECT_EQ(StringToInteger<unsigned short>("-1", 0), 65535);
    EXPECT_EQ(StringToInteger<unsigned int>("4294967297", 0), 1u);
    EXPECT_EQ(StringToInteger<int>("junk", -9), -9);
    EXPECT_EQ(StringToInteger<unsigned int>("junk", 0xFFFFFFFFu), 0xFFFFFFFFu);
    EXPECT_EQ(StringToInteger<EDisplayType>("junk", static_cast<EDisplayType>(-1)), static_cast<EDisplayType>(-1));
    EXPECT_EQ(StringToInteger<EDisplayType>("1", static_cast<EDisplayType>(-1)), static_cast<EDisplayType>(1));
    EXPECT_EQ(StringToInteger<EDisplayOrientation>("3", EDisplayOrientation{}), static_cast<EDisplayOrientation>(3));
}

TEST(MathUtilities, StringToDoubleTable)
{
    // Hex floats parse and trailing text is ignored, so a comma ends the number and '1,5' gives 1.
    // Exponents out of range in either direction, or text without digits, give the default.
    struct {
        const char* text;
        double def;
        double result;
    } const cases[] = {
        {" 1.5 ", 0, 1.5}, {"x", 7, 7},      {"", 7, 7},          {"2.5e2xyz", 0, 250},
        {"-.5", 0, -0.5},  {"1e999", 7, 7},  {"1e-999", 7, 7},    {"0x1p4", 0, 16},
        {"1,5", 0, 1},     {"+3", 0, 3},     {" \t", 7, 7},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(StringToDouble(c.text, c.def), c.result) << '"' << c.text << '"';
    }
    // 'inf' parses as infinity rather than falling back to the default.
    EXPECT_TRUE(std::isinf(StringToDouble("inf", 0)));
}

namespace {

// A numpunct facet whose decimal point is a comma, installed below as the global C++ locale.
struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

} // namespace

TEST(MathUtilities, PointTextIgnoresTheGlobalStreamLocale)
{
    // The new locale takes ownership of the facet. The old global locale is kept so it can be
    // restored right after the one call.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    const std::string text = StringFromDoublePoint({1.5, 2});
    std::locale::global(previous);
    // The point text keeps '.' even though the global locale uses ','.
    EXPECT_EQ(text, "{1.5, 2}");
}

TEST(MathUtilities, NumberTextIgnoresTheProcessLocale)
{
    // A locale with a decimal comma must not change how "1.5" reads.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // setlocale may overwrite its returned string on the next call, which is why it is copied
    // first. When no German locale exists, the test skips before anything has changed.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "no German locale installed to switch to";
    }
    const double value = StringToDouble("1.5", 0);
    // Restored before checking, so later tests see the original numeric locale.
    std::setlocale(LC_NUMERIC, previous.c_str());
    EXPECT_DOUBLE_EQ(value, 1.5);
}

TEST(MathUtilities, DoublePointText)
{
    // Rows pin the point parser. Text around the braces is ignored, and a stray '}' before '{' is
    // skipped. A missing brace or comma gives (0, 0) rather than the default. An empty or
    // unparsable coordinate inside valid braces takes that coordinate from the default, 9.
    struct {
        const char* text;
        double x, y;
    } const cases[] = {
        {"{1.5, 2}", 1.5, 2},  {"{1.5, abc}", 1.5, 9}, {"1.5, 2", 0, 0},    {"{1.5 2}", 0, 0},
        {"{1, 2", 0, 0},       {"{,}", 9, 9},         {"xx{ -3 ,4e1 }yy", -3, 40},
        {"}{1,2}", 1, 2},      {",{1}", 0, 0},
    };
    for (const auto& c : cases) {
        const SDoublePoint p = DoublePointFromString(c.text, SDoublePoint(9, 9));
        EXPECT_DOUBLE_EQ(p.x, c.x) << c.text;
        EXPECT_DOUBLE_EQ(p.y, c.y) << c.text;
    }
    EXPECT_EQ(StringFromDoublePoint({1.5, 2}), "{1.5, 2}");
    // Coordinates print with six significant digits, so 1234567 becomes 1.23457e+06.
    EXPECT_EQ(StringFromDoublePoint({-0.125, 1234567.0}), "{-0.125, 1.23457e+06}");
    // Text from StringFromDoublePoint reads back to the same point.
    const SDoublePoint back = DoublePointFromString(StringFromDoublePoint({3.25, -7}), {});
    EXPECT_DOUBLE_EQ(back.x, 3.25);
    EXPECT_DOUBLE_EQ(back.y, -7);
}
