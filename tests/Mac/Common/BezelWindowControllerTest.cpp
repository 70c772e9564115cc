/*
 * Drives the bezel cue through its controller under the overlay fixture's pointer, screen and
 * timers, which RunFor lets run for a given number of seconds. Each test builds a gesture cue or a
 * bare controller and feeds it a zoom or rotate report, a display mode or a size to fit. It then
 * reads back window frames, view visibility, alpha over time, the chosen picture or rendered
 * pixels. The fixture's four solid-colour images serve as the cue pictures, so a rendered pixel
 * shows which picture is drawn.
 */
#include "Mac/Common/BezelWindowController.h"
#include "Mac/Common/BezelWindowLayout.h"
#include "Mac/Common/MacGestureVisualCue.h"
#include "Mac/Common/ZTKDrawing.h"
#include "tests/Mac/Common/OverlayFixture.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using plat::Rect;

namespace {

// Adds the four cue pictures and two helpers to the overlay fixture; each test gets a fresh
// fixture, so images and pointer are set again every time.
class BezelWindowTest : public orveltest::OverlayFixture {
protected:
    void SetUp() override
    {
        OverlayFixture::SetUp();
        // Each picture gets its own solid colour so a pixel tells which one is drawn; ZoomIn is
        // pure red, which the render test checks at the box centre.
        AddImage("ZoomIn", {1, 0, 0, 1}, 32, 32);
        AddImage("ZoomOut", {0, 1, 0, 1}, 32, 32);
        AddImage("RotationCCW", {0, 0, 1, 1}, 32, 32);
        AddImage("RotationCW", {1, 1, 0, 1}, 32, 32);
    }
    // The pointer in bottom-left screen coordinates.
    void PointerAt(double x, double y) { plat::SetMouseLocation(x, 900 - y); }
    // Counts content views whose hidden flag is clear; a shown cue should leave exactly one, and a
    // closed cue none.
    int VisibleContentViews(const OBezelWindowController& c) const
    {
        int n = 0;
        for (const auto& v : c.ContentViews()) {
            n += v->IsHidden() ? 0 : 1;
        }
        return n;
    }
};

} // namespace

TEST_F(BezelWindowTest, ACueAtThePointerIsTheImageInABoxBelowAndLeftOfItThatFadesAndCloses)
{
    PointerAt(500, 400);
    CMacGestureVisualCue cue;
    OBezelWindowController& c = cue.Controller();
    const plat::Window& w = c.BezelWindow();
    // The window ignores mouse events, so clicks pass through to whatever lies under the cue.
    EXPECT_EQ(w.Level(), plat::kPopUpMenuWindowLevel);
    EXPECT_TRUE(w.IgnoresMouseEvents());
    EXPECT_FALSE(w.IsOpaque());

    cue.SetZoomFraction(15, 15);
    // A 32×32 image gives a 52×52 box, the image plus 20, whose origin is the pointer minus the
    // box size minus 10: 500 − 52 − 10 = 438 and 400 − 52 − 10 = 338.
    EXPECT_EQ(w.Frame(), (Rect{438, 338, 52, 52}));
    EXPECT_EQ(c.DisplayMode(), 1);
    const plat::ImageView* image = c.Picture("mImageView");
    ASSERT_TRUE(image && image->GetPicture());
    EXPECT_EQ(image->GetPicture()->Name(), "ZoomIn");
    EXPECT_EQ(image->GetPicture()->GetSize(), (plat::Size{32, 32}));
    EXPECT_EQ(c.ContentViewForMode(1)->Frame(), (Rect{0, 0, 52, 52}));
    EXPECT_TRUE(w.IsVisible());
    EXPECT_EQ(VisibleContentViews(c), 1);

    // Opaque for half a second, then about 20 steps down over the next half.
    RunFor(0.5);
    EXPECT_EQ(w.AlphaValue(), 1.0);
    EXPECT_FALSE(c.IsFading());
    std::vector<double> alphas;
    // Samples every 25 ms until the window closes; a half-second fade gives about 20 samples, each
    // no higher than the one before, ending at zero.
    for (int i = 0; i < 30 && w.IsVisible(); ++i) {
        RunFor(0.025);
        alphas.push_back(w.AlphaValue());
    }
    EXPECT_GE(alphas.size(), 19u);
    EXPECT_LE(alphas.size(), 21u);
    EXPECT_TRUE(std::is_sorted(alphas.rbegin(), alphas.rend()));
    EXPECT_NEAR(alphas.back(), 0.0, 1e-9);
    EXPECT_FALSE(w.IsVisible());
    EXPECT_EQ(VisibleContentViews(c), 0);
}

TEST_F(BezelWindowTest, ACueDuringTheFadeStopsItWithoutClosingAndStartsTheVisiblePeriodAgain)
{
    PointerAt(500, 400);
    CMacGestureVisualCue cue;
    OBezelWindowController& c = cue.Controller();
    cue.SetRotateFraction(-3, 15);
    EXPECT_EQ(c.Picture("mImageView")->GetPicture()->Name(), "RotationCW");
    // At 0.75 s the half-second fade is a quarter done, so alpha has already dropped below 0.6.
    RunFor(0.75);
    EXPECT_TRUE(c.IsFading());
    EXPECT_LT(c.BezelWindow().AlphaValue(), 0.6);

    // The new report moves the box to the new pointer (600 − 62 = 538, 300 − 62 = 238), switches
    // to the counter-clockwise picture, restores full alpha and stops the fade.
    PointerAt(600, 300);
    cue.SetRotateFraction(3, 15);
    EXPECT_EQ(c.BezelWindow().AlphaValue(), 1.0);
    EXPECT_FALSE(c.FadeAnimation().IsAnimating());
    EXPECT_EQ(c.BezelWindow().Frame(), (Rect{538, 238, 52, 52}));
    EXPECT_EQ(c.Picture("mImageView")->GetPicture()->Name(), "RotationCCW");
    // 0.45 s after the new report its fresh visible period has not run out; a further 0.6 s covers
    // the rest of it and the whole fade.
    RunFor(0.45);
    EXPECT_TRUE(c.BezelWindow().IsVisible());
    EXPECT_EQ(c.BezelWindow().AlphaValue(), 1.0);   // the stopped fade never ended
    RunFor(0.6);
    EXPECT_FALSE(c.BezelWindow().IsVisible());
}

TEST_F(BezelWindowTest, ACueShownPerReportFollowsThePointerLooksAsShownFreshAndFadesHalfASecondAfterItsLast)
{
    PointerAt(500, 400);
    CMacGestureVisualCue cue;
    OBezelWindowController& c = cue.Controller();
    cue.SetZoomFraction(1, 1);
    // Reports arrive every 0.1 s, inside the half-second visible period, so the fade never starts
    // and each report moves the box 10 points right with the pointer.
    for (int i = 1; i <= 8; ++i) {
        RunFor(0.1);
        PointerAt(500 + 10 * i, 400);
        cue.SetZoomFraction(2, 1);
        EXPECT_EQ(c.BezelWindow().Frame(), (Rect{438 + 10.0 * i, 338, 52, 52})) << i;
        EXPECT_EQ(c.BezelWindow().AlphaValue(), 1.0) << i;
    }
    EXPECT_EQ(c.MainView().Frame(), (Rect{0, 0, 52, 52}));
    EXPECT_EQ(c.ContentViewForMode(1)->Frame(), (Rect{0, 0, 52, 52}));
    EXPECT_EQ(VisibleContentViews(c), 1);

    // Drawn exactly as a cue shown once at the same place.
    CMacGestureVisualCue fresh;
    fresh.SetZoomFraction(1, 1);
    EXPECT_EQ(fresh.Controller().BezelWindow().Frame(), c.BezelWindow().Frame());
    // Compares the two renders pixel by pixel; any differing pixel means the repeated reports
    // changed the drawing.
    const auto shown = c.BezelWindow().Render();
    const auto once = fresh.Controller().BezelWindow().Render();
    ASSERT_EQ(shown->PixelWidth(), once->PixelWidth());
    ASSERT_EQ(shown->PixelHeight(), once->PixelHeight());
    int differing = 0;
    for (int y = 0; y < shown->PixelHeight(); ++y) {
        for (int x = 0; x < shown->PixelWidth(); ++x) {
            differing += shown->PixelAt(x, y) == once->PixelAt(x, y) ? 0 : 1;
        }
    }
    EXPECT_EQ(differing, 0);

    // 0.475 s after the last report the cue is still opaque; 0.05 s more passes the 0.5 s mark and
    // the fade has begun.
    RunFor(0.475);
    EXPECT_FALSE(c.IsFading());
    EXPECT_EQ(c.BezelWindow().AlphaValue(), 1.0);
    RunFor(0.05);
    EXPECT_TRUE(c.IsFading());
    RunFor(0.5);
    EXPECT_FALSE(c.BezelWindow().IsVisible());
}

TEST_F(BezelWindowTest, ACueShownAgainAfterItsWindowWasChangedOrClosedIsLaidOutAnew)
{
    PointerAt(500, 400);
    CMacGestureVisualCue cue;
    OBezelWindowController& c = cue.Controller();
    const Rect cueFrame{438, 338, 52, 52};
    // What the window may have gone through since the cue last showed.
    const std::vector<std::function<void()>> changes = {
        [&] { c.ContentViewForMode(1)->SetFrame({0, 0, 10, 10}); },
        [&] { c.SetBezelWindowSize({0, 0, 300, 200}); },
        [&] { c.BezelWindow().SetFrame({5, 5, 52, 52}, false); },
        [&] { c.SetDisplayMode(0); },
        [&] { c.SetImage(nullptr); },
        [&] { c.Picture("mImageView")->SetPicture(nullptr); },
        [&] { c.ContentViewForMode(1)->SetHidden(true); },
        [&] { RunFor(1.1); },   // faded and closed
    };
    // Each disturbance is applied between two identical zoom reports. The second report must
    // rebuild frame, mode, view visibility and picture whatever was changed, including a window
    // that had already faded and closed.
    for (size_t i = 0; i < changes.size(); ++i) {
        cue.SetZoomFraction(1, 1);
        changes[i]();
        cue.SetZoomFraction(1, 1);
        EXPECT_EQ(c.BezelWindow().Frame(), cueFrame) << i;
        EXPECT_EQ(c.MainView().Frame(), (Rect{0, 0, 52, 52})) << i;
        EXPECT_EQ(c.ContentViewForMode(1)->Frame(), (Rect{0, 0, 52, 52})) << i;
        EXPECT_FALSE(c.ContentViewForMode(1)->IsHidden()) << i;
        EXPECT_EQ(c.DisplayMode(), 1) << i;
        EXPECT_EQ(c.Picture("mImageView")->GetPicture()->Name(), "ZoomIn") << i;
        EXPECT_TRUE(c.BezelWindow().IsVisible()) << i;
    }
}

TEST_F(BezelWindowTest, ConsumedAmountDecidesWhetherAndWhichPictureIsShown)
{
    struct Case {
        double consumed, amount;
        const char* zoom;     // null: nothing shown
        const char* rotate;
    };
    // The sign of consumed picks the picture: positive gives ZoomIn or RotationCCW, negative gives
    // ZoomOut or RotationCW. A zero consumed shows nothing, and the sign of amount, or a zero
    // amount, does not matter, as the 5/−15 and 5/0 rows show.
    const Case cases[] = {
        {15, 15, "ZoomIn", "RotationCCW"},  {-30, 15, "ZoomOut", "RotationCW"},
        {5, -15, "ZoomIn", "RotationCCW"},  {5, 0, "ZoomIn", "RotationCCW"},
        {0, 15, nullptr, nullptr},          {0, 0, nullptr, nullptr},
    };
    for (const Case& k : cases) {
        // A fresh cue for each case, so no picture from an earlier case can remain.
        CMacGestureVisualCue cue;
        cue.SetZoomFraction(k.consumed, k.amount);
        const auto* shown = cue.Controller().Picture("mImageView")->GetPicture().get();
        EXPECT_EQ(cue.Controller().BezelWindow().IsVisible(), k.zoom != nullptr) << k.consumed << "/" << k.amount;
        // A missing picture is compared as an empty name.
        EXPECT_EQ(shown ? shown->Name() : "", k.zoom ? k.zoom : "") << k.consumed << "/" << k.amount;
        CMacGestureVisualCue turn;
        turn.SetRotateFraction(k.consumed, k.amount);
        shown = turn.Controller().Picture("mImageView")->GetPicture().get();
        EXPECT_EQ(shown ? shown->Name() : "", k.rotate ? k.rotate : "") << k.consumed << "/" << k.amount;
    }
    // The seam hands out the overlay's cue.
    EXPECT_TRUE(std::dynamic_pointer_cast<CMacGestureVisualCue>(CGestureVisualCue::New()));
}

TEST_F(BezelWindowTest, AMissingImageShowsAnEmptyBoxAndAnEndlessShowKeepsTheWindow)
{
    PointerAt(100, 100);
    OBezelWindowController c;
    c.ShowWindowWithImage(ZTKImageNamed("NoSuchPicture"));
    // With no image the box is only the 20-point padding: 100 − 20 − 10 = 70 on both axes.
    EXPECT_EQ(c.BezelWindow().Frame(), (Rect{70, 70, 20, 20}));
    // An infinite visible time arms no fade timer, so five seconds later the window is still fully
    // opaque.
    c.ShowWindowForTimeInterval(std::numeric_limits<double>::infinity(), 0.5);
    EXPECT_FALSE(c.HasPendingFadeTimer());
    RunFor(5);
    EXPECT_TRUE(c.BezelWindow().IsVisible());
    EXPECT_EQ(c.BezelWindow().AlphaValue(), 1.0);
}

TEST_F(BezelWindowTest, DisplayModesHideOnlyTheViewsTheyReplaceAndAModeOutOfRangeSelectsNothing)
{
    OBezelWindowController c;
    c.SetDisplayMode(12);   // the QRM six-button left view
    c.SetDisplayMode(8);    // the QLV5100 left strip
    // Mode 16 hides the mode-12 view, while mode 10 below leaves the mode-8 view shown, so a mode
    // hides only the view it takes the place of.
    c.SetDisplayMode(16);   // hides the six-button view first
    EXPECT_TRUE(c.ContentViewForMode(12)->IsHidden());
    EXPECT_FALSE(c.ContentViewForMode(16)->IsHidden());
    c.SetDisplayMode(10);   // does not hide the strip
    EXPECT_FALSE(c.ContentViewForMode(8)->IsHidden());
    EXPECT_FALSE(c.ContentViewForMode(10)->IsHidden());

    // Records every view's hidden flag, to show that the out-of-range calls below change none.
    std::vector<bool> before;
    for (const auto& v : c.ContentViews()) {
        before.push_back(v->IsHidden());
    }
    orveltest::DiagCapture diag;
    // Mode 22 is stored as given but has no view, so GetViewForMode answers null.
    c.SetDisplayMode(22);
    EXPECT_EQ(c.DisplayMode(), 22);
    EXPECT_EQ(c.GetViewForMode(), nullptr);
    c.SetDisplayMode(-1);
    c.SetStringList({"a"});   // talks to no view
    c.LoadDataIntoUI();
    std::vector<bool> after;
    for (const auto& v : c.ContentViews()) {
        after.push_back(v->IsHidden());
    }
    EXPECT_EQ(after, before);
    EXPECT_TRUE(diag.HasAssertion("\"Case Not Handled!\""));
    // At least three records are expected; the first two carry the same assertion text raised from
    // two different places in the controller.
    const auto records = diag.Records();
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records[0].text, "Assert:(\"Case Not Handled!\") in Mac/Common/Controllers/OBezelWindowController at 513\n");
    EXPECT_EQ(records[1].text, "Assert:(\"Case Not Handled!\") in Mac/Common/Controllers/OBezelWindowController at 332\n");
}

TEST_F(BezelWindowTest, WidthFittingReplacesTheReferenceFieldByTheWidestLabelUpToThreeQuartersOfTheScreen)
{
    OBezelWindowController c;
    c.SetDisplayMode(2);
    OBezelWindowBackground* v = c.GetViewForMode();
    v->SetFrame({0, 0, 300, 200});
    plat::View* reference = c.Outlet("mTouchRingLeftFunction2Field");
    reference->SetFrame({160, 50, 120, 24});
    // The view becomes 300 − 120 + 151 = 331 wide: the reference field's 120 is replaced by the
    // string width 150.2 rounded up.
    c.FitWindowToMaxStringSize({150.2, 30});
    EXPECT_EQ(v->Frame().GetSize(), (plat::Size{331, 200}));

    // With a 400-wide screen the cap is 400 × 3/4 = 300, so the same fit stops at 300.
    SetScreen(400, 300);   // cap 300
    v->SetFrame({0, 0, 300, 200});
    c.FitWindowToMaxStringSize({150.2, 30});
    EXPECT_EQ(v->Frame().width, 300);

    // Modes without a reference field keep their width; labels add 15.
    c.SetDisplayMode(19);
    const double kept = c.GetViewForMode()->Frame().width;
    // Mode 19 has no reference field, so even a 900-wide string leaves the width as it was, cut
    // only to the 300 cap.
    c.FitWindowToMaxStringSize({900, 30});
    EXPECT_EQ(c.GetViewForMode()->Frame().width, std::min(kept, 300.0));
    SetScreen(1440, 900);
    c.SetDisplayMode(0);
    c.GetViewForMode()->SetFrame({0, 0, 400, 120});
    c.Outlet("mTitleField")->SetFrame({20, 20, 360, 80});
    // The widest label, 40, replaces the title field's 360, and 15 is added: 400 − 360 + 40 + 15 =
    // 95.
    c.FitWindowToAttributedStrings({{"abcd", {}}, {"ab", {}}});   // widest 40
    EXPECT_EQ(c.GetViewForMode()->Frame().width, 400 - 360 + 40 + 15);
}

TEST_F(BezelWindowTest, PlacementInAMonitorRectangleFollowsEachModesRule)
{
    OBezelWindowController c;
    // An empty rectangle makes the controller use the primary screen, which the main view then
    // fills.
    c.SetBezelWindowSize({});   // the primary screen: 1440 x 900
    EXPECT_EQ(c.MainView().Frame(), (Rect{0, 0, 1440, 900}));
    // The origin for a content view of w x h on {0, 0, 1440, 900}, before
    // the ceiling; most modes fit their width to their labels first, so
    // the rule is checked against the size the view ends with.
    using Rule = plat::Point (*)(double w, double h);
    struct Case {
        int mode;
        Rule rule;
    };
    const Case cases[] = {
        {0, [](double w, double h) { return plat::Point{720 - w / 2, 243 - h / 2}; }},
        {3, [](double w, double h) { return plat::Point{720 - w / 2, 243 - h / 2}; }},
        {4, [](double w, double h) { return plat::Point{53, 450 - h / 2}; }},
        {5, [](double w, double h) { return plat::Point{1440 - w - 53, 450 - h / 2}; }},
        {6, [](double w, double h) { return plat::Point{53, 450 - h / 2 + 192}; }},
        {7, [](double w, double h) { return plat::Point{1440 - w - 53, 450 - h / 2 + 192}; }},
        {8, [](double w, double h) { return plat::Point{0, 450 - h / 2}; }},
        {9, [](double w, double h) { return plat::Point{1440 - w, 450 - h / 2}; }},
        {10, [](double w, double h) { return plat::Point{0, 900 - h}; }},
        {11, [](double w, double h) { return plat::Point{1440 - w, 900 - h}; }},
        {12, [](double w, double h) { return plat::Point{108, 450 - h / 2}; }},
        {15, [](double w, double h) { return plat::Point{1440 - w - 108, 450 - h / 2}; }},
        {16, [](double w, double h) { return plat::Point{53, 450 - h / 2}; }},
        {17, [](double w, double h) { return plat::Point{1440 - w - 53, 450 - h / 2}; }},
        {18, [](double w, double h) { return plat::Point{48, 900 - h - 40}; }},
        {19, [](double w, double h) { return plat::Point{720 - w / 2, 900 - h - 40}; }},
        {20, [](double w, double h) { return plat::Point{720 - w / 2, 450 - h / 2}; }},
        {21, [](double w, double h) { return plat::Point{720 - w / 2, 900 - h - 40}; }},
    };
    for (const Case& k : cases) {
        c.SetDisplayMode(k.mode);
        OBezelWindowBackground* v = c.GetViewForMode();
        // Every mode starts from the same 201 × 101 view; placement may change the width but must
        // keep the height.
        v->SetFrame({0, 0, 201, 101});
        c.PositionWindowInMonitorRect({});
        const plat::Size size = v->Frame().GetSize();
        EXPECT_EQ(size.height, 101) << "mode " << k.mode;
        const plat::Point want = k.rule(size.width, size.height);
        // The expected origin is rounded up on each axis. Mode 8, whose width stays 201, gives (0,
        // 450 − 50.5) = (0, 399.5), which becomes (0, 400).
        EXPECT_EQ(v->Frame().Origin(), (plat::Point{std::ceil(want.x), std::ceil(want.y)})) << "mode " << k.mode;
        if (k.mode == 8 || k.mode == 9 || k.mode == 10 || k.mode == 11 || k.mode == 19 || k.mode == 21) {
            EXPECT_EQ(size.width, 201) << "mode " << k.mode;   // no width fitting
        }
    }
    // Positioning moves only the content views; the bezel window keeps the whole-screen size set
    // earlier.
    EXPECT_EQ(c.BezelWindow().Frame(), (Rect{0, 0, 1440, 900}));
}

TEST_F(BezelWindowTest, TheRenderedCueShowsTheImageInsideTheDarkRoundedBox)
{
    PointerAt(500, 400);
    CMacGestureVisualCue cue;
    cue.SetZoomFraction(1, 1);
    const auto canvas = cue.Controller().BezelWindow().Render();
    ASSERT_EQ(canvas->PixelWidth(), 52);
    ASSERT_EQ(canvas->PixelHeight(), 52);
    // Pixel (5, 26) lies inside the box but left of the 32-point image, which spans 10 to 42;
    // there the box is dark and about 57 % opaque.
    const plat::Color box = canvas->PixelAt(5, 26);
    EXPECT_NEAR(box.alpha, 0.57, 0.02);
    EXPECT_LT(box.red, 0.05);
    // The centre pixel is ZoomIn's red at full alpha, drawn over the box.
    const plat::Color image = canvas->PixelAt(26, 26);
    EXPECT_GT(image.red, 0.95);
    EXPECT_LT(image.green, 0.05);
    EXPECT_NEAR(image.alpha, 1.0, 0.02);
    EXPECT_EQ(canvas->PixelAt(0, 0).alpha, 0.0);   // the rounded corner is clear

    // Written out and read back the same.
    const std::string png = mFolder + "/cue.png";
    // The PNG round trip must keep both the image colour and the box's partial alpha.
    ASSERT_TRUE(cue.Controller().BezelWindow().RenderToPNG(png));
    plat::Canvas back(52, 52);
    back.DrawImage(*plat::Image::FromFile(png), {0, 0, 52, 52});
    EXPECT_GT(back.PixelAt(26, 26).red, 0.95);
    EXPECT_NEAR(back.PixelAt(5, 26).alpha, 0.57, 0.02);
}
