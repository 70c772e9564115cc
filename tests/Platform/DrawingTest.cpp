/*
 * Tests plat's drawing layer: building and reversing a Path, a Canvas that draws with y pointing
 * up but reads pixels from the top row, writing a PNG and reading an image back, text measurement,
 * and what happens when the drawing library cannot be loaded. Pictures go into a fresh folder
 * under /tmp, are read back through Image::FromFile, and the folder is removed at the end.
 * SetTextMeasurer and SetDrawingLibraryFileName each return what they replaced, so each test
 * restores the process-wide setting it changed.
 */
#include "Platform/Bundle.h"
#include "Platform/Drawing.h"
#include "Platform/Files.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

using plat::Canvas;
using plat::Color;
using plat::Path;
using plat::Point;
using plat::Rect;

#ifndef ORVEL_FUZZ_CORPUS
// When the build does not set it, the corpus path is taken relative to the test fixtures folder.
#define ORVEL_FUZZ_CORPUS ORVEL_TEST_FIXTURES "/../../fuzz/corpus"
#endif

namespace {

using Type = Path::ElementType;

// Drawn colors can be off by rounding, so each channel is compared within the tolerance; exact
// equality is used only for Clear.
bool Near(Color a, Color b, double tolerance = 0.02)
{
    return std::fabs(a.red - b.red) <= tolerance && std::fabs(a.green - b.green) <= tolerance &&
           std::fabs(a.blue - b.blue) <= tolerance && std::fabs(a.alpha - b.alpha) <= tolerance;
}

// mkdtemp fills in the XXXXXX in place; if it fails, /tmp itself is used.
std::string DrawingTempFolder()
{
    char pattern[] = "/tmp/orvel-drawing-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    return made ? made : "/tmp";
}

} // namespace

TEST(PathTest, TangentArcThroughARightAngleIsAQuarterCircleCurve)
{
    Path p;
    p.MoveTo({0, 5});
    // The start (0,5) and the end (5,0) are already the tangent points of a radius-5 arc at the
    // corner (0,0), so no line comes first and the path gets exactly one curve.
    p.ArcFromPoint({0, 0}, {5, 0}, 5);
    ASSERT_EQ(p.Elements().size(), 2u);
    const Path::Element& arc = p.Elements()[1];
    EXPECT_EQ(arc.type, Type::CurveTo);
    EXPECT_NEAR(arc.points[2].x, 5, 1e-9);
    EXPECT_NEAR(arc.points[2].y, 0, 1e-9);
    // The control points lie on the tangents, 0.5523 of the radius out.
    EXPECT_NEAR(arc.points[0].x, 0, 1e-9);
    // 5 - 5 * 0.5522847 is about 2.2386.
    EXPECT_NEAR(arc.points[0].y, 5 - 5 * 0.5522847, 1e-5);
    EXPECT_NEAR(arc.points[1].x, 5 - 5 * 0.5522847, 1e-5);
    EXPECT_NEAR(arc.points[1].y, 0, 1e-9);

    // A start away from the arc gets a line to its first tangent point;
    // collinear points, or no radius, give a line to the corner.
    Path q;
    q.MoveTo({0, 20});
    // The start (0,20) lies 15 past the first tangent point (0,5), so a line to (0,5) comes before
    // the curve, which makes three elements.
    q.ArcFromPoint({0, 0}, {5, 0}, 5);
    ASSERT_EQ(q.Elements().size(), 3u);
    EXPECT_EQ(q.Elements()[1].type, Type::LineTo);
    EXPECT_NEAR(q.Elements()[1].points[0].x, 0, 1e-9);
    EXPECT_NEAR(q.Elements()[1].points[0].y, 5, 1e-9);
    Path r;
    r.MoveTo({0, 0});
    // (0,0), (5,0) and (10,0) are collinear.
    r.ArcFromPoint({5, 0}, {10, 0}, 3);
    // A zero radius likewise gives only a line to the corner (5,5).
    r.ArcFromPoint({5, 5}, {6, 6}, 0);
    EXPECT_EQ(r.Elements()[1], (Path::Element{Type::LineTo, {{5, 0}, {}, {}}}));
    EXPECT_EQ(r.Elements()[2], (Path::Element{Type::LineTo, {{5, 5}, {}, {}}}));
}

TEST(PathTest, ReversedRunsEachSubpathBackwardsWithSwappedControls)
{
    Path p;
    p.MoveTo({0, 0});
    p.LineTo({10, 0});
    p.CurveTo({11, 1}, {12, 2}, {10, 10});
    p.Close();
    p.MoveTo({50, 50});
    p.LineTo({60, 50});
    // Each subpath runs backwards from its last point. The closed subpath starts at (10,10), the
    // curve's two control points swap, and Close stays last; the open subpath simply flips.
    const Path r = p.Reversed();
    const std::vector<Path::Element> expected{
        {Type::MoveTo, {{10, 10}, {}, {}}}, {Type::CurveTo, {{12, 2}, {11, 1}, {10, 0}}},
        {Type::LineTo, {{0, 0}, {}, {}}},   {Type::Close, {}},
        {Type::MoveTo, {{60, 50}, {}, {}}}, {Type::LineTo, {{50, 50}, {}, {}}},
    };
    EXPECT_EQ(r.Elements(), expected);
    // The bounds span both subpaths, from (0,0) to (60,50); an empty path gives an empty Rect.
    EXPECT_EQ(p.Bounds(), (Rect{0, 0, 60, 50}));
    EXPECT_EQ(Path().Bounds(), Rect());
}

TEST(CanvasTest, DrawsWithYUpAndReadsPixelsFromTheTopRow)
{
    Canvas c(20, 10);
    c.FillRect({0, 0, 20, 5}, Color{1, 0, 0, 1});   // the lower half
    // The fill covers y 0 to 5 upwards, which is rows 5 to 9 when read from the top, so (3,8) is
    // red and (3,2) is clear.
    EXPECT_TRUE(Near(c.PixelAt(3, 8), Color{1, 0, 0, 1}));
    EXPECT_EQ(c.PixelAt(3, 2), Color::Clear());
    // Pixels outside the canvas read as Clear.
    EXPECT_EQ(c.PixelAt(-1, 0), Color::Clear());
    EXPECT_EQ(c.PixelAt(20, 0), Color::Clear());
    // The oval fills the right half, centered at (15,5) with radius 5, so (15,2) is inside and
    // keeps the half alpha.
    c.FillOval({10, 0, 10, 10}, Color{0, 0, 1, 0.5});
    EXPECT_TRUE(Near(c.PixelAt(15, 2), Color{0, 0, 1, 0.5}));
}

TEST(CanvasTest, APngWrittenReadsBackAsAnImageOfItsSizeAndPixels)
{
    const std::string folder = DrawingTempFolder();
    Canvas c(7, 3);
    c.FillRect({0, 0, 7, 3}, Color{0, 1, 0, 1});
    ASSERT_TRUE(c.WritePNG(folder + "/green.png"));
    const auto image = plat::Image::FromFile(folder + "/green.png");
    ASSERT_TRUE(image);
    EXPECT_EQ(plat::ImagePixelSize(*image), (plat::Size{7, 3}));

    // Drawn stretched into another canvas, top row to the top.
    Canvas half(4, 4);
    half.FillRect({0, 0, 4, 4}, Color{0, 1, 0, 1});
    // y 2 to 4 is the upper half in y-up terms, so this picture is red on top and green below.
    half.FillRect({0, 2, 4, 2}, Color{1, 0, 0, 1});
    ASSERT_TRUE(half.WritePNG(folder + "/half.png"));
    Canvas target(8, 8);
    target.DrawImage(*plat::Image::FromFile(folder + "/half.png"), {0, 0, 8, 8});
    // Stretched to 8 by 8, row 1 from the top is red and row 6 is green, so the image keeps its
    // top row at the top.
    EXPECT_TRUE(Near(target.PixelAt(4, 1), Color{1, 0, 0, 1}));
    EXPECT_TRUE(Near(target.PixelAt(4, 6), Color{0, 1, 0, 1}));

    const plat::Image notPNG(plat::Image::Format::PDF, {'%', 'P', 'D', 'F'});
    // Bytes that are not a PNG have no pixel size.
    EXPECT_EQ(plat::ImagePixelSize(notPNG), std::nullopt);
    target.DrawImage(notPNG, {0, 0, 8, 8});   // draws nothing, no failure

    // A header that claims a huge picture is refused before decoding.
    const auto huge = plat::Image::FromFile(std::string(ORVEL_FUZZ_CORPUS) + "/PictureBytes/huge-header.png");
    ASSERT_TRUE(huge);
    // The size is still read from the header, even though the picture is never decoded.
    EXPECT_EQ(plat::ImagePixelSize(*huge), (plat::Size{100000, 100000}));
    Canvas untouched(4, 4);
    untouched.DrawImage(*huge, {0, 0, 4, 4});
    // Drawing the refused picture leaves the canvas clear.
    EXPECT_EQ(untouched.PixelAt(2, 2), Color::Clear());
    std::filesystem::remove_all(folder);
}

TEST(TextMeasurerTest, FixedAdvanceCountsCodePointsAndCairoMeasuresRealText)
{
    const plat::FixedAdvanceTextMeasurer fixed(7);
    // 3 code points at 7 each give a width of 21; the height is the font size, 16.
    EXPECT_EQ(fixed.Measure("abc", {"", 16, false}), (plat::Size{21, 16}));
    // The two-byte ä and x are 2 code points, which gives 14 rather than 3 bytes times 7.
    EXPECT_EQ(fixed.Measure("\xC3\xA4x", {"", 11, true}), (plat::Size{14, 11}));   // "äx"
    EXPECT_EQ(fixed.Measure("", {"", 11, true}), plat::Size{});

    const auto* previous = plat::SetTextMeasurer(&fixed);
    // MeasureString goes through the installed measurer: 4 code points at 7 each give 28.
    EXPECT_EQ(plat::MeasureString({"abcd", {}}).width, 28);
    plat::SetTextMeasurer(previous);

    const plat::CairoTextMeasurer real;
    const plat::Size narrow = real.Measure("ii", {"", 12, false});
    const plat::Size wide = real.Measure("WWWWWW", {"", 12, false});
    EXPECT_GT(wide.width, narrow.width);
    EXPECT_GT(narrow.height, 0);
}

TEST(DrawingLibraryTest, WithoutItNothingIsDrawnNothingFailsAndItIsSaidOnce)
{
    const std::string folder = DrawingTempFolder();
    Canvas before(4, 4);   // made with the library, and keeps it
    ASSERT_TRUE(before.IsValid());
    orveltest::DiagCapture diag;
    const std::string previous = plat::SetDrawingLibraryFileName("liborvel-no-such-drawing-library.so.2");

    EXPECT_FALSE(plat::DrawingLibraryAvailable());
    Canvas c(8, 8);
    // A canvas made after the swap has no library and is invalid.
    EXPECT_FALSE(c.IsValid());
    // Each drawing call on an invalid canvas does nothing and does not fail, including drawing it
    // into a valid canvas or a valid canvas into it.
    c.FillRect({0, 0, 8, 8}, Color{1, 0, 0, 1});
    c.DrawText({"text", {}}, {0, 0, 8, 8});
    c.WithOpacity(0.5, [&] { c.FillOval({0, 0, 8, 8}, Color::Black()); });
    c.DrawCanvas(before, {0, 0, 8, 8});
    before.DrawCanvas(c, {0, 0, 4, 4});
    EXPECT_EQ(c.PixelAt(4, 4), Color::Clear());
    EXPECT_FALSE(c.WritePNG(folder + "/none.png"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/none.png"));
    // Text gets a rough size, so that windows still lay out.
    EXPECT_EQ(plat::CairoTextMeasurer().Measure("abcd", {"", 10, false}), (plat::Size{22, 10}));

    // The earlier canvas keeps its library and still draws.
    before.FillRect({0, 0, 4, 4}, Color{0, 0, 1, 1});
    EXPECT_TRUE(Near(before.PixelAt(1, 1), Color{0, 0, 1, 1}));

    size_t said = 0;
    for (const std::string& message : diag.SyslogMessages()) {
        // Counts the messages that begin with the notice; exactly one is expected, even though
        // many calls failed.
        said += message.find("Cannot load the drawing library liborvel-no-such-drawing-library.so.2") == 0 ? 1 : 0;
    }
    EXPECT_EQ(said, 1u);

    plat::SetDrawingLibraryFileName(previous);
    // Putting the old file name back makes the library available again for new canvases.
    EXPECT_TRUE(plat::DrawingLibraryAvailable());
    EXPECT_TRUE(Canvas(2, 2).IsValid());
    std::filesystem::remove_all(folder);
}
