/*
 * Builds and drives a borderless callout window showing a picture, a white headline and a
 * right-aligned link line. The controller assembles the view tree once and keeps the window after
 * closing, so it can be shown again. Showing sets full opacity, brings the window front and arms a
 * run-loop timer that starts the fade two seconds before the end. Each progress report of the
 * animation lowers the alpha, and the end of the animation closes the window. The portable handle
 * only owns the controller and forwards positioning and a ten-second show.
 */
#include "Mac/Common/FernicDockWindow.h"

#include "Mac/Common/HUDGeometry.h"
#include "Mac/Common/MacLanguageManager.h"
#include "Mac/Common/ZTKDrawing.h"
#include "Platform/Clock.h"
#include "Platform/OpenURL.h"
#include "Platform/RunLoop.h"

const char* const kFernicHomepageURL = "https://www.orvel.com/products/fernic-dock";

namespace {

// The callout as its layout file had it: a picture on the left, the
// headline and the link on the right.
const plat::Rect kCalloutFrame{0, 0, 400, 200};

// A missing translation yields an empty string rather than a null pointer, which could not build a
// std::string.
std::string Localized(const char* key)
{
    const char* text = ZTKLocalizedString(key);
    return text ? text : "";
}

} // namespace

// The animation starts with a one-second duration; each show resets it to the fade length.
OFernicDockWindowController::OFernicDockWindowController() : mAnimation(1.0)
{
    mFernicDockCalloutView = std::make_shared<OBezelWindowBackground>(kCalloutFrame, "mFernicDockCalloutView");
    // Subview frames are in the callout's coordinates: the picture sits at the left, the two text
    // fields on the right, the headline above the link line.
    mImageView = std::make_shared<plat::ImageView>(plat::Rect{16, 36, 128, 128}, "mImageView");
    mUpperString = std::make_shared<plat::TextField>(plat::Rect{156, 110, 228, 40}, "mUpperString");
    mLowerString = std::make_shared<plat::TextField>(plat::Rect{156, 50, 228, 30}, "mLowerString");
    mFernicDockCalloutView->AddSubview(mImageView);
    mFernicDockCalloutView->AddSubview(mUpperString);
    mFernicDockCalloutView->AddSubview(mLowerString);

    mFernicWindow = MakeFernicWindow();
    mImageView->SetPicture(ZTKImageNamed("InstallFernicDock.pdf"));
    mFernicDockCalloutView->SetAutoresizingMask(plat::kViewNotSizable);
    // The window's content takes the callout's 400 by 200 size; the view must not resize with it.
    mFernicWindow->SetContentSize(mFernicDockCalloutView->Frame().GetSize());
    mFernicWindow->SetContentView(mFernicDockCalloutView);

    plat::AttributedString upper;
    upper.text = Localized("UpperFernicString");
    upper.attributes.font = plat::Font{"", 18, true};
    upper.attributes.foreground = plat::Color::White();
    mUpperString->SetAttributedStringValue(upper);

    plat::AttributedString lower;
    lower.text = Localized("LowerFernicString");
    lower.attributes.link = kFernicHomepageURL;
    plat::ParagraphStyle paragraph;
    paragraph.alignment = plat::TextAlignment::Right;
    lower.attributes.paragraph = paragraph;
    // The system's sans-serif stands for the named face.
    lower.attributes.font = plat::Font{"", 15, false};
    lower.attributes.foreground = plat::Color::White();
    mLowerString->SetAttributedStringValue(lower);

    mAnimation.SetFrameRate(plat::Animation::kDefaultFrameRate);
    // The controller itself receives the progress and end reports that set the alpha and close the
    // window.
    mAnimation.SetDelegate(this);
}

OFernicDockWindowController::~OFernicDockWindowController()
{
    // The timer's callback captures this, so it must be cancelled first; clearing the delegate
    // before stopping keeps any report from reaching an object being destroyed.
    InvalidateFadeTimer();
    mAnimation.SetDelegate(nullptr);
    mAnimation.Stop();
}

std::unique_ptr<plat::Window> OFernicDockWindowController::MakeFernicWindow()
{
    // The initial 100 by 100 frame is replaced once the content size is set.
    auto window = std::make_unique<OFernicDockWindow>(plat::Rect{0, 0, 100, 100}, plat::kWindowBorderless);
    window->SetTitle("FernicDock");
    // Closing only hides the window, so the controller's owned window stays usable for the next
    // show.
    window->SetReleasedWhenClosed(false);
    window->SetBackgroundColor(plat::Color::Clear());
    window->SetOpaque(false);
    window->SetLevel(plat::kPopUpMenuWindowLevel);
    window->SetAlphaValue(1.0);
    return window;
}

void OFernicDockWindowController::InvalidateFadeTimer()
{
    if (mBeginFadeTimer) {
        mBeginFadeTimer->Invalidate();
        mBeginFadeTimer.reset();
    }
}

void OFernicDockWindowController::ShowWindowForTimeInterval(double seconds)
{
    InvalidateFadeTimer();
    // The fade begins seconds minus two from now: ten seconds puts it at eight, and the window
    // closes at ten. Two seconds or less gives a due time already past.
    const int64_t due = plat::AddNanos(plat::NowNanos(), plat::SecondsToNanos(seconds - kFadeSeconds));
    // The lambda captures this; the destructor and every reshow invalidate the timer so it cannot
    // fire on a stale or repeated request.
    mBeginFadeTimer = plat::RunLoopTimer::Create(due, 0, 0, [this](plat::RunLoopTimer&) { BeginFadingWindow(); });
    plat::RunLoop::Current().AddTimer(mBeginFadeTimer, plat::kCommonRunLoopModes);
    // Opaque before it comes front, so that a snapshot shows it as seen.
    mAnimation.Stop();
    // A fade still running from an earlier show is stopped before the alpha is reset, so it cannot
    // dim the window again.
    mAnimation.SetDuration(kFadeSeconds);
    mFernicWindow->SetAlphaValue(1.0);
    mFernicWindow->MakeKeyAndOrderFront();
}

void OFernicDockWindowController::BeginFadingWindow()
{
    // The timer has fired and is dropped, so HasPendingFadeTimer reports false during the fade.
    InvalidateFadeTimer();
    // Progress restarts at zero so that each fade begins from full opacity.
    mAnimation.SetCurrentProgress(0);
    mAnimation.Start();
}

void OFernicDockWindowController::AnimationDidReachProgressMark(plat::Animation&, double progress)
{
    // Alpha falls linearly with progress: at 0.25 the window is at 0.75.
    mFernicWindow->SetAlphaValue(1.0 - progress);
}

void OFernicDockWindowController::AnimationDidEnd(plat::Animation&)
{
    mFernicWindow->Close();
}

void OFernicDockWindowController::CloseWindow()
{
    mFernicWindow->Close();
}

void OFernicDockWindowController::GoToFernicHomepage()
{
    plat::OpenURL(kFernicHomepageURL);
}

void OFernicDockWindowController::PositionWindowInMonitorRect(plat::Rect r)
{
    if (r.IsZero()) {
        r = ZTKPrimaryScreenRect();
    }
    // The horizontal centre follows r, but the vertical centre is always kCentreHeight; for r of
    // {0, 0, 1440, 900} and a 400 by 200 frame the origin becomes (520, 143).
    mFernicWindow->SetFrame(ZTKCenterRectOnPoint(mFernicWindow->Frame(), {r.x + 0.5 * r.width, kCentreHeight}),
                            false);
}

// The controller, and with it the window and views, is built when the handle is made.
CMacFernicDockWindow::CMacFernicDockWindow() : mController(std::make_unique<OFernicDockWindowController>()) {}

CMacFernicDockWindow::~CMacFernicDockWindow() = default;

void CMacFernicDockWindow::Show()
{
    // Positioning comes first so the window is already in place when it is ordered front.
    mController->PositionWindowInMonitorRect(ZTKPrimaryScreenRect());
    mController->ShowWindowForTimeInterval(kShowSeconds);
}
