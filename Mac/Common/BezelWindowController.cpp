/*
 * Drives a borderless, click-through pop-up window whose main view holds one background view per
 * display mode; a mode hides the views listed for it and shows its own. To show the window, it is
 * sized, the mode and its data are set, LoadDataIntoUI lays out labels and pictures, and the
 * window is placed. A run-loop timer then starts a fade animation, which lowers the window's alpha
 * and closes the window when it ends. The fade deadline is kept in mFadeDue apart from the timer:
 * showing again only moves the deadline, and a timer that fires early re-arms itself for it.
 */
#include "Mac/Common/BezelWindowController.h"

#include "Mac/Common/ArtisticUnderscore.h"
#include "Mac/Common/BezelWindowLayout.h"
#include "Mac/Common/HUDGeometry.h"
#include "Mac/Common/ZTKDrawing.h"
#include "Platform/Clock.h"
#include "Platform/Diagnostics.h"
#include "Platform/EventSink.h"
#include "Platform/RunLoop.h"

#include <cmath>
#include <limits>

using namespace BezelWindowLayout;

namespace {

constexpr const char* kAssertFile = "Mac/Common/Controllers/OBezelWindowController";
constexpr int kSetDisplayModeAssertLine = 513;
constexpr int kGetViewForModeAssertLine = 332;

// Placement constants, in points.
constexpr double kRingInset = 53;
// Vertical offset for modes 6 and 7, on top of the horizontal ring inset.
constexpr double kYVRaise = 192;
constexpr double kQRMInset = 108;
constexpr double kQLV4700Inset = 48;
constexpr double kTopDrop = -40;
// Height of the point the default placement centres the view on, measured from the main view's
// bounds.
constexpr double kBasicCentreHeight = 243;

bool InRange(int mode)
{
    return static_cast<unsigned>(mode) < static_cast<unsigned>(OBezelWindowController::kModeCount);
}

} // namespace

// --- Content views -----------------------------------------------------------

double OBezelWindowBackground::CornerRadius(double height)
{
    // Small heights get a proportional radius, larger ones a fixed one. Example: height 60 gives
    // 9; height 150 gives 19.
    return height < 100 ? 0.15 * height : 19.0;
}

void OBezelWindowBackground::Draw(plat::Canvas& canvas)
{
    const plat::Rect b = Bounds();
    // Rounded rectangle over the full bounds in black at 0.57 alpha.
    canvas.Fill(ZTKBezierPath::RoundRect(b, CornerRadius(b.height)), plat::Color::Black(0.57));
}

void OBezelWindowGradientBackgroundFadeRight::Draw(plat::Canvas& canvas)
{
    const plat::Rect b = Bounds();
    // Only the left corners are rounded; the gradient runs at angle 0 from 0.57 black to clear.
    // The FadeLeft view mirrors this with the right corners and angle 180.
    ZTKFillWithLinearGradientAngle(canvas, ZTKBezierPath::RoundRectOnLeft(b, CornerRadius(b.height)), 0,
                                   plat::Color::Black(0.57), plat::Color::Black(0));
}

void OBezelWindowGradientBackgroundFadeLeft::Draw(plat::Canvas& canvas)
{
    const plat::Rect b = Bounds();
    ZTKFillWithLinearGradientAngle(canvas, ZTKBezierPath::RoundRectOnRight(b, CornerRadius(b.height)), 180,
                                   plat::Color::Black(0.57), plat::Color::Black(0));
}

void OBezelWindowFadeOutAnimation::SetCurrentProgress(double progress)
{
    Animation::SetCurrentProgress(progress);
    // Every progress update reaches the delegate, which is how the controller's
    // AnimationDidReachProgressMark sets the window's alpha each frame.
    if (plat::AnimationDelegate* delegate = Delegate()) {
        delegate->AnimationDidReachProgressMark(*this, CurrentProgress());
    }
}

// --- Controller ----------------------------------------------------------------

OBezelWindowController::OBezelWindowController() : mAnimation(1.0)
{
    // Order matters: BuildViews fills the outlets and views that AwakeFromNib and Picture read.
    BuildViews();
    AwakeFromNib();
    mCueImageView = Picture("mImageView");
    mBezelWindow = MakeBezelWindow();
    mDisplayMode = 0;
    mAnimation.SetFrameRate(plat::Animation::kDefaultFrameRate);
    // With the controller as delegate, it receives the progress marks and the end of the fade.
    mAnimation.SetDelegate(this);
}

OBezelWindowController::~OBezelWindowController()
{
    // The timer's callback captures this, so it is invalidated here. The delegate is cleared
    // before Stop so that no animation callback reaches the object being destroyed.
    if (mBeginFadeTimer) {
        mBeginFadeTimer->Invalidate();
    }
    mAnimation.SetDelegate(nullptr);
    mAnimation.Stop();
}

void OBezelWindowController::BuildViews()
{
    Built built = BuildBezelContent();
    mBezelMainView = std::move(built.mainView);
    mContentViews = std::move(built.contentViews);
    mOutlets = std::move(built.outlets);
}

void OBezelWindowController::AwakeFromNib()
{
    // All content views go under the main view and start hidden; SetDisplayMode reveals one.
    for (const auto& view : mContentViews) {
        mBezelMainView->AddSubview(view);
    }
    for (const std::string& name : ShadowedImageViews()) {
        if (plat::ImageView* view = Picture(name)) {
            view->SetShadow(MakeShadow());
        }
    }
    mBezelMainView->SetAutoresizingMask(plat::kViewNotSizable);
    for (const auto& view : mContentViews) {
        view->SetAutoresizingMask(plat::kViewNotSizable);
        view->SetHidden(true);
    }
}

std::unique_ptr<plat::Window> OBezelWindowController::MakeBezelWindow()
{
    auto window = std::make_unique<plat::Window>(plat::Rect{0, 0, 100, 100}, plat::kWindowBorderless);
    window->SetTitle("Bezel");
    // The window is owned by unique_ptr and reused after each fade's Close, so closing must not
    // release it.
    window->SetReleasedWhenClosed(false);
    window->SetBackgroundColor(plat::Color::Clear());
    window->SetOpaque(false);
    // The overlay follows the pointer and must not take its clicks.
    window->SetIgnoresMouseEvents(true);
    window->SetLevel(plat::kPopUpMenuWindowLevel);
    window->SetAlphaValue(1.0);
    return window;
}

plat::Shadow OBezelWindowController::MakeShadow()
{
    return plat::Shadow{{-1, -1}, 2.0, plat::Color::Black(0.5)};
}

bool OBezelWindowController::HasPendingFadeTimer() const
{
    // kNever means no fade is due; the timer object itself may still exist, parked.
    return mFadeDue != plat::RunLoopTimer::kNever;
}

void OBezelWindowController::KeepFadeTimerHere()
{
    plat::RunLoop& loop = plat::RunLoop::Current();
    // An existing timer is reused while it is valid and scheduled on this thread's loop in the
    // common modes.
    if (mBeginFadeTimer && mBeginFadeTimer->IsValid() && loop.ContainsTimer(mBeginFadeTimer, plat::kCommonRunLoopModes)) {
        return;
    }
    // The first show, or a show on another thread's loop.
    if (mBeginFadeTimer) {
        mBeginFadeTimer->Invalidate();
    }
    // The timer captures this; the destructor invalidates it.
    mBeginFadeTimer = plat::RunLoopTimer::CreateKept(0, [this](plat::RunLoopTimer&) { FadeTimerFired(); });
    loop.AddTimer(mBeginFadeTimer, plat::kCommonRunLoopModes);
}

void OBezelWindowController::ArmFadeTimer(int64_t due)
{
    const bool waiting = HasPendingFadeTimer() && mBeginFadeTimer && mBeginFadeTimer->IsValid();
    mFadeDue = due;
    // A timer already waiting to fire no later than the new deadline is left alone: when it fires
    // early, FadeTimerFired moves it on to mFadeDue. Example: a timer due at 1.0 s and a new
    // deadline of 1.5 s; it fires at 1.0 and is reset to 1.5. A deadline earlier than the timer's
    // reschedules the timer.
    if (waiting && mBeginFadeTimer->NextFireDate() <= due) {
        return;
    }
    KeepFadeTimerHere();
    mBeginFadeTimer->SetNextFireDate(due);
}

void OBezelWindowController::PrepareToShow()
{
    // The modes' table is built on its first reading.
    ModeInfoFor(0);
    // The timer exists on the showing thread's loop before any fade is armed.
    KeepFadeTimerHere();
}

void OBezelWindowController::FadeTimerFired()
{
    // A parked timer that fires anyway does nothing.
    if (!HasPendingFadeTimer()) {
        return;
    }
    if (plat::NowNanos() < mFadeDue) {
        // Shown again since the timer was set.
        mBeginFadeTimer->SetNextFireDate(mFadeDue);
        return;
    }
    BeginFadingWindow();
}

void OBezelWindowController::InvalidateFadeTimer()
{
    mFadeDue = plat::RunLoopTimer::kNever;
    if (mBeginFadeTimer) {
        // Parking rather than invalidating keeps the timer for KeepFadeTimerHere to reuse.
        mBeginFadeTimer->Park();
    }
}

bool OBezelWindowController::ShowsCueOf(const plat::Picture* image) const
{
    // True only when mode 1 is on screen with this very image at the size FitWindowToImage gives
    // it, the image plus 20 points each way; then nothing needs laying out again.
    if (mDisplayMode != 1 || !mCueImageView || !mBezelWindow->IsVisible() ||
        mBezelWindow->ContentView() != mBezelMainView) {
        return false;
    }
    const OBezelWindowBackground* view = ContentViewForMode(1);
    if (view->IsHidden() || view->GetImage().get() != image || mCueImageView->GetPicture().get() != image) {
        return false;
    }
    const plat::Size s = image ? image->GetSize() : plat::Size{};
    const plat::Rect box{0, 0, s.width + 20, s.height + 20};
    return view->Frame() == box && mBezelMainView->Frame() == box && mBezelWindow->Frame().GetSize() == box.GetSize();
}

void OBezelWindowController::ShowWindowWithImage(const std::shared_ptr<plat::Picture>& image)
{
    if (image) {
        // The image is resized before ShowsCueOf compares sizes, so the box is always 52 by 52 for
        // a non-null image.
        image->SetSize({32, 32});
    }
    const plat::PointerLocation p = plat::MouseLocationBottomLeft();
    // The window's top-right corner is set 10 points left of and below the pointer, so the window
    // sits beside the pointer.
    const plat::Point corner{p.x - 10, p.y - 10};
    if (ShowsCueOf(image.get())) {
        // Nothing to lay out or draw anew: the box only follows the pointer.
        const plat::Size s = mBezelWindow->Frame().GetSize();
        mBezelWindow->SetFrameOrigin({corner.x - s.width, corner.y - s.height});
    } else {
        // Order matters: the size comes first, then the mode, so that GetViewForMode hits the mode
        // 1 view. The image goes on that view, and positioning then loads the data, fits the view
        // and sizes the window to it.
        SetBezelWindowSize({corner.x, corner.y, 100, 100});
        SetDisplayMode(1);
        SetImage(image);
        PositionWindowAtTopRightPoint(corner);
    }
    // Shown for half a second, then faded over half a second.
    ShowWindowForTimeInterval(0.5, 0.5);
}

void OBezelWindowController::ShowWindowForTimeInterval(double show, double fade)
{
    // An infinite show time keeps the window up with no fade scheduled.
    if (show < std::numeric_limits<double>::infinity()) {
        ArmFadeTimer(plat::AddNanos(plat::NowNanos(), plat::SecondsToNanos(show)));
    } else {
        InvalidateFadeTimer();
    }
    // Full opacity before the window comes front, so that what is seen (and
    // snapshot) is what stays on screen.
    mAnimation.Stop();
    // Stopping first cuts short any fade in progress before it is reset.
    mAnimation.SetDuration(fade);
    mAnimation.SetCurrentProgress(0);
    mBezelWindow->SetAlphaValue(1.0);
    if (const auto& content = mBezelWindow->ContentView()) {
        content->SetNeedsDisplay(true);
    }
    mBezelWindow->MakeKeyAndOrderFront();
}

void OBezelWindowController::ShowBezelWindow()
{
    mBezelWindow->MakeKeyAndOrderFront();
}

void OBezelWindowController::BeginFadingWindow()
{
    // The deadline is cleared first, so the timer cannot start the fade again.
    InvalidateFadeTimer();
    mBezelWindow->MakeKeyAndOrderFront();
    mAnimation.SetCurrentProgress(0);
    mAnimation.Start();
}

void OBezelWindowController::AnimationDidReachProgressMark(plat::Animation&, double progress)
{
    // Example: progress 0.25 gives alpha 0.75.
    mBezelWindow->SetAlphaValue(1.0 - progress);
}

void OBezelWindowController::AnimationDidEnd(plat::Animation&)
{
    // Every content view is hidden again, so the next SetDisplayMode starts from hidden views.
    mBezelWindow->Close();
    for (const auto& view : mContentViews) {
        view->SetHidden(true);
    }
}

bool OBezelWindowController::IsFading() const
{
    const double p = mAnimation.CurrentProgress();
    // Both 0 (idle or reset) and 1 (finished) count as not fading.
    return p > 0 && p < 1;
}

bool OBezelWindowController::IsVisible() const
{
    return mBezelWindow->IsVisible();
}

// --- Modes -------------------------------------------------------------------

OBezelWindowBackground* OBezelWindowController::ContentViewForMode(int mode) const
{
    // The mode's table entry gives the index of its view in mContentViews.
    return InRange(mode) ? mContentViews[static_cast<size_t>(ModeInfoFor(mode).content)].get() : nullptr;
}

void OBezelWindowController::SetDisplayMode(int mode)
{
    // The mode is stored even when invalid, so later GetViewForMode calls report it and return
    // null.
    mDisplayMode = mode;
    if (!InRange(mode)) {
        plat::ReportAssertion("\"Case Not Handled!\"", kAssertFile, kSetDisplayModeAssertLine);
        return;
    }
    // Only the views listed for the mode are hidden; others keep their state.
    for (int index : ModeInfoFor(mode).hiddenFirst) {
        const auto& view = mContentViews[static_cast<size_t>(index)];
        if (!view->IsHidden()) {
            view->SetHidden(true);
        }
    }
    ContentViewForMode(mode)->SetHidden(false);
}

OBezelWindowBackground* OBezelWindowController::GetViewForMode() const
{
    // Every call with an invalid mode reports again.
    if (!InRange(mDisplayMode)) {
        plat::ReportAssertion("\"Case Not Handled!\"", kAssertFile, kGetViewForModeAssertLine);
        return nullptr;
    }
    return ContentViewForMode(mDisplayMode);
}

void OBezelWindowController::SetImage(std::shared_ptr<plat::Picture> image)
{
    if (OBezelWindowBackground* view = GetViewForMode()) {
        view->SetImage(std::move(image));
    }
}

void OBezelWindowController::SetSelectedFunctions(std::set<size_t> selected)
{
    if (OBezelWindowBackground* view = GetViewForMode()) {
        view->SetSelectedFunctions(std::move(selected));
    }
}

void OBezelWindowController::SetStringList(std::vector<std::string> list)
{
    if (OBezelWindowBackground* view = GetViewForMode()) {
        view->SetStringList(std::move(list));
    }
}

void OBezelWindowController::SetTitleString(std::optional<std::string> title)
{
    if (OBezelWindowBackground* view = GetViewForMode()) {
        view->SetTitleString(std::move(title));
    }
}

plat::View* OBezelWindowController::Outlet(const std::string& name) const
{
    const auto it = mOutlets.find(name);
    return it == mOutlets.end() ? nullptr : it->second.get();
}

plat::TextField* OBezelWindowController::Field(const std::string& name) const
{
    // Null when the outlet is missing or not a text field; Picture behaves the same for image
    // views.
    return dynamic_cast<plat::TextField*>(Outlet(name));
}

plat::ImageView* OBezelWindowController::Picture(const std::string& name) const
{
    return dynamic_cast<plat::ImageView*>(Outlet(name));
}

// --- Sizing and placement ------------------------------------------------------

void OBezelWindowController::SetBezelWindowSize(const plat::Rect& requested)
{
    // A zero rectangle means the whole primary screen. Only the size is used here; placement comes
    // later.
    const plat::Rect r = requested.IsZero() ? ZTKPrimaryScreenRect() : requested;
    mBezelMainView->SetFrameSize(r.GetSize());
    // Becoming the content view fits the view to the window; the window then
    // takes the view's intended size, and the view with it.
    mBezelWindow->SetContentView(mBezelMainView);
    mBezelWindow->SetContentSize(r.GetSize());
}

void OBezelWindowController::FitWindowToImage(const plat::Picture* image)
{
    OBezelWindowBackground* view = GetViewForMode();
    if (!view) {
        return;
    }
    // A null image leaves a 20 by 20 box.
    const plat::Size s = image ? image->GetSize() : plat::Size{};
    view->SetFrame({mBezelMainView->Frame().Origin(), {s.width + 20, s.height + 20}});
}

void OBezelWindowController::FitWindowToAttributedStrings(const std::vector<plat::AttributedString>& strings)
{
    double w = 0;
    double h = 0;
    for (const plat::AttributedString& s : strings) {
        const plat::Size size = plat::MeasureString(s);
        w = std::max(w, size.width);
        h = std::max(h, size.height);
    }
    // Width is rounded up and padded by 15 points. Example: the widest string at 101.2 gives 117.
    FitWindowToMaxStringSize({std::ceil(w) + 15, std::ceil(h)});
}

void OBezelWindowController::FitWindowToMaxStringSize(plat::Size size)
{
    OBezelWindowBackground* view = GetViewForMode();
    if (!view) {
        return;
    }
    const plat::Rect b = view->Bounds();
    // With a reference field, the view's width changes by the difference between the widest string
    // and that field's width. Example: view 300, field 200, string 250 gives 350. The result is
    // capped at three quarters of the screen width; the height is kept.
    const char* reference = ModeInfoFor(mDisplayMode).referenceField;
    double width = std::ceil(b.width);
    if (reference) {
        const plat::View* field = Outlet(reference);
        const double fieldWidth = field ? field->Frame().width : 0;
        width = std::ceil(b.width - fieldWidth + size.width);
    }
    width = std::min(width, 0.75 * ZTKPrimaryScreenRect().width);
    view->SetFrameSize({width, b.height});
}

void OBezelWindowController::PositionWindowAtTopRightPoint(plat::Point p)
{
    // Loading comes first, because it fits the mode view that the window's size is taken from.
    LoadDataIntoUI();
    const OBezelWindowBackground* view = GetViewForMode();
    const plat::Size s = view ? view->Frame().GetSize() : plat::Size{};
    // The window takes exactly the mode view's size, with its top-right corner at p.
    mBezelWindow->SetFrame({p.x - s.width, p.y - s.height, s.width, s.height}, false);
}

void OBezelWindowController::PositionWindowInMonitorRect(plat::Rect r)
{
    // A zero rectangle means the primary screen. The window covers the whole monitor rectangle,
    // and the mode view is placed inside it.
    if (r.IsZero()) {
        r = ZTKPrimaryScreenRect();
    }
    mBezelWindow->SetFrame(r, false);
    LoadDataIntoUI();
    OBezelWindowBackground* view = GetViewForMode();
    if (!view) {
        return;
    }
    const plat::Rect b = mBezelMainView->Bounds();
    plat::Rect v = view->Frame();
    auto leftMiddle = [&] { return ZTKCenterRectVerticallyInRect(ZTKAlignRectToEdgeOfRect(v, 0, b), b); };
    auto rightMiddle = [&] { return ZTKCenterRectVerticallyInRect(ZTKAlignRectToEdgeOfRect(v, 2, b), b); };
    auto topLeft = [&] { return ZTKAlignRectToEdgeOfRect(ZTKAlignRectToEdgeOfRect(v, 0, b), 3, b); };
    auto topRight = [&] { return ZTKAlignRectToEdgeOfRect(ZTKAlignRectToEdgeOfRect(v, 2, b), 3, b); };
    auto topMiddle = [&] { return ZTKCenterRectHorizontallyInRect(ZTKAlignRectToEdgeOfRect(v, 3, b), b); };
    auto shifted = [](plat::Rect r2, double dx, double dy) {
        r2.x += dx;
        r2.y += dy;
        return r2;
    };
    // Each mode aligns its view to an edge or corner of the main view's bounds and then shifts it
    // by that mode's inset. Modes without a case are centred horizontally at kBasicCentreHeight.
    switch (mDisplayMode) {
    case 4: case 16: v = shifted(leftMiddle(), kRingInset, 0); break;
    case 5: case 17: v = shifted(rightMiddle(), -kRingInset, 0); break;
    case 6: v = shifted(leftMiddle(), kRingInset, kYVRaise); break;
    case 7: v = shifted(rightMiddle(), -kRingInset, kYVRaise); break;
    case 8: v = leftMiddle(); break;
    case 9: v = rightMiddle(); break;
    case 10: v = topLeft(); break;
    case 11: v = topRight(); break;
    case 12: case 14: v = shifted(leftMiddle(), kQRMInset, 0); break;
    case 13: case 15: v = shifted(rightMiddle(), -kQRMInset, 0); break;
    case 18: v = shifted(topLeft(), kQLV4700Inset, kTopDrop); break;
    // Modes 19 and 21 sit at the top middle, moved by kTopDrop.
    case 19: case 21: v = shifted(topMiddle(), 0, kTopDrop); break;
    case 20: v = ZTKCenterRectInRect(v, b); break;
    default: v = ZTKCenterRectOnPoint(v, {b.x + 0.5 * b.width, b.y + kBasicCentreHeight}); break;
    }
    // The origin is rounded up to whole points.
    view->SetFrameOrigin({std::ceil(v.x), std::ceil(v.y)});
}
