/*
 * Checks the dock callout window and its controller against a fixture bundle that holds one image
 * and an English strings file. The first case reads the controller's views before showing the
 * window. It then drives the run loop through the hold and the fade, and shows that hiding and
 * showing again restarts both. The second case covers a short show that starts fading at once,
 * closing the window, and the homepage link, which is launched through the executable that
 * ORVEL_URL_OPENER names.
 */
#include "Common/Foundation/ResourceObfuscation.h"
#include "Mac/Common/FernicDockWindow.h"
#include "Platform/Applications.h"
#include "tests/Mac/Common/OverlayFixture.h"

#include <gtest/gtest.h>

#include <fstream>

using plat::Rect;

namespace {

class FernicDockTest : public orveltest::OverlayFixture {
protected:
    void SetUp() override
    {
        OverlayFixture::SetUp();
        // The image view later reports this picture by the same name with a .pdf suffix.
        AddImage("InstallFernicDock", {0, 0.5, 1, 1}, 64, 64);
        const std::string folder = mBundle + "/Contents/Resources/en.lproj";
        std::filesystem::create_directories(folder);
        // Both keys go in one write: the upper string comes back as plain text and the lower one
        // as a right-aligned link to the homepage.
        std::ofstream(folder + "/Localizable.strings")
            << "\"UpperFernicString\" = \"Meet the dock\";\n\"LowerFernicString\" = \"Learn more\";\n";
        ResourceObfuscation::ObfuscateStringFile(folder + "/Localizable.strings");
    }
};

} // namespace

TEST_F(FernicDockTest, ShowPlacesTheCalloutLowOnThePrimaryScreenForEightSecondsThenFadesOverTwo)
{
    CMacFernicDockWindow dock;
    OFernicDockWindowController& c = dock.Controller();
    plat::Window& w = c.Window();
    EXPECT_FALSE(w.IgnoresMouseEvents());
    EXPECT_TRUE(w.CanBecomeKeyWindow());
    EXPECT_EQ(c.ImageView().GetPicture()->Name(), "InstallFernicDock.pdf");
    EXPECT_EQ(c.UpperString().StringValue(), "Meet the dock");
    const plat::AttributedString& link = c.LowerString().AttributedStringValue();
    EXPECT_EQ(link.text, "Learn more");
    EXPECT_EQ(link.attributes.link, std::string(kFernicHomepageURL));
    EXPECT_EQ(link.attributes.paragraph->alignment, plat::TextAlignment::Right);
    EXPECT_EQ(link.attributes.font, (plat::Font{"", 15, false}));

    dock.Show();
    EXPECT_EQ(w.Frame(), (Rect{520, 143, 400, 200}));
    EXPECT_TRUE(w.IsVisible());
    EXPECT_TRUE(w.IsKeyWindow());
    // The window holds full opacity for 8 s and then fades linearly over 2 s, so one second into
    // the fade the alpha is 1 - 1/2 = 0.5.
    RunFor(8.0);
    EXPECT_EQ(w.AlphaValue(), 1.0);
    RunFor(1.0);
    EXPECT_NEAR(w.AlphaValue(), 0.5, 1e-9);
    // Hiding leaves it; a second show during the fade starts over, opaque.
    dock.Hide();
    dock.Show();
    EXPECT_EQ(w.AlphaValue(), 1.0);
    // The new show restarts the 8 s hold, so the window is still opaque at 7.9 s; after 10.1 s in
    // all, past 8 + 2, the fade has finished and hidden it.
    RunFor(7.9);
    EXPECT_TRUE(w.IsVisible());
    EXPECT_EQ(w.AlphaValue(), 1.0);
    RunFor(2.2);
    EXPECT_FALSE(w.IsVisible());
}

TEST_F(FernicDockTest, ShortShowsFadeAtOnceAndTheLinkOpensThePageThroughTheOpener)
{
    OFernicDockWindowController c;
    // With only 1.5 s to show, the fade begins on the first run-loop pass instead of after a hold,
    // and 25 ms of run time is enough to lower the alpha.
    c.ShowWindowForTimeInterval(1.5);
    plat::RunLoop::Current().RunInMode(plat::kDefaultRunLoopMode, 0, false);   // no time passes
    EXPECT_TRUE(c.FadeAnimation().IsAnimating());
    RunFor(0.025);
    EXPECT_LT(c.Window().AlphaValue(), 1.0);
    c.CloseWindow();
    EXPECT_FALSE(c.Window().IsVisible());

    // The variable sends the launch to /bin/true, so the homepage opens nothing and the launch
    // history grows by one entry whose only argument is the URL.
    const orveltest::ScopedEnv opener("ORVEL_URL_OPENER", "/bin/true");
    const size_t before = plat::LaunchHistory().size();
    c.GoToFernicHomepage();
    const auto history = plat::LaunchHistory();
    ASSERT_EQ(history.size(), before + 1);
    EXPECT_EQ(history.back().executable, "/bin/true");
    EXPECT_EQ(history.back().arguments, (std::vector<std::string>{kFernicHomepageURL}));
}
