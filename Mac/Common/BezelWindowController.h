#pragma once

#include "Platform/Animation.h"
#include "Platform/Windows.h"

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace plat {
class RunLoopTimer;
}

// A content view of the overlay: a translucent black rounded box that
// carries the data of one display mode.
class OBezelWindowBackground : public plat::View {
public:
    using View::View;

    const std::vector<std::string>& GetStringList() const { return mStringList; }
    const std::set<size_t>& GetSelectedFunctions() const { return mSelectedFunctions; }
    const std::optional<std::string>& GetTitleString() const { return mTitleString; }
    const std::shared_ptr<plat::Picture>& GetImage() const { return mImage; }
    void SetStringList(std::vector<std::string> list) { mStringList = std::move(list); }
    void SetSelectedFunctions(std::set<size_t> selected) { mSelectedFunctions = std::move(selected); }
    void SetTitleString(std::optional<std::string> title) { mTitleString = std::move(title); }
    void SetImage(std::shared_ptr<plat::Picture> image) { mImage = std::move(image); }

    // Radius 0.15 x height below 100 points high, else 19.
    static double CornerRadius(double height);
    void Draw(plat::Canvas& canvas) override;

private:
    std::vector<std::string> mStringList;
    std::set<size_t> mSelectedFunctions;
    std::optional<std::string> mTitleString;
    std::shared_ptr<plat::Picture> mImage;
};

// The touch-strip views' boxes, fading out towards one side.
class OBezelWindowGradientBackgroundFadeRight : public OBezelWindowBackground {
public:
    using OBezelWindowBackground::OBezelWindowBackground;
    void Draw(plat::Canvas& canvas) override;
};

class OBezelWindowGradientBackgroundFadeLeft : public OBezelWindowBackground {
public:
    using OBezelWindowBackground::OBezelWindowBackground;
    void Draw(plat::Canvas& canvas) override;
};

// Reports every progress change to its delegate.
class OBezelWindowFadeOutAnimation : public plat::Animation {
public:
    using Animation::Animation;
    void SetCurrentProgress(double progress) override;
};

// The overlay window of the touch driver: a borderless, clear window above
// ordinary ones that lets the mouse through, shows one of 22 display modes
// for a while and fades out. Main thread only.
class OBezelWindowController : public plat::AnimationDelegate {
public:
    static constexpr int kModeCount = 22;
    static constexpr int kContentViewCount = 20;

    OBezelWindowController();
    ~OBezelWindowController() override;
    OBezelWindowController(const OBezelWindowController&) = delete;
    OBezelWindowController& operator=(const OBezelWindowController&) = delete;

    // The cue: the image at 32 x 32 in a box whose top-right corner lies 10
    // points left of and below the pointer, 0.5 s opaque, 0.5 s fade. The
    // cue already on show with the same image is only moved to the pointer.
    void ShowWindowWithImage(const std::shared_ptr<plat::Picture>& image);
    // Builds what a show reads and makes the fade timer on this thread's
    // loop, so that the first show does no more than the ones after it.
    void PrepareToShow();
    // Shows now, fades after `show` seconds (never for +infinity) over
    // `fade` seconds. A show during a fade stops it and starts over.
    void ShowWindowForTimeInterval(double show, double fade);
    void ShowWindow() { ShowWindowForTimeInterval(1.0, 1.0); }
    void ShowBezelWindow();
    void BeginFadingWindow();
    void AnimationDidReachProgressMark(plat::Animation& animation, double progress) override;
    void AnimationDidEnd(plat::Animation& animation) override;
    bool IsFading() const;
    bool IsVisible() const;

    // Stores the mode; a mode above 21 (or negative) reports the broken
    // expectation and selects nothing. Hides the views the mode replaces and
    // shows its own.
    void SetDisplayMode(int mode);
    int DisplayMode() const { return mDisplayMode; }
    // The current mode's content view; null (after the report) for a mode
    // out of range.
    OBezelWindowBackground* GetViewForMode() const;

    // Data of the current mode's content view.
    void SetImage(std::shared_ptr<plat::Picture> image);
    void SetSelectedFunctions(std::set<size_t> selected);
    void SetStringList(std::vector<std::string> list);
    void SetTitleString(std::optional<std::string> title);

    // Sizing. A zero rectangle stands for the primary screen's frame.
    void SetBezelWindowSize(const plat::Rect& r);
    void FitWindowToImage(const plat::Picture* image);
    void FitWindowToAttributedStrings(const std::vector<plat::AttributedString>& strings);
    void FitWindowToMaxStringSize(plat::Size size);

    // Placement: fills the mode's views first.
    void PositionWindowAtTopRightPoint(plat::Point p);
    void PositionWindowInMonitorRect(plat::Rect r);

    // Offset (-1, -1), blur 2, black at alpha 0.5.
    static plat::Shadow MakeShadow();

    // The mode's content (labels, pictures, fitted width) from its data.
    void LoadDataIntoUI();
    void SetTouchRingImage();
    plat::AttributedString DisplayStringForString(const std::string& text, bool enabled) const;
    plat::AttributedString DisplayStringForString(const std::string& text, bool enabled,
                                                  plat::TextAlignment alignment) const;

    // For inspection.
    plat::Window& BezelWindow() { return *mBezelWindow; }
    const plat::Window& BezelWindow() const { return *mBezelWindow; }
    plat::View& MainView() const { return *mBezelMainView; }
    plat::Animation& FadeAnimation() { return mAnimation; }
    bool HasPendingFadeTimer() const;
    // The content view of a mode in range, else null.
    OBezelWindowBackground* ContentViewForMode(int mode) const;
    const std::array<std::shared_ptr<OBezelWindowBackground>, kContentViewCount>& ContentViews() const
    {
        return mContentViews;
    }
    // A view of the built tree by its outlet name; null when there is none.
    plat::View* Outlet(const std::string& name) const;
    plat::TextField* Field(const std::string& name) const;
    plat::ImageView* Picture(const std::string& name) const;

private:
    void BuildViews();
    void AwakeFromNib();
    static std::unique_ptr<plat::Window> MakeBezelWindow();
    // The fade begins at `due`. The timer, once waiting, is moved on only
    // when it fires, so that a cue shown per report costs the loop nothing.
    void ArmFadeTimer(int64_t due);
    // The kept fade timer, in this thread's loop.
    void KeepFadeTimerHere();
    void FadeTimerFired();
    void InvalidateFadeTimer();
    // Whether the window shows the cue of `image` as ShowWindowWithImage
    // left it, whatever its place.
    bool ShowsCueOf(const plat::Picture* image) const;
    void SetField(const std::string& name, const plat::AttributedString& label) const;
    void SetPicture(const std::string& name, const std::shared_ptr<plat::Picture>& picture) const;
    // The entry, or "" past the end of the list.
    static std::string Entry(const std::vector<std::string>& list, size_t i);

    std::shared_ptr<plat::View> mBezelMainView;
    std::array<std::shared_ptr<OBezelWindowBackground>, kContentViewCount> mContentViews;
    std::map<std::string, std::shared_ptr<plat::View>> mOutlets;
    plat::ImageView* mCueImageView = nullptr;   // the outlet of mode 1's picture
    OBezelWindowFadeOutAnimation mAnimation;
    // Made on the first show and kept, parked while no fade is due.
    std::shared_ptr<plat::RunLoopTimer> mBeginFadeTimer;
    int64_t mFadeDue = std::numeric_limits<int64_t>::max();
    std::unique_ptr<plat::Window> mBezelWindow;
    int mDisplayMode = 0;
};
