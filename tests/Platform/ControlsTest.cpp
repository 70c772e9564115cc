// What the headless toolkit draws as a desktop toolkit would: a button's
// label centred on it, a radio button's mark (with its dot while selected),
// a box's caption above its line, a titled window's title in its bar, and
// one plain line when the snapshot folder is missing. Text is measured at a
// fixed advance, so the boxes do not depend on the installed fonts.

#include "Platform/Controls.h"
#include "Platform/ProgramName.h"
#include "tests/Platform/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <unistd.h>

using plat::Color;
using plat::Rect;

namespace {

class FixedText {
public:
    FixedText() : mPrevious(plat::SetTextMeasurer(&mMeasurer)) {}
    ~FixedText() { plat::SetTextMeasurer(mPrevious); }

private:
    plat::FixedAdvanceTextMeasurer mMeasurer{7};
    const plat::TextMeasurer* mPrevious;
};

bool NearColor(Color a, Color b)
{
    return std::fabs(a.red - b.red) < 0.08 && std::fabs(a.green - b.green) < 0.08 &&
           std::fabs(a.blue - b.blue) < 0.08 && std::fabs(a.alpha - b.alpha) < 0.08;
}

// The pixel at a point of user space (y up) on a canvas of height h.
Color At(const plat::Canvas& canvas, double x, double y)
{
    return canvas.PixelAt(static_cast<int>(x), canvas.PixelHeight() - 1 - static_cast<int>(y));
}

void ExpectRect(const Rect& got, const Rect& want)
{
    EXPECT_DOUBLE_EQ(got.x, want.x);
    EXPECT_DOUBLE_EQ(got.y, want.y);
    EXPECT_DOUBLE_EQ(got.width, want.width);
    EXPECT_DOUBLE_EQ(got.height, want.height);
}

// True when some pixel of the rectangle (user space) is darker than `grey`.
bool HasInk(const plat::Canvas& canvas, const Rect& r, double grey)
{
    for (int y = static_cast<int>(r.y); y < static_cast<int>(r.MaxY()); ++y) {
        for (int x = static_cast<int>(r.x); x < static_cast<int>(r.MaxX()); ++x) {
            const Color c = At(canvas, x, y);
            if (c.alpha > 0.5 && c.red < grey && c.green < grey && c.blue < grey) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

TEST(ControlsTest, APushButtonsLabelIsCentredOnItsBezelInEveryState)
{
    const FixedText fixed;
    struct Case {
        Rect frame;
        int bezel;
        const char* title;
        Rect box;
    } cases[] = {
        // 9 characters at 7 points in the system font (13 points) on a
        // 110 x 32 button whose bezel lies 2 points inside.
        {{280, 330, 110, 32}, plat::kBezelRoundedPush, "Backup...", {23.5, 9.5, 63, 13}},
        {{0, 0, 226, 32}, plat::kBezelRoundedPush, "Remove Tablet Software", {36, 9.5, 154, 13}},
        // Square bezels fill the frame.
        {{0, 0, 100, 20}, plat::kBezelRegularSquare, "OK", {43, 3.5, 14, 13}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        plat::Button button(c.frame);
        button.SetBezelStyle(c.bezel);
        button.SetTitle(c.title);
        ExpectRect(button.TitleBox(), c.box);
        const Rect bezel = button.BezelRect();
        EXPECT_DOUBLE_EQ(button.TitleBox().MidX(), bezel.MidX());
        EXPECT_DOUBLE_EQ(button.TitleBox().MidY(), bezel.MidY());
        button.SetEnabled(false);
        ExpectRect(button.TitleBox(), c.box);
        EXPECT_EQ(button.DrawnTitle().attributes.foreground, Color::Gray(0.6));
    }
}

TEST(ControlsTest, RadioCellsDrawTheirMarkWithADotOnlyOnTheSelectedOne)
{
    const FixedText fixed;
    plat::RadioGroup group(Rect(20, 300, 240, 60));
    auto current = group.AddCell("Current User", 1);
    auto all = group.AddCell("All Users", 0);
    ASSERT_EQ(current->Type(), plat::ButtonType::Radio);
    // The label beside the mark, centred in the cell's height.
    const Rect mark = current->MarkRect();
    ExpectRect(mark, {1, 2, 14, 14});
    ExpectRect(current->TitleBox(), {20, 2.5, 84, 13});

    auto draw = [](plat::Button& cell) {
        auto canvas = std::make_unique<plat::Canvas>(static_cast<int>(cell.Frame().width),
                                                     static_cast<int>(cell.Frame().height));
        canvas->FillRect({0, 0, cell.Frame().width, cell.Frame().height}, Color::Gray(0.93));
        cell.Draw(*canvas);
        return canvas;
    };
    const Color accent{0.18, 0.45, 0.92, 1};
    for (int selected : {1, 0, 1}) {
        SCOPED_TRACE(selected);
        group.SelectCellWithTag(selected);
        plat::Button& on = selected == 1 ? *current : *all;
        plat::Button& off = selected == 1 ? *all : *current;
        EXPECT_TRUE(on.State());
        EXPECT_FALSE(off.State());
        EXPECT_EQ(group.SelectedCell(), &on);
        const auto onCanvas = draw(on);
        const auto offCanvas = draw(off);
        // Selected: the filled mark with its white dot in the middle.
        EXPECT_TRUE(NearColor(At(*onCanvas, mark.MidX(), mark.MidY()), Color::White()));
        EXPECT_TRUE(NearColor(At(*onCanvas, mark.MidX() + 4.5, mark.MidY()), accent));
        // Not selected: an empty ring, white inside.
        EXPECT_TRUE(NearColor(At(*offCanvas, mark.MidX() + 4.5, mark.MidY()), Color::White()));
        EXPECT_TRUE(NearColor(At(*offCanvas, mark.MidX(), mark.MidY()), Color::White()));
        EXPECT_FALSE(NearColor(At(*offCanvas, mark.x + 0.5, mark.MidY()), Color::Gray(0.93)));   // its ring
        EXPECT_TRUE(NearColor(At(*offCanvas, mark.x - 1 + 0.5, mark.MidY()), Color::Gray(0.93)));
    }
}

TEST(ControlsTest, ABoxCaptionSitsAboveItsLineAndItsContentInside)
{
    const FixedText fixed;
    plat::Box box(Rect(14, 12, 492, 236));
    box.SetTitle("Log");
    const Rect border = box.BorderRect();
    const Rect caption = box.TitleBox();
    EXPECT_GE(caption.y, border.MaxY());
    EXPECT_LE(caption.MaxY(), 236.0);
    EXPECT_DOUBLE_EQ(caption.width, 21.0);
    const Rect inside = box.ContentRect();
    EXPECT_GT(inside.x, border.x);
    EXPECT_LT(inside.MaxY(), border.MaxY());
    // Without a caption the line takes the whole frame.
    box.SetTitle("");
    EXPECT_DOUBLE_EQ(box.BorderRect().height, 236.0);
}

TEST(ControlsTest, ATitledWindowDrawsItsTitleCentredInItsBar)
{
    const FixedText fixed;
    plat::Window window(Rect(0, 0, 300, 100), plat::kWindowTitled | plat::kWindowMiniaturizable);
    window.SetTitle("Touch Data");
    const Rect bar = window.TitleBarRect();
    ExpectRect(bar, {0, 100, 300, plat::Window::kTitleBarHeight});
    ExpectRect(window.TitleBox(), {115, 104.5, 70, 13});
    auto canvas = window.Render();
    // The bar is drawn over the window's top (its line at the bottom), and
    // the title's text is there.
    EXPECT_FALSE(NearColor(At(*canvas, 250, 100), window.BackgroundColor()));
    EXPECT_TRUE(HasInk(*canvas, window.TitleBox(), 0.5));
    // Borderless windows have none.
    plat::Window overlay(Rect(0, 0, 50, 50), plat::kWindowBorderless);
    ExpectRect(overlay.TitleBarRect(), {0, 0, 0, 0});
}

TEST(ControlsTest, AMissingSnapshotFolderIsSaidOncePlainly)
{
    const std::string folder = "/tmp/orvel-no-such-snapshots-" + std::to_string(::getpid());
    const orveltest::ScopedEnv env("ORVEL_WINDOW_SNAPSHOTS", folder);
    plat::Window window(Rect(0, 0, 20, 20), plat::kWindowTitled);
    testing::internal::CaptureStderr();
    window.OrderFront();
    window.OrderFront();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, std::string(plat::ProgramName()) + ": the window snapshots folder " + folder +
                        " does not exist; no pictures are written\n");
    EXPECT_FALSE(std::filesystem::exists(folder));
}
