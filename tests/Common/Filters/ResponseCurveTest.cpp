/*
 * Checks three response curves. A lookup table curve maps x by linear interpolation between its
 * table points. A Bezier curve fills that table from its control points, but only when MakeTable
 * runs or settings are read. A speed curve also scales the result by a factor set from its
 * throttle. Each curve is written to settings objects and read back, where malformed entries keep
 * or zero values as the cases show. Captured diagnostics show which setters assert and which
 * settings readers stay silent.
 */
#include "Common/Filters/BezierCurve.h"
#include "Common/Filters/LookupTableCurve.h"
#include "Common/Filters/SpeedCurve.h"
#include "Common/Settings/SettingsArray.h"
#include "Common/Settings/SettingsDouble.h"
#include "Common/Settings/SettingsMap.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using Table = std::vector<SDoublePoint>;

// Two points on y = x, which is what a curve falls back to when its table is too short or not yet
// made.
const Table kIdentity = {SDoublePoint(0, 0), SDoublePoint(1, 1)};

// Compares point by point with EXPECT_DOUBLE_EQ, so values a few ulps apart still match; a size
// mismatch stops the helper before the loop can index past either table.
void ExpectTable(const Table& actual, const Table& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_DOUBLE_EQ(actual[i].x, expected[i].x) << "point " << i;
        EXPECT_DOUBLE_EQ(actual[i].y, expected[i].y) << "point " << i;
    }
}

// The cursor curve the ballistics stage starts with.
CBezierCurve CursorCurve()
{
    // Twelve samples give a thirteen-point table, so index 6 lies at t = 1/2.
    CBezierCurve curve(eBezierCurveCubic, 12);
    curve.SetStartPoint(SDoublePoint(0, 0));
    curve.SetStartControlPoint(SDoublePoint(16.5, 4));
    curve.SetEndControlPoint(SDoublePoint(6, 133));
    curve.SetEndPoint(SDoublePoint(40, 150));
    return curve;
}

} // namespace

TEST(LookupTableCurveTest, InterpolatesInsideAndExtendsTheEndSegmentsOutside)
{
    CLookupTableCurve twoPoints;
    twoPoints.SetPointTable({SDoublePoint(0, 0), SDoublePoint(10, 20)});
    CLookupTableCurve bent;
    bent.SetPointTable({SDoublePoint(0, 0), SDoublePoint(1, 2), SDoublePoint(3, 3), SDoublePoint(4, 7)});

    struct Case {
        const CLookupTableCurve* curve;
        double x;
        double y;
    };
    // Inside a segment y is interpolated: x = 2 in bent lies on (1, 2)-(3, 3), slope 0.5, giving
    // 2.5. Outside, the nearest end segment continues: x = 5 follows (3, 3)-(4, 7), slope 4, to 7
    // + 4 = 11, and x = -1 follows slope 2 down to -2.
    const Case cases[] = {
        {&twoPoints, 5, 10},   {&twoPoints, -5, -10}, {&twoPoints, 15, 30}, {&twoPoints, 0, 0},
        {&twoPoints, 10, 20},  {&bent, 0.5, 1},       {&bent, 1, 2},        {&bent, 2, 2.5},
        {&bent, 3.5, 5},       {&bent, -1, -2},       {&bent, 5, 11},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(c.curve->EvaluateAtValue(c.x), c.y) << "x = " << c.x;
    }
}

TEST(LookupTableCurveTest, TooShortATableBecomesTheIdentity)
{
    for (const Table& table : {Table{}, Table{SDoublePoint(3, 4)}}) {
        orveltest::DiagCapture diag;
        CLookupTableCurve curve;
        curve.SetPointTable({SDoublePoint(0, 0), SDoublePoint(2, 8)});
        // The two-point table is set first so that getting the identity shows the short table
        // replaced it rather than being ignored.
        curve.SetPointTable(table);
        EXPECT_TRUE(diag.HasAssertion("table_I.size() >= 2"));
        ExpectTable(curve.GetPointTable(), kIdentity);
        EXPECT_DOUBLE_EQ(curve.EvaluateAtValue(7), 7);
    }
}

TEST(LookupTableCurveTest, VerticalSegmentsGiveTheTableEndInsteadOfDividingByZero)
{
    CLookupTableCurve curve;
    curve.SetPointTable({SDoublePoint(1, 5), SDoublePoint(1, 9), SDoublePoint(2, 10), SDoublePoint(2, 12)});
    // A zero-width segment has no slope, so before it the first point's y is used and past the end
    // the last y: x = 0 gives 5 and x = 3 gives 12, while x = 1.5 still interpolates (1, 9)-(2,
    // 10) to 9.5.
    EXPECT_DOUBLE_EQ(curve.EvaluateAtValue(0), 5);
    EXPECT_DOUBLE_EQ(curve.EvaluateAtValue(1), 5);
    EXPECT_DOUBLE_EQ(curve.EvaluateAtValue(1.5), 9.5);
    EXPECT_DOUBLE_EQ(curve.EvaluateAtValue(2), 10);
    EXPECT_DOUBLE_EQ(curve.EvaluateAtValue(3), 12);
}

TEST(LookupTableCurveTest, SettingsFormIsAnArrayOfPointTexts)
{
    CLookupTableCurve curve;
    curve.SetPointTable({SDoublePoint(0, 0), SDoublePoint(16.5, 4), SDoublePoint(1.0 / 3.0, 1234567)});
    const auto array = CSettingsArray::CastToArray(curve.ToSettings());
    ASSERT_TRUE(array);
    // Points are written as text with six significant digits, so 1234567 appears as 1.23457e+06.
    EXPECT_EQ(array->GetTraceString(), "array[0:string[{0, 0}], 1:string[{16.5, 4}], 2:string[{0.333333, 1.23457e+06}]]");

    CLookupTableCurve copy;
    copy.FromSettings(array);
    // Reading back parses that text, so the rounding stays: 1/3 returns as 0.333333 and 1234567 as
    // 1234570.
    ExpectTable(copy.GetPointTable(), {SDoublePoint(0, 0), SDoublePoint(16.5, 4), SDoublePoint(0.333333, 1234570)});

    // Items that are no point text read as (0, 0).
    auto odd = CSettingsArray::New();
    odd->AddString("{2, 3}");
    odd->AddInteger(5);
    odd->AddString("two, three");
    // The integer and the unparsable text each become (0, 0) rather than being dropped, so the
    // table keeps three points.
    copy.FromSettings(odd);
    ExpectTable(copy.GetPointTable(), {SDoublePoint(2, 3), SDoublePoint(0, 0), SDoublePoint(0, 0)});

    // Anything but an array changes nothing.
    copy.FromSettings(CSettingsMap::New());
    // A null pointer is ignored like the map, without clearing the table read before.
    copy.FromSettings(nullptr);
    ExpectTable(copy.GetPointTable(), {SDoublePoint(2, 3), SDoublePoint(0, 0), SDoublePoint(0, 0)});
}

TEST(BezierCurveTest, StaysTheIdentityUntilTheTableIsMade)
{
    CBezierCurve curve = CursorCurve();
    ExpectTable(curve.GetPointTable(), kIdentity);
    EXPECT_DOUBLE_EQ(curve.EvaluateAtValue(20), 20);

    // MakeTable samples the Bezier points into the table; before it the curve answers with the
    // identity despite its points, as 20 giving 20 shows.
    curve.MakeTable();
    const Table& table = curve.GetPointTable();
    ASSERT_EQ(table.size(), 13u);
    EXPECT_EQ(table.front(), SDoublePoint(0, 0));
    EXPECT_EQ(table.back(), SDoublePoint(40, 150));
    // t = 1/2: 1/8 of each end point, 3/8 of each control point.
    EXPECT_DOUBLE_EQ(table[6].x, 13.4375);
    EXPECT_DOUBLE_EQ(table[6].y, 70.125);
    EXPECT_DOUBLE_EQ(curve.EvaluateAtValue(13.4375), 70.125);

    // Changing a point alone does not rebuild it.
    curve.SetEndPoint(SDoublePoint(80, 300));
    EXPECT_EQ(curve.GetPointTable().back(), SDoublePoint(40, 150));
}

TEST(BezierCurveTest, EachCurveTypeWeighsItsPoints)
{
    struct Case {
        EBezierCurveType type;
        SDoublePoint half; // the point at t = 1/2
    };
    // Start (0, 0), start control (4, 8), end control (8, 0), end (12, 4).
    const Case cases[] = {
        {eBezierCurveQuadratic, SDoublePoint(0.5 * 4 + 0.25 * 12, 0.5 * 8 + 0.25 * 4)},
        {eBezierCurveCubic, SDoublePoint(0.375 * 4 + 0.375 * 8 + 0.125 * 12, 0.375 * 8 + 0.125 * 4)},
        {eBezierCurveCubicOneControl, SDoublePoint(0.75 * 4 + 0.125 * 12, 0.75 * 8 + 0.125 * 4)},
    };
    for (const Case& c : cases) {
        // Two samples give three points, the middle one at t = 1/2. The quadratic weighs start,
        // start control and end by 1/4, 1/2 and 1/4, leaving out the end control. The cubic uses
        // 1/8, 3/8, 3/8 and 1/8. The one-control cubic puts both 3/8 weights on the start control,
        // so x comes to 5, 6 and 4.5.
        CBezierCurve curve(c.type, 2);
        curve.SetStartControlPoint(SDoublePoint(4, 8));
        curve.SetEndControlPoint(SDoublePoint(8, 0));
        curve.SetEndPoint(SDoublePoint(12, 4));
        curve.MakeTable();
        ExpectTable(curve.GetPointTable(), {SDoublePoint(0, 0), c.half, SDoublePoint(12, 4)});
    }

    orveltest::DiagCapture diag;
    // A type outside the enumeration asserts and leaves every sample at (0, 0), though the table
    // still gets samples + 1 points.
    CBezierCurve unknown(static_cast<EBezierCurveType>(7), 2);
    unknown.MakeTable();
    EXPECT_TRUE(diag.HasAssertion("\"Unsupported Bezier curve type.\""));
    ExpectTable(unknown.GetPointTable(), Table(3, SDoublePoint(0, 0)));
}

TEST(BezierCurveTest, SampleCountsOutsideTheUsefulRange)
{
    orveltest::DiagCapture diag;
    CBezierCurve curve = CursorCurve();
    // The setter asserts on zero but still stores it, and MakeTable with zero samples replaces the
    // (0, 0)-(2, 8) table with the identity.
    curve.SetNumberOfCurveSamples(0);
    EXPECT_TRUE(diag.HasAssertion("curveSamples_I > 0"));
    EXPECT_EQ(curve.GetNumberOfCurveSamples(), 0);
    curve.SetPointTable({SDoublePoint(0, 0), SDoublePoint(2, 8)});
    curve.MakeTable();
    ExpectTable(curve.GetPointTable(), kIdentity);

    // Counts and types from a defaults file are the file's, never asserted:
    // none gives the identity, too many must not exhaust memory, and a curve
    // type the curve does not know keeps the one it has.
    diag.Clear();
    const auto entry = [](int64_t samples, int64_t type) {
        auto map = CSettingsMap::New();
        map->SetKeyAndInteger("numberSamples", samples);
        map->SetKeyAndInteger("curveType", type);
        return map;
    };
    // Type 7 is not a known curve type, so the cubic type stays, while zero samples is taken and
    // again yields the identity.
    curve.FromSettings(entry(0, 7));
    EXPECT_EQ(curve.GetNumberOfCurveSamples(), 0);
    EXPECT_EQ(curve.GetCurveType(), eBezierCurveCubic);
    ExpectTable(curve.GetPointTable(), kIdentity);
    // The huge count is capped so the table has kMaxCurveSamples + 1 points, still ending at the
    // end point; type -1 is ignored like 7.
    curve.FromSettings(entry(2000000000, -1));
    EXPECT_EQ(curve.GetPointTable().size(), static_cast<size_t>(CBezierCurve::kMaxCurveSamples) + 1);
    EXPECT_EQ(curve.GetPointTable().back(), SDoublePoint(40, 150));
    EXPECT_EQ(curve.GetCurveType(), eBezierCurveCubic);
    EXPECT_TRUE(diag.Records().empty());
}

TEST(BezierCurveTest, SettingsMapRoundTripAndTextEntries)
{
    const CBezierCurve curve = CursorCurve();
    const auto map = curve.ToSettings();
    // Keys appear in sorted order with the points as text, and the cubic type is written as
    // integer 1.
    EXPECT_EQ(map->GetTraceString(),
              "map[curveType:integer[1], endControlPoint:string[{6, 133}], endPoint:string[{40, 150}], "
              "numberSamples:integer[12], startControlPoint:string[{16.5, 4}], startPoint:string[{0, 0}]]");

    CBezierCurve read(eBezierCurveQuadratic, 3);
    // Reading into a quadratic curve with 3 samples shows each stored value replacing the reader's
    // own.
    read.FromSettings(map);
    EXPECT_EQ(read.GetCurveType(), eBezierCurveCubic);
    EXPECT_EQ(read.GetNumberOfCurveSamples(), 12);
    EXPECT_EQ(read.GetStartControlPoint(), SDoublePoint(16.5, 4));
    EXPECT_EQ(read.GetEndControlPoint(), SDoublePoint(6, 133));
    // Reading rebuilds the table.
    EXPECT_EQ(read.GetPointTable().size(), 13u);
    EXPECT_EQ(read.GetPointTable().back(), SDoublePoint(40, 150));

    // Numbers may come as text; missing or unreadable entries keep the
    // current values.
    auto text = CSettingsMap::New();
    // The padded text " 0 " still parses as type 0, the quadratic, and numberSamples "4" rebuilds
    // a 5-point table.
    text->SetKeyAndString("curveType", " 0 ");
    text->SetKeyAndString("numberSamples", "4");
    text->SetKeyAndString("endPoint", "{8, 8}");
    // A point given as an integer cannot be read, so the start control point stays (16.5, 4).
    text->SetKeyAndInteger("startControlPoint", 3);
    read.FromSettings(text);
    EXPECT_EQ(read.GetCurveType(), eBezierCurveQuadratic);
    EXPECT_EQ(read.GetNumberOfCurveSamples(), 4);
    EXPECT_EQ(read.GetEndPoint(), SDoublePoint(8, 8));
    EXPECT_EQ(read.GetStartControlPoint(), SDoublePoint(16.5, 4));
    EXPECT_EQ(read.GetPointTable().size(), 5u);

    // Anything but a map changes nothing.
    read.FromSettings(CSettingsArray::New());
    read.FromSettings(nullptr);
    EXPECT_EQ(read.GetNumberOfCurveSamples(), 4);
    EXPECT_EQ(read.GetPointTable().size(), 5u);
}

TEST(SpeedCurveTest, ThrottleScalesBetweenTheFactors)
{
    CSpeedCurve curve;
    EXPECT_EQ(curve.GetCurveType(), eBezierCurveCubic);
    EXPECT_EQ(curve.GetNumberOfCurveSamples(), 12);
    EXPECT_DOUBLE_EQ(curve.GetSpeedFactorMax(), 1.75);
    EXPECT_DOUBLE_EQ(curve.GetSpeedFactorMin(), 0.25);
    EXPECT_DOUBLE_EQ(curve.GetSpeedThrottle(), 0);

    struct Case {
        double throttle;
        double factor;
    };
    // A positive throttle moves the factor linearly from 1 toward the maximum and a negative one
    // toward the minimum: 0.5 gives 1 + 0.5 * 0.75 = 1.375, and -0.5 gives 1 - 0.5 * 0.75 = 0.625.
    const Case cases[] = {{0, 1}, {1, 1.75}, {-1, 0.25}, {0.5, 1.375}, {-0.5, 0.625}};
    for (const Case& c : cases) {
        curve.SetSpeedThrottle(c.throttle);
        // The table is still the identity.
        EXPECT_DOUBLE_EQ(curve.EvaluateAtValue(8), 8 * c.factor) << "throttle " << c.throttle;
        // ApplySpeed scales a value by the same factor without the table, so 2 becomes 2 * factor.
        EXPECT_DOUBLE_EQ(curve.ApplySpeed(2), 2 * c.factor) << "throttle " << c.throttle;
    }

    orveltest::DiagCapture diag;
    // The setters assert against a maximum of 1 or less and a minimum of 1 or more.
    curve.SetSpeedFactorMax(1.0);
    EXPECT_TRUE(diag.HasAssertion("value_I > 1.0"));
    curve.SetSpeedFactorMin(1.0);
    EXPECT_TRUE(diag.HasAssertion("value_I < 1.0"));
    // Stored anyway.
    EXPECT_DOUBLE_EQ(curve.GetSpeedFactorMax(), 1.0);
    EXPECT_DOUBLE_EQ(curve.GetSpeedFactorMin(), 1.0);

    // A file's factors are the file's: taken as they are, never asserted.
    diag.Clear();
    auto file = CSettingsMap::New();
    file->SetKeyAndDouble("speedFactorMax", 0.5);
    file->SetKeyAndDouble("speedFactorMin", 2.0);
    curve.FromSettings(file);
    EXPECT_DOUBLE_EQ(curve.GetSpeedFactorMax(), 0.5);
    EXPECT_DOUBLE_EQ(curve.GetSpeedFactorMin(), 2.0);
    EXPECT_TRUE(diag.Records().empty());
}

TEST(SpeedCurveTest, SettingsMapRoundTripRebuildsTheTableFromItsPoints)
{
    CSpeedCurve curve;
    curve.SetSpeedFactorMax(3.5);
    curve.SetSpeedThrottle(-0.5);
    curve.SetEndPoint(SDoublePoint(40, 150));
    // This table is not what MakeTable would build from the Bezier points, so a rebuilt table is
    // told apart by its 13 points.
    curve.SetPointTable({SDoublePoint(0, 0), SDoublePoint(0.5, 0.5), SDoublePoint(1, 2.375)});

    const auto map = curve.ToSettings();
    const std::vector<std::string> keys = {"curveType",       "endControlPoint", "endPoint",
                                           "numberSamples",   "speedFactorMax",  "speedFactorMin",
                                           "speedThrottle",   "startControlPoint", "startPoint"};
    // The map holds the Bezier keys plus the three speed keys, in sorted order.
    EXPECT_EQ(map->GetKeys(), keys);
    EXPECT_DOUBLE_EQ(map->DoubleForKeyWithDefault("speedFactorMax", 0), 3.5);
    EXPECT_DOUBLE_EQ(map->DoubleForKeyWithDefault("speedThrottle", 0), -0.5);
    // Through a base reference the same map comes back.
    const CLookupTableCurve& base = curve;
    // An equal map shows that the speed keys are written even when ToSettings is called through
    // CLookupTableCurve.
    EXPECT_TRUE(base.ToSettings()->IsEqualTo(map));

    CSpeedCurve read;
    read.FromSettings(map);
    EXPECT_DOUBLE_EQ(read.GetSpeedFactorMax(), 3.5);
    // The minimum was never changed, so the written 0.25 equals the reader's own default.
    EXPECT_DOUBLE_EQ(read.GetSpeedFactorMin(), 0.25);
    EXPECT_DOUBLE_EQ(read.GetSpeedThrottle(), -0.5);
    // The point table does not travel: the Bezier points make a new one.
    ASSERT_EQ(read.GetPointTable().size(), 13u);
    EXPECT_EQ(read.GetPointTable().back(), SDoublePoint(40, 150));

    // Doubles may come as text.
    auto text = CSettingsMap::New();
    text->SetKeyAndString("speedFactorMax", "2.5");
    text->SetKeyAndString("speedThrottle", "1");
    // A settings double object is read as well as text.
    text->SetKeyAndObject("speedFactorMin", CSettingsDouble::New(0.5));
    read.FromSettings(text);
    EXPECT_DOUBLE_EQ(read.GetSpeedFactorMax(), 2.5);
    EXPECT_DOUBLE_EQ(read.GetSpeedFactorMin(), 0.5);
    EXPECT_DOUBLE_EQ(read.GetSpeedThrottle(), 1);

    read.FromSettings(CSettingsArray::New());
    // An array leaves the factors as they were.
    EXPECT_DOUBLE_EQ(read.GetSpeedFactorMax(), 2.5);
}

TEST(SpeedCurveTest, CopiesCarryTheTableAndTheSpeedSettings)
{
    CSpeedCurve curve;
    curve.SetSpeedThrottle(1);
    curve.SetPointTable({SDoublePoint(0, 0), SDoublePoint(10, 20)});
    CSpeedCurve copy(curve);
    CSpeedCurve assigned;
    assigned = curve;
    for (const CSpeedCurve* c : {&copy, &assigned}) {
        // Throttle 1 sets the factor to the 1.75 maximum, so the copied table's 10 at x = 5
        // becomes 17.5.
        EXPECT_DOUBLE_EQ(c->EvaluateAtValue(5), 10 * 1.75);
        EXPECT_DOUBLE_EQ(c->GetSpeedThrottle(), 1);
    }
}
