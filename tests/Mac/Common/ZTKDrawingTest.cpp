/*
 * Tests the drawing helpers: rounded-rectangle paths and their element order, stroke outlines,
 * where an angled linear gradient's axis meets the bounds, gradient shade interpolation and its
 * edge cases, fills clipped to a path, and image lookup by name. Small helpers count a path's
 * elements of one type, take an element's end point, and compare points to within 1e-9. The image
 * test uses an overlay fixture whose AddImage supplies the images to look up.
 */
#include "Mac/Common/ZTKDrawing.h"
#include "tests/Mac/Common/OverlayFixture.h"

#include <gtest/gtest.h>

using plat::Color;
using plat::Path;
using plat::Point;
using Type = plat::Path::ElementType;

namespace {

int Count(const Path& p, Type t)
{
    return static_cast<int>(std::count_if(p.Elements().begin(), p.Elements().end(),
                                          [t](const Path::Element& e) { return e.type == t; }));
}

// A curve's end point is its third point; move and line elements hold their end point first.
Point End(const Path::Element& e)
{
    return e.type == Type::CurveTo ? e.points[2] : e.points[0];
}

void ExpectNear(Point a, Point b)
{
    EXPECT_NEAR(a.x, b.x, 1e-9);
    EXPECT_NEAR(a.y, b.y, 1e-9);
}

} // namespace

TEST(ZTKDrawingTest, RoundedRectanglesRunFromTheLowerLeftArcWithFourArcsAndFourLines)
{
    // A 52x52 square with radius 7.8 starts at (0, 7.8), above the lower-left corner, and closes
    // by returning there rather than with a Close element.
    const Path p = ZTKBezierPath::RoundRect({0, 0, 52, 52}, 7.8);
    ASSERT_EQ(p.Elements().size(), 9u);
    EXPECT_EQ(p.Elements()[0].type, Type::MoveTo);
    ExpectNear(p.Elements()[0].points[0], {0, 7.8});
    ExpectNear(End(p.Elements().back()), {0, 7.8});
    EXPECT_EQ(Count(p, Type::CurveTo), 4);
    EXPECT_EQ(Count(p, Type::LineTo), 4);
    EXPECT_EQ(Count(p, Type::Close), 0);
    // The arcs end where the sides begin.
    const Point corners[] = {{7.8, 0}, {52, 7.8}, {44.2, 52}, {0, 44.2}};
    // The curves sit at indices 1, 3, 5 and 7, and each one is followed by the side it leads into.
    for (int i = 0; i < 4; ++i) {
        ExpectNear(End(p.Elements()[static_cast<size_t>(1 + 2 * i)]), corners[i]);
    }
    // Half the shorter side times the fraction.
    const Path f = ZTKBezierPath::RoundRectCornerFraction({0, 0, 100, 40}, 0.5);
    // A 100x40 box with fraction 0.5 gives a radius of 0.5 * 20 = 10.
    ExpectNear(f.Elements()[0].points[0], {0, 10});

    const Path right = ZTKBezierPath::RoundRectOnRight({0, 0, 100, 40}, 5);
    EXPECT_EQ(Count(right, Type::CurveTo), 2);
    // Rounding only the right corners leaves the lower-left corner square, so that path starts and
    // ends at (0, 0); rounding only the left ends back at (0, 5).
    ExpectNear(right.Elements()[0].points[0], {0, 0});
    ExpectNear(End(right.Elements().back()), {0, 0});
    const Path left = ZTKBezierPath::RoundRectOnLeft({0, 0, 100, 40}, 5);
    EXPECT_EQ(Count(left, Type::CurveTo), 2);
    ExpectNear(End(left.Elements().back()), {0, 5});
}

TEST(ZTKDrawingTest, StrokeOutlineMovesPointsOutwardsThenTheReversedPathInwards)
{
    Path square;
    square.MoveTo({0, 0});
    square.LineTo({10, 0});
    square.LineTo({10, 10});
    square.SetLineWidth(2.5);   // moved by 2
    const Path outline = ZTKBezierPath::StrokingPath(square);
    // The three points are pushed out by 2, then the same points in reverse are pushed in by 2:
    // (10, 10) becomes (8, 8), (10, 0) becomes (8, 2) and (0, 0) becomes (2, 2).
    const std::vector<Point> want{{-2, -2}, {12, -2}, {12, 12}, {8, 8}, {8, 2}, {2, 2}};
    ASSERT_EQ(outline.Elements().size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        ExpectNear(End(outline.Elements()[i]), want[i]);
    }
    EXPECT_TRUE(ZTKBezierPath::StrokingPath(Path()).IsEmpty());
}

TEST(ZTKDrawingTest, AngleFillAxesAreCutOffAtTheBounds)
{
    const plat::Rect b{0, 0, 100, 50};
    struct Case {
        double angle;
        Point start, end;
    };
    // On a 100x50 box, 0 degrees runs across the middle from x 0 to 100, 45 degrees runs from (25,
    // 0) to (75, 50), and 180 reverses the 0-degree case.
    const Case cases[] = {{0, {0, 25}, {100, 25}}, {90, {50, 0}, {50, 50}}, {45, {25, 0}, {75, 50}},
                          {180, {100, 25}, {0, 25}}};
    for (const Case& k : cases) {
        const auto [start, end] = LinearGradientAngleEndpoints(b, k.angle);
        EXPECT_NEAR(start.x, k.start.x, 1e-6) << k.angle;
        EXPECT_NEAR(start.y, k.start.y, 1e-6) << k.angle;
        EXPECT_NEAR(end.x, k.end.x, 1e-6) << k.angle;
        EXPECT_NEAR(end.y, k.end.y, 1e-6) << k.angle;
    }
}

TEST(ZTKDrawingTest, GradientShadesInterpolateAndNeverDivideByZero)
{
    const Color red{1, 0, 0, 1};
    const Color blue{0, 0, 1, 1};
    const Color green{0, 1, 0, 1};
    const ZTKColorList two = ColorListFromColorsAndLocations({{red, 0.0}, {blue, 1.0}});
    struct Case {
        const char* what;
        ZTKColorList list;
        double t;
        std::array<double, 4> want;
    };
    // Below the first stop the shade is extrapolated, not clamped: with stops at 0.5 and 1.0, t
    // 0.25 lies half a span before red, giving red 1.5 and blue -0.5; past the last stop it is
    // plain blue.
    const Case cases[] = {
        {"a quarter", two, 0.25, {0.75, 0, 0.25, 1}},
        {"past the last stop", ColorListFromColorsAndLocations({{red, 0.0}, {blue, 0.5}}), 0.8, {0, 0, 1, 1}},
        {"below the first stop", ColorListFromColorsAndLocations({{red, 0.5}, {blue, 1.0}}), 0.25, {1.5, 0, -0.5, 1}},
        {"stops at one place", ColorListFromColorsAndLocations({{red, 0.0}, {green, 0.5}, {blue, 0.5}}), 0.5,
         {0, 1, 0, 1}},
        {"stops at one place, past them", ColorListFromColorsAndLocations({{red, 0.5}, {blue, 0.5}}), 0.5,
         {0, 0, 1, 1}},
    };
    for (const Case& k : cases) {
        double out[4] = {-9, -9, -9, -9};
        ASSERT_TRUE(CalculateGradientShade(k.list, k.t, out)) << k.what;
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(out[i], k.want[static_cast<size_t>(i)], 1e-9) << k.what << " " << i;
        }
    }
    double untouched[4] = {-9, -9, -9, -9};
    // A single stop fails and leaves the output untouched.
    EXPECT_FALSE(CalculateGradientShade(ColorListFromColorsAndLocations({{red, 0.0}}), 0.5, untouched));
    EXPECT_EQ(untouched[0], -9);

    // The shading function keeps its list and its outputs in range.
    auto shade = CreateShadeCalculationFunction(
        std::make_shared<const ZTKColorList>(ColorListFromColorsAndLocations({{red, 0.5}, {blue, 1.0}})));
    // Raw extrapolation at 0 would give red 2 and blue -1, but the function returns plain red.
    EXPECT_EQ(shade(0.0), (Color{1, 0, 0, 1}));
    EXPECT_EQ(CreateShadeCalculationFunction(nullptr)(0.5), Color::Clear());

    // Filled through the path's clip: inside takes the gradient, outside nothing.
    plat::Canvas canvas(100, 50);
    Path p;
    p.AppendRect({0, 0, 50, 50});
    ZTKFillWithLinearGradientAngle(canvas, p, 0, red, blue);
    EXPECT_GT(canvas.PixelAt(1, 25).red, 0.9);
    EXPECT_GT(canvas.PixelAt(48, 25).blue, 0.9);
    EXPECT_EQ(canvas.PixelAt(75, 25), Color::Clear());
}

class ZTKImageTest : public orveltest::OverlayFixture {};

TEST_F(ZTKImageTest, ImagesAreFoundByClearNameAndADocumentNameFindsThePictureOfItsStem)
{
    AddImage("ZoomIn", {1, 0, 0, 1}, 40, 30);
    const auto zoom = ZTKImageNamed("ZoomIn");
    ASSERT_TRUE(zoom);
    EXPECT_EQ(zoom->GetSize(), (plat::Size{40, 30}));
    EXPECT_EQ(zoom->Name(), "ZoomIn");
    // "ZoomIn.pdf" finds the picture of its stem but keeps its own name; an unknown name, or one
    // with no stem before ".pdf", finds nothing.
    const auto pdf = ZTKImageNamed("ZoomIn.pdf");
    ASSERT_TRUE(pdf);
    EXPECT_EQ(pdf->Name(), "ZoomIn.pdf");
    EXPECT_EQ(ZTKImageNamed("ZoomOut"), nullptr);
    EXPECT_EQ(ZTKImageNamed(""), nullptr);
    EXPECT_EQ(ZTKImageNamed(".pdf"), nullptr);
}
