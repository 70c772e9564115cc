/*
 * Exercises the geometry value types: integer and double points, rectangles, ranges, mapping
 * quads, orientations, and the display and calibration records. A rectangle's edge value (0
 * exclusive, 1 inclusive) decides where its right and bottom edges fall. Double types compare
 * within a ulp tolerance, which the tests check directly against MathUtilities::DoubleAlmostZero.
 * Several tests drive integer rectangles to int32 extremes to pin that their arithmetic wraps or
 * saturates. The last test fixes the byte offsets of records read as raw int32 words, and
 * DiagCapture observes the report raised by integer division by zero.
 */
#include "Common/Foundation/Geometry.h"
#include "Common/Foundation/MathUtilities.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Plain aggregate so table rows can spell out the four expected edges.
struct RectEdges {
    int left, top, right, bottom;
};

RectEdges EdgesOf(const SRect& r)
{
    // Reads all four edges through the accessors, so the tables check the computed edges rather
    // than the stored origin and size.
    return {r.Left(), r.Top(), r.Right(), r.Bottom()};
}

} // namespace

TEST(Geometry, PointArithmetic)
{
    SPoint p(3, -4);
    EXPECT_EQ(p + SPoint(1, 1), SPoint(4, -3));
    EXPECT_EQ(p - SPoint(1, 1), SPoint(2, -5));
    // Scaling multiplies both coordinates; division truncates toward zero, so -7 / 2 gives -3.
    EXPECT_EQ(p * -2, SPoint(-6, 8));
    p += SPoint(10, 10);
    EXPECT_EQ(p, SPoint(13, 6));
    p -= SPoint(13, 6);
    EXPECT_TRUE(p.IsZero());
    EXPECT_TRUE(SPoint().IsZero());
    EXPECT_EQ(SPoint(-7, 7) / 2, SPoint(-3, 3));
    // sqmag returns a double: 3² + 4² = 25.
    EXPECT_DOUBLE_EQ(SPoint(3, 4).sqmag(), 25.0);
    // Squares beyond int32 stay exact.
    EXPECT_DOUBLE_EQ(SPoint(100000, -100000).sqmag(), 2e10);
}

TEST(Geometry, PointDivisionByZeroIsReportedNotFatal)
{
    orveltest::DiagCapture cap;
    // A zero divisor is reported, and the point comes back unchanged.
    EXPECT_EQ(SPoint(5, 6) / 0, SPoint(5, 6));
    EXPECT_TRUE(cap.HasAssertion("divisor != 0"));
    const int32_t min = std::numeric_limits<int32_t>::min();
    // INT32_MIN / -1 has no int32 result; the expected value keeps x at INT32_MIN while y negates
    // as usual.
    EXPECT_EQ(SPoint(min, 4) / -1, SPoint(min, -4));
}

TEST(Geometry, DoublePoint)
{
    // AsPoint rounds half away from zero for both signs, 2.5 to 3 and -2.5 to -3, while 1.49 goes
    // to 1.
    EXPECT_EQ(SDoublePoint(2.5, -2.5).AsPoint(), SPoint(3, -3));
    EXPECT_EQ(SDoublePoint(1.49, -1.49).AsPoint(), SPoint(1, -1));
    // Equality allows a few ulps, so 0.1 + 0.2 matches 0.3 but 0.3001 does not.
    EXPECT_TRUE(SDoublePoint(0.1 + 0.2, 1.0) == SDoublePoint(0.3, 1.0));
    EXPECT_FALSE(SDoublePoint(0.3001, 1.0) == SDoublePoint(0.3, 1.0));
    EXPECT_TRUE(SDoublePoint(-0.0, 0.0).IsZero());
    // IsZero counts ulps rather than magnitude, and 1e-300 lies far more ulps above zero than the
    // tolerance.
    EXPECT_FALSE(SDoublePoint(1e-300, 0.0).IsZero());
    // Zero within the same ULPs as the library's comparison, at its edge,
    // on either side of zero and in either coordinate.
    const double denormal = std::numeric_limits<double>::denorm_min();
    for (const double v : {16 * denormal, 17 * denormal, -16 * denormal, -17 * denormal,
                           std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}) {
        // The expected answer comes straight from DoubleAlmostZero with the type's own tolerance,
        // so IsZero must agree with it for NaN and infinity as well.
        const bool zero = MathUtilities::DoubleAlmostZero(v, SDoublePoint::kToleranceUlps);
        EXPECT_EQ(SDoublePoint(v, 0.0).IsZero(), zero) << v;
        EXPECT_EQ(SDoublePoint(-0.0, v).IsZero(), zero) << v;
    }
    // Both coordinates at the edge of the tolerance still count as zero.
    EXPECT_TRUE(SDoublePoint(16 * denormal, -16 * denormal).IsZero());

    SDoublePoint d;
    // Assigning an SPoint converts its coordinates to doubles.
    d = SPoint(4, -5);
    EXPECT_TRUE(d == SDoublePoint(4, -5));
    EXPECT_TRUE(SDoublePoint(SPoint(1, 2)) * 2.0 == SDoublePoint(2, 4));
    EXPECT_TRUE(SDoublePoint(3, 6) / 3.0 == SDoublePoint(1, 2));
    EXPECT_DOUBLE_EQ(SDoublePoint(3, 4).sqmag(), 25.0);

    // AngleDegrees measures from the positive x axis into 0–360, so (0, -1) gives 270.
    // Q1AngleDegrees folds into the first quadrant, so (-1, -1) gives 45 and (-3, 0) gives 0.
    EXPECT_DOUBLE_EQ(SDoublePoint(0, -1).AngleDegrees(), 270.0);
    EXPECT_DOUBLE_EQ(SDoublePoint(-1, -1).Q1AngleDegrees(), 45.0);
    EXPECT_DOUBLE_EQ(SDoublePoint(-3, 0).Q1AngleDegrees(), 0.0);
    // The distance from (1, 1) to (4, 5) is the hypotenuse of a 3-4-5 triangle.
    EXPECT_DOUBLE_EQ(SDoublePoint(1, 1).CenterToCenterDistance({4, 5}), 5.0);
}

TEST(Geometry, RectEdgesTable)
{
    // For a positive width the origin is the left edge and right = x + width − edge (10 + 5 − 1 =
    // 14). For a zero or negative width the origin is the right edge and left = x + width + edge
    // (10 − 4 + 1 = 7). The empty inclusive rect gets 5 + 0 + 1 = 6, which lies past its right
    // edge of 5. Heights follow the same rule.
    struct {
        const char* what;
        SRect rect;
        RectEdges edges;
    } const cases[] = {
        {"exclusive", SRect(SPoint(10, 20), 5, 8, 0), {10, 20, 15, 28}},
        {"inclusive", SRect(SPoint(10, 20), 5, 8, 1), {10, 20, 14, 27}},
        {"negative width turns left", SRect(SPoint(10, 20), -4, 3, 0), {6, 20, 10, 23}},
        {"negative width, inclusive", SRect(SPoint(10, 20), -4, -3, 1), {7, 18, 10, 20}},
        {"empty exclusive", SRect(SPoint(5, 5), 0, 0, 0), {5, 5, 5, 5}},
        {"empty inclusive", SRect(SPoint(5, 5), 0, 0, 1), {6, 6, 5, 5}},
        {"one unit inclusive", SRect(SPoint(5, 5), 1, 1, 1), {5, 5, 5, 5}},
    };
    for (const auto& c : cases) {
        const RectEdges e = EdgesOf(c.rect);
        EXPECT_EQ(e.left, c.edges.left) << c.what;
        EXPECT_EQ(e.top, c.edges.top) << c.what;
        EXPECT_EQ(e.right, c.edges.right) << c.what;
        EXPECT_EQ(e.bottom, c.edges.bottom) << c.what;
        // The corner accessors must match the same edges, so they follow the same convention.
        EXPECT_EQ(c.rect.UpperLeft(), SPoint(c.edges.left, c.edges.top)) << c.what;
        EXPECT_EQ(c.rect.LowerRight(), SPoint(c.edges.right, c.edges.bottom)) << c.what;
    }
}

TEST(Geometry, RectBasics)
{
    const SRect r(SPoint(10, 20), 5, 8, 0);
    // Center adds half the width and height, truncated: 10 + 5/2 = 12 and 20 + 8/2 = 24. For (-5,
    // -3) it gives (-2, -1).
    EXPECT_EQ(r.Center(), SPoint(12, 24));
    EXPECT_EQ(SRect(SPoint(0, 0), -5, -3, 0).Center(), SPoint(-2, -1));
    // Area is width × height: 5 × 8 = 40.
    EXPECT_EQ(r.Area(), 40);
    EXPECT_EQ(r.Origin(), SPoint(10, 20));
    EXPECT_EQ(r.Width(), 5);
    EXPECT_EQ(r.Height(), 8);

    // IsZero and == disagree here: both rects built from a single number are zero, yet they
    // compare unequal.
    EXPECT_TRUE(SRect(1).IsZero());
    EXPECT_TRUE(SRect(0).IsZero());
    EXPECT_FALSE(SRect(1) == SRect(0));
    EXPECT_TRUE(SRect(1) != SRect(0));
    // A nonzero origin alone makes a rect non-zero.
    EXPECT_FALSE(SRect(SPoint(0, 1), 0, 0, 0).IsZero());
    EXPECT_TRUE(r == SRect(SPoint(10, 20), 5, 8, 0));
}

TEST(Geometry, RectUnion)
{
    // Union keeps the left operand's edge value and normalises to a positive size covering both
    // rects. Inclusive 0..1 and 5..6 give 0..6, width 7. A negative width spanning 6..10, joined
    // with 0..1, gives origin 0 and width 10.
    struct {
        const char* what;
        SRect a, b, united;
    } const cases[] = {
        {"two points", SRect(SPoint(10, 10), 0, 0, 0), SRect(SPoint(20, 30), 0, 0, 0),
         SRect(SPoint(10, 10), 10, 20, 0)},
        {"inclusive pixels", SRect(SPoint(0, 0), 2, 2, 1), SRect(SPoint(5, 5), 2, 2, 1),
         SRect(SPoint(0, 0), 7, 7, 1)},
        {"left edge value stays", SRect(SPoint(0, 0), 10, 10, 0), SRect(SPoint(0, 0), 10, 10, 1),
         SRect(SPoint(0, 0), 10, 10, 0)},
        {"inside", SRect(SPoint(0, 0), 10, 10, 0), SRect(SPoint(2, 2), 3, 3, 0),
         SRect(SPoint(0, 0), 10, 10, 0)},
        {"negative width normalises", SRect(SPoint(10, 0), -4, 2, 0), SRect(SPoint(0, 0), 1, 1, 0),
         SRect(SPoint(0, 0), 10, 2, 0)},
    };
    for (const auto& c : cases) {
        SRect u = c.a;
        u += c.b;
        EXPECT_EQ(u, c.united) << c.what << ": " << u.origin.x << "," << u.origin.y << " " << u.width
                               << "x" << u.height << " e" << u.edge;
    }
}

TEST(Geometry, RectFactories)
{
    // FromCorners accepts the corners in either order and sizes by the edge value: 2..5 is 5 − 2 +
    // 1 = 4 wide inclusive and 3 wide exclusive.
    EXPECT_EQ(SRect::FromCorners(SPoint(5, 9), SPoint(2, 3), 1), SRect(SPoint(2, 3), 4, 7, 1));
    EXPECT_EQ(SRect::FromCorners(SPoint(2, 3), SPoint(5, 9), 0), SRect(SPoint(2, 3), 3, 6, 0));
    // FromEdges truncates toward zero separately for the origin and for the size right − left +
    // edge. So 10.2 − 1.9 = 8.3 gives width 8, and inclusive 3 − (−1.9) + 1 = 5.9 gives width 5
    // with origin −1.
    EXPECT_EQ(SRect::FromEdges(1.9, 2.9, 10.2, 12.7, 0), SRect(SPoint(1, 2), 8, 9, 0));
    EXPECT_EQ(SRect::FromEdges(-1.9, -2.9, 3.0, 3.0, 1), SRect(SPoint(-1, -2), 5, 6, 1));
    EXPECT_EQ(SRect::FromEdges(1, 2, 10, 12, 0), SRect(SPoint(1, 2), 9, 10, 0));
    EXPECT_EQ(SRect::FromEdges(1, 2, 10, 12, 1), SRect(SPoint(1, 2), 10, 11, 1));
    // Edges survive a round trip for both edge values.
    for (int edge : {0, 1}) {
        // Integer edges come back unchanged from FromEdges for both edge values.
        const SRect r = SRect::FromEdges(3, 4, 30, 40, edge);
        EXPECT_EQ(EdgesOf(r).left, 3);
        EXPECT_EQ(EdgesOf(r).top, 4);
        EXPECT_EQ(EdgesOf(r).right, 30);
        EXPECT_EQ(EdgesOf(r).bottom, 40);
    }
}

// Rectangles read from packets and settings files can hold any edges: the
// arithmetic wraps or saturates instead of overflowing (UBSan checks it).
TEST(Geometry, ExtremeRectsDoNotOverflow)
{
    // A two-billion span still fits int32: 1e9 − (−1e9) + 1 = 2000000001.
    const SRect wide = SRect::FromEdges(-1000000000, -1000000000, 1000000000, 1000000000, 1);
    EXPECT_EQ(wide.Left(), -1000000000);
    EXPECT_EQ(wide.Right(), 1000000000);
    const SRect corners = SRect::FromCorners(SPoint(1000000000, 1000000000),
                                             SPoint(-1000000000, -1000000000), 1);
    // Extreme corners given in reverse order produce the same rect as the edges.
    EXPECT_EQ(corners, wide);
    (void)wide.Area();
    // The full span does not fit; it must wrap, not overflow.
    const SRect full = SRect::FromEdges(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 1);
    (void)full.Left();
    (void)full.Right();
    (void)SRect::FromCorners(SPoint(INT32_MAX, INT32_MAX), SPoint(INT32_MIN, INT32_MIN), 1);
    (void)SRect(SPoint(INT32_MAX, INT32_MIN), INT32_MIN, INT32_MAX, INT32_MAX).Left();
    (void)SRect(SPoint(INT32_MAX, INT32_MIN), INT32_MAX, INT32_MIN, INT32_MIN).Right();
    // Union and centre of far-apart rectangles wrap as well.
    SRect united(SPoint(INT32_MIN, INT32_MIN), 0, 0, 0);
    // The union of two far-apart points needs a width of 2^32 − 1.
    united += SRect(SPoint(INT32_MAX, INT32_MAX), 0, 0, 0);
    EXPECT_EQ(united.origin, SPoint(INT32_MIN, INT32_MIN));
    EXPECT_EQ(united.width, -1);   // 2^32 - 1 wrapped to 32 bits
    (void)SRect(SPoint(INT32_MAX, INT32_MAX), INT32_MAX, INT32_MAX, 0).Center();
    // Center adds width / 2 with wrapping: INT32_MIN + (−3 / 2 = −1) wraps to INT32_MAX.
    EXPECT_EQ(SRect(SPoint(INT32_MIN, 0), -3, 0, 0).Center(), SPoint(INT32_MAX, 0));
    // Double edges beyond int32 saturate, the origin to INT32_MIN and the size to INT32_MAX.
    const SRect saturated = SRect::FromEdges(-1e300, 0.0, 1e300, 1e300, 0);
    EXPECT_EQ(saturated.origin.x, INT32_MIN);
    EXPECT_EQ(saturated.width, INT32_MAX);
    // A NaN edge becomes 0.
    EXPECT_EQ(SRect::FromEdges(std::nan(""), 0.0, 1.0, 1.0, 0).origin.x, 0);
}

TEST(Geometry, DoubleRect)
{
    // Double rects use the same edge convention: with edge 0, right = 1 + 4 = 5 and bottom = 2 + 6
    // = 8.
    const SDoubleRect r(SDoublePoint(1, 2), 4, 6, 0);
    EXPECT_DOUBLE_EQ(r.Right(), 5);
    EXPECT_DOUBLE_EQ(r.Bottom(), 8);
    EXPECT_TRUE(r.Center() == SDoublePoint(3, 5));
    // Contains includes both edges, and a point just outside either edge fails.
    EXPECT_TRUE(r.Contains({5, 8}));
    EXPECT_TRUE(r.Contains({1, 2}));
    EXPECT_FALSE(r.Contains({5.0000001, 8}));
    EXPECT_FALSE(r.Contains({0.999, 3}));
    // A negative width puts left at 1 − 4 = −3.
    EXPECT_DOUBLE_EQ(SDoubleRect(SDoublePoint(1, 2), -4, 6, 0).Left(), -3);

    SDoubleRect u(SDoublePoint(0, 0), 1, 1, 0);
    // The union covers x from 0 to 3.5 and y from −1 to 1.
    u += SDoubleRect(SDoublePoint(2.5, -1), 1, 1, 0);
    EXPECT_TRUE(u == SDoubleRect(SDoublePoint(0, -1), 3.5, 2, 0));

    EXPECT_TRUE(SDoubleRect(1.0).IsZero());
    EXPECT_FALSE(SDoubleRect(1.0) == SDoubleRect(0.0));
    EXPECT_TRUE(SDoubleRect(SDoublePoint(0.1 + 0.2, 0), 1, 1, 0) == SDoubleRect(SDoublePoint(0.3, 0), 1, 1, 0));
    EXPECT_FALSE(SDoubleRect(SDoublePoint(0, 0), 1, 1.001, 0) == SDoubleRect(SDoublePoint(0, 0), 1, 1, 0));

    // The second argument becomes the result's edge value, as the equality with an edge-1 rect
    // shows.
    const SDoubleRect fromInt(SRect(SPoint(1, 2), 3, 4, 0), 1.0);
    EXPECT_TRUE(fromInt == SDoubleRect(SDoublePoint(1, 2), 3, 4, 1));
    // AsRect rounds the origin and the size half away from zero: (1.5, −1.5) to (2, −2), 2.5 to 3
    // and 3.4 to 3.
    EXPECT_EQ(SDoubleRect(SDoublePoint(1.5, -1.5), 2.5, 3.4, 0).AsRect(1), SRect(SPoint(2, -2), 3, 3, 1));
    // FromCenterSize subtracts half the size: (5 − 2, 5 − 1) = (3, 4).
    EXPECT_TRUE(SDoubleRect::FromCenterSize({5, 5}, {4, 2}, 0) == SDoubleRect(SDoublePoint(3, 4), 4, 2, 0));
}

TEST(Geometry, RangesWrap)
{
    // A range whose low end is above its high end wraps: 350..10 holds values ≥ 350 or ≤ 10, so
    // 355 and 5 are inside while 100 and 11 are outside. Both ends are inclusive in either form.
    struct {
        SRange range;
        int value;
        bool contained;
    } const cases[] = {
        {{350, 10}, 5, true},    {{350, 10}, 355, true}, {{350, 10}, 100, false},
        {{350, 10}, 350, true},  {{350, 10}, 10, true},  {{350, 10}, 11, false},
        {{10, 20}, 20, true},    {{10, 20}, 10, true},   {{10, 20}, 9, false},
        {{10, 20}, 21, false},   {{5, 5}, 5, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.range.Contains(c.value), c.contained) << c.range.low << ".." << c.range.high << " " << c.value;
    }
    // Length is plain high − low with no wrap adjustment, 10 − 350 = −340, and double ranges
    // likewise give 0.25 − 0.5 = −0.25.
    EXPECT_EQ(SRange(350, 10).Length(), -340);
    EXPECT_DOUBLE_EQ(SDoubleRange(SRange(2, 7)).Length(), 5.0);
    EXPECT_DOUBLE_EQ(SDoubleRange(0.5, 0.25).Length(), -0.25);
}

TEST(Geometry, QuadsTiltAndPredicate)
{
    // One point builds a quad from the origin to that size; two points give the upper-left and
    // lower-right corners.
    const SMappingQuad q(SPoint(100, 50));
    EXPECT_EQ(q.upperLeft, SPoint(0, 0));
    EXPECT_EQ(q.upperRight, SPoint(100, 0));
    EXPECT_EQ(q.lowerLeft, SPoint(0, 50));
    EXPECT_EQ(q.lowerRight, SPoint(100, 50));
    const SMappingQuad box(SPoint(1, 2), SPoint(30, 40));
    EXPECT_EQ(box.upperRight, SPoint(30, 2));
    EXPECT_EQ(box.lowerLeft, SPoint(1, 40));
    EXPECT_TRUE(SMappingQuad().IsZero());
    EXPECT_FALSE(q.IsZero());
    EXPECT_TRUE(q != box);
    SMappingQuad copy = box;
    // Self-assignment through *& must keep the value.
    copy = *&copy;
    EXPECT_EQ(copy, box);

    EXPECT_EQ(SDeviceOrientation(1, 2, 3), SDeviceOrientation(1, 2, 3));
    EXPECT_NE(SDeviceOrientation(1, 2, 3), SDeviceOrientation(1, 2, 4));
    EXPECT_EQ(SDeviceOrientation(), SDeviceOrientation(0, 0, 0));

    // P_BETWEEN tests inclusive bounds on unsigned values, so 0xFFFFFFFF falls outside 2..4.
    const P_BETWEEN between(2, 4);
    std::vector<unsigned> hits;
    for (unsigned x : {0u, 1u, 2u, 3u, 4u, 5u, 0xFFFFFFFFu}) {
        if (between(x)) {
            hits.push_back(x);
        }
    }
    EXPECT_EQ(hits, (std::vector<unsigned>{2, 3, 4}));
}

TEST(Geometry, ContainerRecords)
{
    SMultiCal cal;
    // A default calibration has zero counts, zero margins and no data.
    EXPECT_EQ(cal.rows + cal.cols + cal.marginTop + cal.marginBottom + cal.marginLeft + cal.marginRight, 0u);
    EXPECT_TRUE(cal.data.empty());
    cal.rows = 2;
    cal.cols = 3;
    cal.data.assign(6, SPoint(1, -1));
    // After the move only the moved-to object is used.
    SMultiCal moved = std::move(cal);
    EXPECT_EQ(moved.data.size(), 6u);
    SMultiCal copied;
    copied = moved;
    EXPECT_EQ(copied, moved);
    // Data is row-major, so row 1, column 2 of three columns is index 1 × 3 + 2 = 5. Writing to
    // the copy leaves the source untouched.
    copied.data[1 * copied.cols + 2] = SPoint(9, 9);
    EXPECT_EQ(moved.data[5], SPoint(1, -1));

    const SDisplayInfo empty;
    EXPECT_TRUE(empty.displayPath.empty());
    EXPECT_FALSE(empty.isPrimary);
    EXPECT_EQ(empty.displayType, 0);
    EXPECT_EQ(empty.displayOrient, 0u);
    EXPECT_EQ(empty.displayRect, SRect(0));
    EXPECT_TRUE(empty.displayName.empty());

    // The five-argument constructor leaves displayName empty.
    const SDisplayInfo shown("69733248", true, static_cast<EDisplayType>(1), static_cast<EDisplayOrientation>(2),
                             SRect(SPoint(0, 0), 1920, 1080, 0));
    EXPECT_EQ(shown.displayPath, "69733248");
    EXPECT_TRUE(shown.isPrimary);
    EXPECT_EQ(shown.displayType, 1);
    EXPECT_EQ(shown.displayOrient, 2u);
    EXPECT_EQ(shown.displayRect.Width(), 1920);
    EXPECT_TRUE(shown.displayName.empty());
    SDisplayInfo assigned;
    assigned = shown;
    EXPECT_EQ(assigned, shown);
}

TEST(Geometry, PacketByteLayouts)
{
    // The offsets pin int32 fields packed without padding, which the raw word copies below rely
    // on.
    static_assert(offsetof(SPoint, y) == 4);
    static_assert(offsetof(SRegion, right) == 8 && offsetof(SRegion, bottom) == 12);
    static_assert(offsetof(SMappingQuad, upperRight) == 8 && offsetof(SMappingQuad, lowerLeft) == 16 &&
                  offsetof(SMappingQuad, lowerRight) == 24);
    static_assert(offsetof(SDeviceOrientation, tiltZ) == 8);

    const SMappingQuad q(SPoint(1, 2), SPoint(3, 4));
    int32_t words[8];
    std::memcpy(words, &q, sizeof q);
    // Words run upper-left, upper-right, lower-left, lower-right, each x then y, for corners (1,
    // 2) and (3, 4).
    const int32_t expected[8] = {1, 2, 3, 2, 1, 4, 3, 4};
    EXPECT_TRUE(std::equal(std::begin(words), std::end(words), std::begin(expected)));

    const SRegion region(-1, 2, 300, 400);
    int32_t regionWords[4];
    std::memcpy(regionWords, &region, sizeof region);
    // Constructor arguments land in field order, the first in word 0 and the last in word 3.
    EXPECT_EQ(regionWords[0], -1);
    EXPECT_EQ(regionWords[3], 400);
}
