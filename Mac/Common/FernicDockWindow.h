#pragma once

#include "Mac/Common/BezelWindowController.h"
#include "Platform/Animation.h"
#include "Platform/Windows.h"

#include <memory>

namespace plat {
class RunLoopTimer;
}

// The page the callout links to.
extern const char* const kFernicHomepageURL;

// A borderless window that, unlike the plain kind, can become key.
class OFernicDockWindow : public plat::Window {
public:
    using Window::Window;
    bool CanBecomeKeyWindow() const override { return true; }
};

// The same fade as the overlay's: every progress change reported.
using OFernicDockWindowFadeOutAnimation = OBezelWindowFadeOutAnimation;

// The callout about the dock application: a picture, a headline and a line
// of text that links to the dock's page, shown near the bottom of the
// primary screen and faded out over its last two seconds. Main thread only.
class OFernicDockWindowController : public plat::AnimationDelegate {
public:
    static constexpr double kFadeSeconds = 2.0;
    static constexpr double kCentreHeight = 243;

    OFernicDockWindowController();
    ~OFernicDockWindowController() override;
    OFernicDockWindowController(const OFernicDockWindowController&) = delete;
    OFernicDockWindowController& operator=(const OFernicDockWindowController&) = delete;

    // Visible for `seconds`, of which the last two are the fade; two seconds
    // or less fade from the next pass of the run loop.
    void ShowWindowForTimeInterval(double seconds);
    void BeginFadingWindow();
    void AnimationDidReachProgressMark(plat::Animation& animation, double progress) override;
    void AnimationDidEnd(plat::Animation& animation) override;
    // Actions of the callout: the close button and the link.
    void CloseWindow();
    void GoToFernicHomepage();
    // Centres the window on (middle of R, 243 above the primary screen's
    // bottom); a zero R is the primary screen.
    void PositionWindowInMonitorRect(plat::Rect r);

    plat::Window& Window() { return *mFernicWindow; }
    plat::View& CalloutView() { return *mFernicDockCalloutView; }
    plat::ImageView& ImageView() { return *mImageView; }
    plat::TextField& UpperString() { return *mUpperString; }
    plat::TextField& LowerString() { return *mLowerString; }
    plat::Animation& FadeAnimation() { return mAnimation; }
    bool HasPendingFadeTimer() const { return mBeginFadeTimer != nullptr; }
    // The link shows the pointing hand.
    bool LinkShowsPointingHand() const { return true; }

private:
    static std::unique_ptr<plat::Window> MakeFernicWindow();
    void InvalidateFadeTimer();

    std::shared_ptr<plat::View> mFernicDockCalloutView;
    std::shared_ptr<plat::ImageView> mImageView;
    std::shared_ptr<plat::TextField> mUpperString;
    std::shared_ptr<plat::TextField> mLowerString;
    OFernicDockWindowFadeOutAnimation mAnimation;
    std::shared_ptr<plat::RunLoopTimer> mBeginFadeTimer;
    std::unique_ptr<plat::Window> mFernicWindow;
};

// The portable handle the command publisher keeps.
class CMacFernicDockWindow {
public:
    static constexpr double kShowSeconds = 10.0;

    CMacFernicDockWindow();
    virtual ~CMacFernicDockWindow();
    CMacFernicDockWindow(const CMacFernicDockWindow&) = delete;
    CMacFernicDockWindow& operator=(const CMacFernicDockWindow&) = delete;

    // On the primary screen for ten seconds.
    void Show();
    // The callout goes only by its fade or its close button.
    virtual void Hide() {}

    OFernicDockWindowController& Controller() { return *mController; }

private:
    std::unique_ptr<OFernicDockWindowController> mController;
};
