/*
 * Exercises the platform's view, window, animation and URL-opening layers without a display. Views
 * are checked for autoresizing by mask, for bounds kept apart from the frame, for moving to
 * another superview and for hiding through an ancestor. Windows are checked for frame and content
 * sizes by style, for key status, for rendering to a canvas and for PNG snapshots written when
 * ORVEL_WINDOW_SNAPSHOTS names a folder. Animations run on a manual clock with delegates that
 * restart them or delete them mid-frame. OpenURL is checked for passing the URL as the opener's
 * one argument and for refusing malformed text.
 */
#include "Platform/Animation.h"
#include "Platform/Applications.h"
#include "Platform/Bundle.h"
#include "Platform/Clock.h"
#include "Platform/OpenURL.h"
#include "Platform/RunLoop.h"
#include "Platform/Windows.h"
#include "tests/Platform/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using plat::Color;
using plat::Rect;
using plat::View;
using plat::Window;

namespace {

// Makes a fresh, uniquely named folder from the mkdtemp pattern, and returns /tmp if mkdtemp
// fails.
std::string TempFolder()
{
    char pattern[] = "/tmp/orvel-windows-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    return made ? made : "/tmp";
}

// A view that fills a band a quarter of its bounds high at its bounds' origin. Whether that band
// lands at the top or the bottom of the window depends on IsFlipped.
class Swatch : public View {
public:
    Swatch(Rect frame, Color color, bool flipped = false) : View(frame), mColor(color), mFlipped(flipped) {}
    bool IsFlipped() const override { return mFlipped; }
    // A band over the bottom quarter of the bounds, as the view sees it.
    void Draw(plat::Canvas& canvas) override
    {
        // For a 20x40 swatch the band is 20x10 at y 0: the bottom rows in an upright view, the top
        // rows in a flipped one.
        const Rect b = Bounds();
        canvas.FillRect({b.x, b.y, b.width, b.height / 4}, mColor);
    }

private:
    Color mColor;
    bool mFlipped;
};

// Compares all four channels within 0.05, which leaves room for rounding from blending and from
// the PNG round trip.
bool IsColor(Color pixel, Color want)
{
    return std::fabs(pixel.red - want.red) < 0.05 && std::fabs(pixel.green - want.green) < 0.05 &&
           std::fabs(pixel.blue - want.blue) < 0.05 && std::fabs(pixel.alpha - want.alpha) < 0.05;
}

} // namespace

TEST(ViewTest, AutoresizingFollowsTheMaskAndFixedBoundsKeepTheirSpace)
{
    auto parent = std::make_shared<View>(Rect{0, 0, 100, 100});
    // Sizable in width and height: it grows with the parent and keeps its margins.
    auto fill = std::make_shared<View>(Rect{10, 10, 80, 80});
    fill->SetAutoresizingMask(plat::kViewWidthSizable | plat::kViewHeightSizable);
    auto pinned = std::make_shared<View>(Rect{10, 10, 20, 20});   // no mask: stays
    auto right = std::make_shared<View>(Rect{70, 0, 20, 10});
    // Only its left margin is flexible, so it keeps its distance from the parent's right edge.
    right->SetAutoresizingMask(plat::kViewMinXMargin);
    parent->AddSubview(fill);
    parent->AddSubview(pinned);
    parent->AddSubview(right);

    parent->SetFrameSize({150, 120});
    // The parent grows by 50 by 20, so fill goes from 80x80 to 130x100, right's x moves from 70 to
    // 120, and pinned stays as it was.
    EXPECT_EQ(fill->Frame(), (Rect{10, 10, 130, 100}));
    EXPECT_EQ(pinned->Frame(), (Rect{10, 10, 20, 20}));
    EXPECT_EQ(right->Frame(), (Rect{120, 0, 20, 10}));

    // Bounds set apart: the frame scales them, the subviews stay.
    parent->SetBoundsSize({1000, 1000});
    // With bounds set to 1000x1000, resizing the frame to 300x300 leaves the bounds, and so the
    // subviews, unchanged: fill keeps its 130x100.
    parent->SetFrameSize({300, 300});
    EXPECT_EQ(parent->Bounds(), (Rect{0, 0, 1000, 1000}));
    EXPECT_EQ(fill->Frame(), (Rect{10, 10, 130, 100}));

    // Moving a view to another superview takes it from the first.
    auto other = std::make_shared<View>();
    other->AddSubview(pinned);
    // Parent is left with fill and right.
    EXPECT_EQ(parent->Subviews().size(), 2u);
    EXPECT_EQ(pinned->Superview(), other.get());
    pinned->RemoveFromSuperview();
    EXPECT_TRUE(other->Subviews().empty());

    // Hiding the parent hides fill through its ancestry, while fill's own hidden flag stays false.
    parent->SetHidden(true);
    EXPECT_TRUE(fill->IsHiddenOrHasHiddenAncestor());
    EXPECT_FALSE(fill->IsHidden());
}

TEST(WindowTest, FramesContentAndKeyFollowTheWindowsStyle)
{
    // The titled style adds 22 to the frame height over the 200 of content; the content view gets
    // the full 300x200 at the origin.
    Window titled({10, 20, 300, 200}, plat::kWindowTitled | plat::kWindowResizable);
    EXPECT_EQ(titled.Frame(), (Rect{10, 20, 300, 222}));
    EXPECT_EQ(titled.ContentView()->Frame(), (Rect{0, 0, 300, 200}));
    titled.SetContentSize({400, 100});   // the top edge stays
    // The content height drops by 100, so y rises from 20 to 120 and the top edge stays at 242
    // (120 + 100 + 22).
    EXPECT_EQ(titled.Frame(), (Rect{10, 120, 400, 122}));
    EXPECT_EQ(titled.ContentView()->GetWindow(), &titled);

    Window borderless({0, 0, 100, 100}, plat::kWindowBorderless);
    titled.MakeKeyAndOrderFront();
    borderless.MakeKeyAndOrderFront();   // cannot become key
    // The titled window stays key, yet ordering front still made the borderless one visible.
    EXPECT_TRUE(titled.IsKeyWindow());
    EXPECT_FALSE(borderless.IsKeyWindow());
    EXPECT_TRUE(borderless.IsVisible());
    borderless.Close();
    EXPECT_FALSE(borderless.IsVisible());
    // The one order-front call is counted; closing adds none.
    EXPECT_EQ(borderless.FrontCount(), 1u);
}

TEST(WindowTest, RendersViewsByFrameBoundsFlipAndAlphaAndSnapshotsWhenFront)
{
    const std::string folder = TempFolder();
    Window w({0, 0, 40, 40}, plat::kWindowBorderless);
    // A clear background leaves every pixel outside the bands fully clear, so those pixels can be
    // compared with Color::Clear() exactly.
    w.SetBackgroundColor(Color::Clear());
    auto content = std::make_shared<View>(Rect{0, 0, 40, 40});
    const Color red{1, 0, 0, 1};
    const Color blue{0, 0, 1, 1};
    // Upright: its band at the bottom of the window. Flipped: at the top.
    content->AddSubview(std::make_shared<Swatch>(Rect{0, 0, 20, 40}, red));
    content->AddSubview(std::make_shared<Swatch>(Rect{20, 0, 20, 40}, blue, true));
    // A full-size green swatch, hidden, which must not paint over either band.
    auto hidden = std::make_shared<Swatch>(Rect{0, 0, 40, 40}, Color{0, 1, 0, 1});
    hidden->SetHidden(true);
    content->AddSubview(hidden);
    w.SetContentView(content);

    auto canvas = w.Render();
    // Canvas rows count from the top: row 38 lies in the red band's 10 bottom rows, and row 2 lies
    // outside it.
    EXPECT_TRUE(IsColor(canvas->PixelAt(5, 38), red));    // row 38: near the bottom
    EXPECT_EQ(canvas->PixelAt(5, 2), Color::Clear());
    EXPECT_TRUE(IsColor(canvas->PixelAt(30, 2), blue));   // flipped: near the top
    EXPECT_EQ(canvas->PixelAt(30, 38), Color::Clear());

    // A window alpha of 0.5 halves the red pixel's alpha in the render.
    w.SetAlphaValue(0.5);
    EXPECT_TRUE(IsColor(w.Render()->PixelAt(5, 38), Color{1, 0, 0, 0.5}));

    {
        // The snapshot is taken on OrderFront while the variable names the folder; the title's
        // slash becomes an underscore in the file name.
        const orveltest::ScopedEnv env("ORVEL_WINDOW_SNAPSHOTS", folder);
        w.SetTitle("cue/1");
        w.OrderFront();
    }
    // The name is built from the window's serial, a sequence number that is 000001 for this first
    // snapshot, and the cleaned title.
    const std::string snapshot = folder + "/window-" + std::to_string(w.Serial()) + "-000001-cue_1.png";
    ASSERT_TRUE(std::filesystem::exists(snapshot));
    const auto image = plat::Image::FromFile(snapshot);
    ASSERT_TRUE(image);
    plat::Canvas back(40, 40);
    // Drawing the PNG back onto a canvas shows that the half alpha survived the file.
    back.DrawImage(*image, {0, 0, 40, 40});
    EXPECT_TRUE(IsColor(back.PixelAt(5, 38), Color{1, 0, 0, 0.5}));

    // Without a folder nothing is written.
    w.OrderFront();
    // The folder still holds only the first snapshot; the second OrderFront came after the
    // variable's scope ended.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
    std::filesystem::remove_all(folder);
}

namespace {

class Recorder : public plat::AnimationDelegate {
public:
    // Records every progress mark and counts ends, so a test can tell how many frames a run
    // produced.
    void AnimationDidReachProgressMark(plat::Animation&, double p) override { marks.push_back(p); }
    void AnimationDidEnd(plat::Animation&) override { ++ends; }
    std::vector<double> marks;
    int ends = 0;
};

// Reports every progress change, as the fades do.
class ReportingAnimation : public plat::Animation {
public:
    using Animation::Animation;
    // Reports the value the base class stored, after every change. A delegate must be set before
    // any progress change, since Delegate() is used without a check.
    void SetCurrentProgress(double p) override
    {
        Animation::SetCurrentProgress(p);
        Delegate()->AnimationDidReachProgressMark(*this, CurrentProgress());
    }
};

} // namespace

TEST(WindowTest, ASnapshotFolderKeptFromTheEnvironmentStandsUntilOneIsSet)
{
    // Clears any folder set in code and keeps the old value, so it can be restored at the end.
    const std::optional<std::string> before = plat::SetWindowSnapshotFolder(std::nullopt);
    {
        // Kept while the variable is unset: none, whatever it says later.
        const orveltest::ScopedEnv unset("ORVEL_WINDOW_SNAPSHOTS", nullptr);
        // Keeping while the variable is unset fixes the folder as none; setting the variable later
        // does not change that.
        plat::KeepWindowSnapshotFolderFromEnvironment();
        const orveltest::ScopedEnv later("ORVEL_WINDOW_SNAPSHOTS", "/tmp/orvel-later");
        EXPECT_EQ(plat::WindowSnapshotFolder(), std::nullopt);
    }
    {
        const orveltest::ScopedEnv kept("ORVEL_WINDOW_SNAPSHOTS", "/tmp/orvel-kept");
        plat::KeepWindowSnapshotFolderFromEnvironment();
        const orveltest::ScopedEnv later("ORVEL_WINDOW_SNAPSHOTS", "/tmp/orvel-later");
        EXPECT_EQ(plat::WindowSnapshotFolder(), "/tmp/orvel-kept");
        // Setting a folder, or none, ends it: none reads the environment again.
        EXPECT_EQ(plat::SetWindowSnapshotFolder("/tmp/orvel-given"), "/tmp/orvel-kept");
        EXPECT_EQ(plat::WindowSnapshotFolder(), "/tmp/orvel-given");
        plat::SetWindowSnapshotFolder(std::nullopt);
        // Setting none drops the kept value, so the folder is read from the environment again and
        // is now the later value.
        EXPECT_EQ(plat::WindowSnapshotFolder(), "/tmp/orvel-later");
    }
    plat::SetWindowSnapshotFolder(before);
}

TEST(AnimationTest, AdvancesAtFortyFramesOnTheRunLoopAndEndsOnce)
{
    // Time moves only by Advance, so each loop run sees exactly the time the test added.
    plat::ScopedManualClock clock;
    Recorder recorder;
    // A 0.5 s run at 25 ms per frame takes 20 frames, marking 0.05, 0.10, and so on up to 1.0.
    ReportingAnimation a(0.5);
    a.SetDelegate(&recorder);
    a.Start();
    EXPECT_TRUE(a.IsAnimating());
    // 30 steps of 25 ms are more than the 20 the run needs; the last 10 must add no marks.
    for (int i = 0; i < 30; ++i) {
        clock.Advance(25'000'000);
        plat::RunLoop::Current().RunInMode(plat::kDefaultRunLoopMode, 0, false);
    }
    ASSERT_EQ(recorder.marks.size(), 20u);
    EXPECT_NEAR(recorder.marks[0], 0.05, 1e-9);
    EXPECT_NEAR(recorder.marks[9], 0.5, 1e-9);
    EXPECT_EQ(recorder.marks.back(), 1.0);
    EXPECT_EQ(recorder.ends, 1);
    EXPECT_FALSE(a.IsAnimating());

    // Stopped midway: no end reported, and no more frames.
    recorder.marks.clear();
    // The reset to 0 reports a mark of its own, and the one frame before Stop adds a second, so
    // there are 2 marks.
    a.SetCurrentProgress(0);
    a.Start();
    clock.Advance(25'000'000);
    plat::RunLoop::Current().RunInMode(plat::kDefaultRunLoopMode, 0, false);
    a.Stop();
    // A full second passes after Stop, but no frame runs.
    clock.Advance(1'000'000'000);
    plat::RunLoop::Current().RunInMode(plat::kDefaultRunLoopMode, 0, false);
    EXPECT_EQ(recorder.marks.size(), 2u);
    EXPECT_EQ(recorder.ends, 1);
}

TEST(AnimationTest, ADelegateMayRestartOrDeleteTheRunFromInsideAFrame)
{
    plat::ScopedManualClock clock;
    auto frame = [&] {
        clock.Advance(25'000'000);
        plat::RunLoop::Current().RunInMode(plat::kDefaultRunLoopMode, 0, false);
    };
    // Restarted from its last frame: the new run goes on, the old one
    // reports no end.
    class Restarter : public Recorder {
    public:
        // On first reaching 1.0 it stops, sets progress to 0.5 and starts again from inside the
        // frame; restarts counts down, so this happens only once.
        void AnimationDidReachProgressMark(plat::Animation& a, double p) override
        {
            Recorder::AnimationDidReachProgressMark(a, p);
            if (p >= 1.0 && restarts-- > 0) {
                a.Stop();
                a.SetCurrentProgress(0.5);
                a.Start();
            }
        }
        int restarts = 1;
    } restarter;
    // 0.25 s at 25 ms per frame: 10 frames of 0.1 each.
    ReportingAnimation a(0.25);
    a.SetDelegate(&restarter);
    a.Start();
    for (int i = 0; i < 30; ++i) {
        frame();
    }
    // There is only one end: the first run was stopped from inside its last frame.
    EXPECT_EQ(restarter.ends, 1);
    EXPECT_FALSE(a.IsAnimating());
    // 10 frames to the end, the restart's mark of 0.5, 5 frames to the end.
    ASSERT_EQ(restarter.marks.size(), 16u);
    EXPECT_EQ(restarter.marks[10], 0.5);
    EXPECT_NEAR(restarter.marks[11], 0.6, 1e-9);

    // Started again, then a late frame: the missed ones are skipped and
    // the next keeps to the run's 25 ms steps.
    restarter.marks.clear();
    a.Start();
    auto after = [&](int64_t nanos) {
        clock.Advance(nanos);
        plat::RunLoop::Current().RunInMode(plat::kDefaultRunLoopMode, 0, false);
        return restarter.marks.size();
    };
    // 110 ms late, there is one frame, not four. Its progress is 110/250 = 0.44, so the run began
    // again at 0.
    EXPECT_EQ(after(110'000'000), 1u);
    EXPECT_NEAR(restarter.marks[0], 0.44, 1e-9);
    // At 120 ms no frame is due. The next one comes at 125 ms, the run's next 25 ms step, giving
    // 125/250 = 0.5.
    EXPECT_EQ(after(10'000'000), 1u);
    EXPECT_EQ(after(5'000'000), 2u);
    EXPECT_NEAR(restarter.marks[1], 0.5, 1e-9);
    a.Stop();

    // Deleted while running: nothing runs for it any more.
    Recorder recorder;
    // A one-second run; a single frame marks 0.025 before the object is destroyed.
    auto doomed = std::make_unique<ReportingAnimation>(1.0);
    doomed->SetDelegate(&recorder);
    doomed->Start();
    frame();
    doomed.reset();
    // The frame after deletion must not reach the animation or its delegate, so the mark count
    // stays at 1.
    frame();
    EXPECT_EQ(recorder.marks.size(), 1u);
}

TEST(OpenURLTest, StartsTheOpenerWithTheURLAsItsOneArgumentAndRefusesOptionLikeText)
{
    const orveltest::ScopedEnv env("ORVEL_URL_OPENER", "/bin/true");
    // The URL's ?, & and $(x) reach the opener unchanged, as a single argument.
    ASSERT_TRUE(plat::OpenURL("https://example.org/dock?a=1&b=$(x)"));
    const auto history = plat::LaunchHistory();
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.back().executable, "/bin/true");
    EXPECT_EQ(history.back().arguments, (std::vector<std::string>{"https://example.org/dock?a=1&b=$(x)"}));

    // Refused: empty text, text starting with a dash, text with no scheme or nothing after it,
    // text with a space or a newline, and text starting with a digit.
    for (const char* bad : {"", "--help", "-x:y", "no-scheme", "https:", "https://a b", "https://a\nb", "1http://x"}) {
        EXPECT_FALSE(plat::OpenURL(bad)) << bad;
    }
    // Refused URLs start nothing, so the launch history has not grown.
    EXPECT_EQ(plat::LaunchHistory().size(), history.size());
}
