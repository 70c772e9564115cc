#pragma once

#include "Platform/Drawing.h"
#include "Platform/Geometry.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plat {

class Window;

// Autoresizing: what of a view follows its superview's size.
enum AutoresizingMask : uint32_t {
    kViewNotSizable = 0,
    kViewMinXMargin = 1,
    kViewWidthSizable = 2,
    kViewMaxXMargin = 4,
    kViewMinYMargin = 8,
    kViewHeightSizable = 16,
    kViewMaxYMargin = 32,
};

// A headless view: frame in its superview's coordinates, bounds in its own
// (the bounds size scales what it draws onto the frame), hidden flag,
// subviews drawn in order above it. Views are held by shared pointers; a
// superview holds its subviews.
class View : public std::enable_shared_from_this<View> {
public:
    explicit View(Rect frame = {}, std::string identifier = {});
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // A name for whoever inspects the tree (an outlet's name).
    const std::string& Identifier() const { return mIdentifier; }
    void SetIdentifier(std::string identifier) { mIdentifier = std::move(identifier); }

    Rect Frame() const { return mFrame; }
    // Resizes the subviews by their masks when the size changes; the bounds
    // follow the frame's size unless a bounds size was set.
    virtual void SetFrame(const Rect& frame);
    void SetFrameOrigin(Point origin);
    void SetFrameSize(Size size);
    Rect Bounds() const;
    virtual void SetBoundsSize(Size size);
    void SetBoundsOrigin(Point origin);

    bool IsHidden() const { return mHidden; }
    void SetHidden(bool hidden);
    // Hidden itself or under a hidden superview.
    bool IsHiddenOrHasHiddenAncestor() const;

    virtual bool IsFlipped() const { return false; }

    uint32_t AutoresizingMask() const { return mAutoresizingMask; }
    void SetAutoresizingMask(uint32_t mask) { mAutoresizingMask = mask; }
    bool AutoresizesSubviews() const { return mAutoresizesSubviews; }
    void SetAutoresizesSubviews(bool on) { mAutoresizesSubviews = on; }
    // Applies the mask to the frame for the superview's change of size.
    virtual void ResizeWithOldSuperviewSize(Size oldSize);

    // Adds the view above the others, taking it from a former superview.
    void AddSubview(const std::shared_ptr<View>& view);
    void RemoveFromSuperview();
    const std::vector<std::shared_ptr<View>>& Subviews() const { return mSubviews; }
    View* Superview() const { return mSuperview; }
    Window* GetWindow() const;

    bool NeedsDisplay() const { return mNeedsDisplay; }
    void SetNeedsDisplay(bool needs) { mNeedsDisplay = needs; }

    // Draws the view's own content in its bounds' coordinates.
    virtual void Draw(Canvas& canvas);
    // Draws the view and its visible subviews, placing them by their frames.
    void DrawTree(Canvas& canvas);

private:
    friend class Window;
    std::string mIdentifier;
    Rect mFrame;
    std::optional<Size> mBoundsSize;
    Point mBoundsOrigin;
    bool mHidden = false;
    bool mNeedsDisplay = false;
    uint32_t mAutoresizingMask = kViewNotSizable;
    bool mAutoresizesSubviews = true;
    std::vector<std::shared_ptr<View>> mSubviews;
    View* mSuperview = nullptr;
    Window* mWindow = nullptr;   // set on a window's content view
};

// A label: one attributed string drawn in the frame.
class TextField : public View {
public:
    using View::View;
    const AttributedString& AttributedStringValue() const { return mValue; }
    virtual void SetAttributedStringValue(const AttributedString& value);
    // Plain text in the field's present attributes.
    void SetStringValue(const std::string& text);
    std::string StringValue() const { return mValue.text; }
    void Draw(Canvas& canvas) override;

private:
    AttributedString mValue;
};

// A picture scaled to fit the frame, drawn centred, with an optional
// shadow.
class ImageView : public View {
public:
    using View::View;
    const std::shared_ptr<Picture>& GetPicture() const { return mPicture; }
    void SetPicture(std::shared_ptr<Picture> picture);
    const std::optional<Shadow>& GetShadow() const { return mShadow; }
    void SetShadow(std::optional<Shadow> shadow) { mShadow = std::move(shadow); }
    void Draw(Canvas& canvas) override;

private:
    std::shared_ptr<Picture> mPicture;
    std::optional<Shadow> mShadow;
};

// Window style bits.
enum WindowStyle : uint32_t {
    kWindowBorderless = 0,
    kWindowTitled = 1,
    kWindowClosable = 2,
    kWindowMiniaturizable = 4,
    kWindowResizable = 8,
};

// Window levels.
constexpr int kNormalWindowLevel = 0;
constexpr int kPopUpMenuWindowLevel = 101;

// A headless window: its frame in screen coordinates (bottom-left origin),
// content view, alpha, level and visibility are kept and can be read back;
// its content is really drawn when it is rendered. With a snapshot folder
// (SetWindowSnapshotFolder, or $ORVEL_WINDOW_SNAPSHOTS) every window that
// comes to the front writes a PNG of itself there.
class Window {
public:
    // The height of a titled window's title bar.
    static constexpr double kTitleBarHeight = 22;

    Window(Rect contentRect, uint32_t style);
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    uint32_t Style() const { return mStyle; }
    uint64_t Serial() const { return mSerial; }

    Rect Frame() const { return mFrame; }
    void SetFrame(const Rect& frame, bool display);
    void SetFrameOrigin(Point origin);
    Rect ContentRect() const;
    void SetContentSize(Size size);
    const std::shared_ptr<View>& ContentView() const { return mContentView; }
    // The view takes the content rectangle (at the origin) as its frame.
    void SetContentView(std::shared_ptr<View> view);
    std::optional<Size> ContentAspectRatio() const { return mAspectRatio; }
    void SetContentAspectRatio(Size ratio) { mAspectRatio = ratio; }

    const std::string& Title() const { return mTitle; }
    void SetTitle(std::string title) { mTitle = std::move(title); }
    double AlphaValue() const { return mAlpha; }
    void SetAlphaValue(double alpha) { mAlpha = alpha; }
    int Level() const { return mLevel; }
    void SetLevel(int level) { mLevel = level; }
    bool IsOpaque() const { return mOpaque; }
    void SetOpaque(bool opaque) { mOpaque = opaque; }
    Color BackgroundColor() const { return mBackground; }
    void SetBackgroundColor(Color color) { mBackground = color; }
    bool IgnoresMouseEvents() const { return mIgnoresMouse; }
    void SetIgnoresMouseEvents(bool ignores) { mIgnoresMouse = ignores; }
    bool IsReleasedWhenClosed() const { return mReleasedWhenClosed; }
    void SetReleasedWhenClosed(bool released) { mReleasedWhenClosed = released; }

    // A borderless window cannot become key unless a subclass says so.
    virtual bool CanBecomeKeyWindow() const { return mStyle & kWindowTitled; }
    bool IsVisible() const { return mVisible; }
    bool IsKeyWindow() const { return mKey; }
    void OrderFront();
    void MakeKeyAndOrderFront();
    // Off screen; the window stays for the next order-front.
    void Close();
    // How often the window came to the front.
    uint64_t FrontCount() const { return mFrontCount; }

    // A titled window's title bar, in the window's own coordinates (the
    // top of its frame), and where its title's text sits: centred in it.
    Rect TitleBarRect() const;
    Rect TitleBox() const;
    AttributedString DrawnTitle() const;

    // Draws the window (background, title bar, content views, at its
    // alpha) onto a canvas of its frame's size in points; PNG written
    // atomically.
    std::unique_ptr<Canvas> Render() const;
    bool RenderToPNG(const std::string& path) const;

private:
    void Front();
    const uint32_t mStyle;
    const uint64_t mSerial;
    Rect mFrame;
    std::shared_ptr<View> mContentView;
    std::optional<Size> mAspectRatio;
    std::string mTitle;
    double mAlpha = 1.0;
    int mLevel = kNormalWindowLevel;
    bool mOpaque = true;
    Color mBackground = Color::Gray(0.93);
    bool mIgnoresMouse = false;
    bool mReleasedWhenClosed = true;
    bool mVisible = false;
    bool mKey = false;
    uint64_t mFrontCount = 0;
};

// Where windows write their snapshots when they come to the front: the
// folder given here, else $ORVEL_WINDOW_SNAPSHOTS, else nowhere. Returns
// the previous setting.
std::optional<std::string> SetWindowSnapshotFolder(std::optional<std::string> folder);
// For a process whose environment no longer changes: $ORVEL_WINDOW_SNAPSHOTS
// as it is now (a folder or none) stands as if set here, so that a window
// coming to the front reads no environment. Until the next
// SetWindowSnapshotFolder.
void KeepWindowSnapshotFolderFromEnvironment();
std::optional<std::string> WindowSnapshotFolder();

} // namespace plat
