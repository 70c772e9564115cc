/*
 * Provides a small view tree and windows drawn into an offscreen canvas. Views own their subviews
 * through shared pointers and point back to their superview with a raw pointer; only the root
 * view's mWindow links the tree to its window. A change of frame size drives autoresizing down the
 * tree, and DrawTree walks it, applying the frame, bounds and flip transforms. Key-window state
 * lives in a file-level pointer. Each time a window is brought to the front it may render itself
 * as a PNG into a snapshot folder, which comes from an explicit setting or from the environment.
 */
#include "Platform/Windows.h"

#include "Platform/ProgramName.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <unistd.h>

namespace plat {

// --- View ------------------------------------------------------------------

View::View(Rect frame, std::string identifier) : mIdentifier(std::move(identifier)), mFrame(frame) {}

View::~View()
{
    // Subviews can outlive this view through other owners, so their back-pointers are cleared here
    // to stop them reaching a deleted parent.
    for (const auto& sub : mSubviews) {
        sub->mSuperview = nullptr;
    }
}

void View::SetFrame(const Rect& frame)
{
    const Size old = mFrame.GetSize();
    mFrame = frame;
    // Only a change of size, with autoresizing on, reaches the subviews; moving the origin alone
    // does not.
    if (old != frame.GetSize() && mAutoresizesSubviews) {
        // Subviews resize against the bounds, which follow the frame unless
        // set apart.
        const Size oldBounds = mBoundsSize.value_or(old);
        // Bounds that have been set apart do not follow the frame, so in that case the subviews
        // see no change and are left as they are.
        if (!mBoundsSize) {
            for (const auto& sub : mSubviews) {
                sub->ResizeWithOldSuperviewSize(oldBounds);
            }
        }
    }
    mNeedsDisplay = true;
}

void View::SetFrameOrigin(Point origin)
{
    SetFrame({origin, mFrame.GetSize()});
}

void View::SetFrameSize(Size size)
{
    SetFrame({mFrame.Origin(), size});
}

Rect View::Bounds() const
{
    return {mBoundsOrigin, mBoundsSize.value_or(mFrame.GetSize())};
}

void View::SetBoundsSize(Size size)
{
    mBoundsSize = size;
    mNeedsDisplay = true;
}

void View::SetBoundsOrigin(Point origin)
{
    mBoundsOrigin = origin;
    mNeedsDisplay = true;
}

void View::SetHidden(bool hidden)
{
    mHidden = hidden;
}

bool View::IsHiddenOrHasHiddenAncestor() const
{
    // Walks up through the superviews to the root.
    for (const View* v = this; v != nullptr; v = v->mSuperview) {
        if (v->mHidden) {
            return true;
        }
    }
    return false;
}

void View::ResizeWithOldSuperviewSize(Size oldSize)
{
    if (!mSuperview || mAutoresizingMask == kViewNotSizable) {
        return;
    }
    const Size now = mSuperview->Bounds().GetSize();
    // Spreads the change over the flexible parts of one axis.
    auto axis = [](double delta, double& origin, double& length, bool minFlex, bool lengthFlex, bool maxFlex,
                   double oldTotal) {
        // Given a mask for width and right margin, an old width of 100, an origin of 10 and a
        // width of 50, the right margin is 40. A delta of +30 gives flexTotal 90 and dLen ≈ 16.67,
        // and the margin takes the rest.
        const int parts = int{minFlex} + int{lengthFlex} + int{maxFlex};
        if (parts == 0 || delta == 0) {
            return;
        }
        // Proportional to the flexible extents, as a view tree does it.
        const double maxMargin = oldTotal - origin - length;
        double flexTotal = (minFlex ? origin : 0) + (lengthFlex ? length : 0) + (maxFlex ? maxMargin : 0);
        double dMin = 0;
        double dLen = 0;
        if (flexTotal > 0) {
            dMin = minFlex ? delta * origin / flexTotal : 0;
            dLen = lengthFlex ? delta * length / flexTotal : 0;
        } else {
            // When every flexible extent is zero, the change is split equally among the flexible
            // parts.
            dMin = minFlex ? delta / parts : 0;
            dLen = lengthFlex ? delta / parts : 0;
        }
        origin += dMin;
        // A shrinking width or height is clamped at 0 and never goes negative.
        length = std::max(0.0, length + dLen);
    };
    Rect f = mFrame;
    const uint32_t m = mAutoresizingMask;
    axis(now.width - oldSize.width, f.x, f.width, m & kViewMinXMargin, m & kViewWidthSizable, m & kViewMaxXMargin,
         oldSize.width);
    axis(now.height - oldSize.height, f.y, f.height, m & kViewMinYMargin, m & kViewHeightSizable,
         m & kViewMaxYMargin, oldSize.height);
    // Going through SetFrame resizes this view's own subviews in turn, so the change spreads down
    // the whole tree.
    SetFrame(f);
}

void View::AddSubview(const std::shared_ptr<View>& view)
{
    if (!view || view.get() == this) {
        return;
    }
    // The extra reference keeps the view alive while it is erased from its old parent, whose
    // vector may hold the very pointer that `view` refers to.
    const std::shared_ptr<View> keep = view;
    // Re-adding a view to the parent it already has moves it to the end of the list, and so to the
    // front when drawn.
    keep->RemoveFromSuperview();
    keep->mSuperview = this;
    mSubviews.push_back(keep);
}

void View::RemoveFromSuperview()
{
    View* parent = mSuperview;
    if (!parent) {
        return;
    }
    mSuperview = nullptr;
    auto& subs = parent->mSubviews;
    subs.erase(std::remove_if(subs.begin(), subs.end(), [this](const auto& v) { return v.get() == this; }),
               subs.end());
}

Window* View::GetWindow() const
{
    const View* v = this;
    while (v->mSuperview) {
        v = v->mSuperview;
    }
    // Only the root view's mWindow counts; a nested view reaches its window through the root.
    return v->mWindow;
}

void View::Draw(Canvas&) {}

void View::DrawTree(Canvas& canvas)
{
    if (mHidden) {
        return;
    }
    const Rect b = Bounds();
    canvas.Save();
    // The view moves to its frame origin, the bounds are scaled onto the frame, then shifted by
    // the bounds origin. For example, a frame 200 wide over bounds 100 wide draws at scale 2.
    canvas.Translate(mFrame.x, mFrame.y);
    if (b.width > 0 && b.height > 0) {
        canvas.Scale(mFrame.width / b.width, mFrame.height / b.height);
    }
    canvas.Translate(-b.x, -b.y);
    // The superview's coordinates run the same way as this view's unless
    // exactly one of them is flipped.
    const bool parentFlipped = mSuperview && mSuperview->IsFlipped();
    if (IsFlipped() != parentFlipped) {
        // Mirrors y within the bounds, so b.y and b.y + b.height trade places.
        canvas.Translate(0, 2 * b.y + b.height);
        canvas.Scale(1, -1);
    }
    Draw(canvas);
    // Each view clears its own flag after drawing itself, before its subviews are drawn.
    mNeedsDisplay = false;
    for (const auto& sub : mSubviews) {
        sub->DrawTree(canvas);
    }
    canvas.Restore();
}

// --- TextField and ImageView -------------------------------------------------

void TextField::SetAttributedStringValue(const AttributedString& value)
{
    mValue = value;
    SetNeedsDisplay(true);
}

void TextField::SetStringValue(const std::string& text)
{
    // The existing attributes are kept and only the text is replaced.
    AttributedString value = mValue;
    value.text = text;
    SetAttributedStringValue(value);
}

void TextField::Draw(Canvas& canvas)
{
    canvas.DrawText(mValue, Bounds());
}

void ImageView::SetPicture(std::shared_ptr<Picture> picture)
{
    mPicture = std::move(picture);
    SetNeedsDisplay(true);
}

void ImageView::Draw(Canvas& canvas)
{
    if (!mPicture || !mPicture->Source()) {
        return;
    }
    const Rect b = Bounds();
    Size s = mPicture->GetSize();
    if (s.width <= 0 || s.height <= 0) {
        return;
    }
    // Shrinks to fit, keeping the aspect ratio; never enlarges.
    const double k = std::min({1.0, b.width / s.width, b.height / s.height});
    s = {s.width * k, s.height * k};
    const Rect dest{b.MidX() - s.width / 2, b.MidY() - s.height / 2, s.width, s.height};
    if (mShadow && mShadow->color.alpha > 0) {
        // A hard shadow: the picture's shape offset, in the shadow's alpha.
        canvas.WithOpacity(mShadow->color.alpha * 0.5, [&] {
            canvas.DrawImage(*mPicture->Source(),
                             {dest.x + mShadow->offset.width, dest.y + mShadow->offset.height, dest.width, dest.height});
        });
    }
    canvas.DrawImage(*mPicture->Source(), dest);
}

// --- Window ------------------------------------------------------------------

namespace {

// Serials start at 1 and stay unique across threads, since each window takes one with an atomic
// add.
std::atomic<uint64_t> gNextSerial{1};
Window* gKeyWindow = nullptr;

std::mutex gSnapshotLock;
bool gSnapshotSet = false;
std::optional<std::string> gSnapshotFolder;
// Set while it is known, without the lock or the environment, that windows
// write no snapshot: a window brought to the front for every report asks.
std::atomic<bool> gNoSnapshots{false};

std::string SnapshotName(const Window& window, uint64_t count)
{
    std::string title;
    for (char c : window.Title()) {
        // Anything other than ASCII letters, digits and '-' becomes '_'.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        title.push_back(plain ? c : '_');
    }
    char name[96];
    // For example, serial 3, count 12 and the title "My View" give "window-3-000012-My_View.png".
    // The title part is cut to 40 characters.
    std::snprintf(name, sizeof name, "window-%llu-%06llu", static_cast<unsigned long long>(window.Serial()),
                  static_cast<unsigned long long>(count));
    return title.empty() ? std::string(name) + ".png" : std::string(name) + "-" + title.substr(0, 40) + ".png";
}

// Said once a folder, on standard error: nothing else shows that no
// picture comes.
void TellSnapshotProblemOnce(const std::string& folder, const std::string& path)
{
    {
        std::lock_guard<std::mutex> lock(gSnapshotLock);
        static std::set<std::string> told;
        // Only the first failure for a given folder is reported; later ones for that folder stay
        // silent.
        if (!told.insert(folder).second) {
            return;
        }
    }
    // The folder check runs after the lock has been released.
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        std::fprintf(stderr, "%s: the window snapshots folder %s does not exist; no pictures are written\n",
                     ProgramName(), folder.c_str());
    } else {
        std::fprintf(stderr, "%s: cannot write the window snapshot %s\n", ProgramName(), path.c_str());
    }
}

} // namespace

std::optional<std::string> SetWindowSnapshotFolder(std::optional<std::string> folder)
{
    std::lock_guard<std::mutex> lock(gSnapshotLock);
    // Returns the previous folder only when one was set explicitly, not one taken from the
    // environment.
    std::optional<std::string> previous = gSnapshotSet ? gSnapshotFolder : std::nullopt;
    // Passing nullopt clears the setting, so later lookups read the environment again.
    gSnapshotSet = folder.has_value();
    gSnapshotFolder = std::move(folder);
    // Clears the cached "no snapshots" answer so that the next lookup sees the new setting.
    gNoSnapshots.store(false, std::memory_order_relaxed);
    return previous;
}

void KeepWindowSnapshotFolderFromEnvironment()
{
    const char* env = std::getenv("ORVEL_WINDOW_SNAPSHOTS");
    std::lock_guard<std::mutex> lock(gSnapshotLock);
    gSnapshotSet = true;
    // The environment is read once here and the answer is fixed from then on. When there is no
    // folder, the cache lets later calls skip the lock.
    gSnapshotFolder = env && *env ? std::optional<std::string>(env) : std::nullopt;
    gNoSnapshots.store(!gSnapshotFolder, std::memory_order_relaxed);
}

std::optional<std::string> WindowSnapshotFolder()
{
    // Fast path for the common case: the answer is already known to be "none".
    if (gNoSnapshots.load(std::memory_order_relaxed)) {
        return std::nullopt;
    }
    {
        std::lock_guard<std::mutex> lock(gSnapshotLock);
        if (gSnapshotSet) {
            return gSnapshotFolder;
        }
    }
    // While nothing has been set, the environment is read on every call.
    const char* env = std::getenv("ORVEL_WINDOW_SNAPSHOTS");
    if (env && *env) {
        return std::string(env);
    }
    return std::nullopt;
}

Window::Window(Rect contentRect, uint32_t style)
    : mStyle(style), mSerial(gNextSerial.fetch_add(1)),
      mFrame(contentRect.x, contentRect.y, contentRect.width,
             contentRect.height + ((style & kWindowTitled) ? kTitleBarHeight : 0))
{
    auto view = std::make_shared<View>(Rect{0, 0, contentRect.width, contentRect.height}, "contentView");
    SetContentView(view);
}

Window::~Window()
{
    // Clears the file-level key-window pointer so that it does not outlive this window.
    if (gKeyWindow == this) {
        gKeyWindow = nullptr;
    }
    if (mContentView) {
        // The content view may have other owners, so its link back to this window is cleared.
        mContentView->mWindow = nullptr;
    }
}

Rect Window::ContentRect() const
{
    const double bar = (mStyle & kWindowTitled) ? kTitleBarHeight : 0;
    // The content height never goes below 0, even when the frame is shorter than the title bar.
    return {mFrame.x, mFrame.y, mFrame.width, std::max(0.0, mFrame.height - bar)};
}

void Window::SetFrame(const Rect& frame, bool display)
{
    mFrame = frame;
    if (mContentView) {
        const Rect content = ContentRect();
        mContentView->SetFrame({0, 0, content.width, content.height});
        if (display) {
            mContentView->SetNeedsDisplay(true);
        }
    }
}

void Window::SetFrameOrigin(Point origin)
{
    mFrame.x = origin.x;
    mFrame.y = origin.y;
}

void Window::SetContentSize(Size size)
{
    const double bar = (mStyle & kWindowTitled) ? kTitleBarHeight : 0;
    // The top edge stays where it is, as a window's does when resized.
    const double top = mFrame.MaxY();
    SetFrame({mFrame.x, top - size.height - bar, size.width, size.height + bar}, true);
}

void Window::SetContentView(std::shared_ptr<View> view)
{
    if (mContentView) {
        mContentView->mWindow = nullptr;
    }
    mContentView = std::move(view);
    if (mContentView) {
        // The new content view is taken out of any superview it had, since it must be the root of
        // the tree.
        mContentView->RemoveFromSuperview();
        mContentView->mWindow = this;
        const Rect content = ContentRect();
        mContentView->SetFrame({0, 0, content.width, content.height});
    }
}

void Window::Front()
{
    mVisible = true;
    // The count numbers each window's snapshots, starting from 1.
    ++mFrontCount;
    if (const auto folder = WindowSnapshotFolder()) {
        const std::string path = *folder + "/" + SnapshotName(*this, mFrontCount);
        if (!RenderToPNG(path)) {
            TellSnapshotProblemOnce(*folder, path);
        }
    }
}

void Window::OrderFront()
{
    Front();
}

void Window::MakeKeyAndOrderFront()
{
    // Only a window that can become key takes key status from the previous key window; it is
    // brought to the front either way.
    if (CanBecomeKeyWindow()) {
        if (gKeyWindow && gKeyWindow != this) {
            gKeyWindow->mKey = false;
        }
        gKeyWindow = this;
        mKey = true;
    }
    Front();
}

void Window::Close()
{
    mVisible = false;
    if (gKeyWindow == this) {
        gKeyWindow = nullptr;
    }
    mKey = false;
}

Rect Window::TitleBarRect() const
{
    if (!(mStyle & kWindowTitled)) {
        return Rect();
    }
    // The bar takes the last title-bar height of the frame, or the whole frame when the frame is
    // shorter than that.
    const double height = std::min(mFrame.height, kTitleBarHeight);
    return Rect(0, mFrame.height - height, mFrame.width, height);
}

AttributedString Window::DrawnTitle() const
{
    AttributedString title{mTitle, {}};
    title.attributes.font = Font{"", 13, false};
    title.attributes.foreground = Color::Gray(0.2);
    return title;
}

Rect Window::TitleBox() const
{
    return TextBox(DrawnTitle(), TitleBarRect(), TextAlignment::Center);
}

namespace {

// The bar as desktop toolkits draw it: a light band, a line under it, the
// close, minimise and zoom buttons at the left (grey where the style has
// none), and the title in the middle.
void DrawTitleBar(const Window& window, Canvas& canvas)
{
    const Rect bar = window.TitleBarRect();
    if (bar.height <= 0) {
        return;
    }
    canvas.FillRect(bar, Color::Gray(0.86));
    canvas.FillRect(Rect(bar.x, bar.y, bar.width, 1), Color::Gray(0.68));
    const uint32_t style = window.Style();
    const Color colors[3] = {
        (style & kWindowClosable) ? Color{0.99, 0.37, 0.34, 1} : Color::Gray(0.78),
        (style & kWindowMiniaturizable) ? Color{0.99, 0.74, 0.18, 1} : Color::Gray(0.78),
        (style & kWindowResizable) ? Color{0.16, 0.78, 0.25, 1} : Color::Gray(0.78),
    };
    for (int i = 0; i < 3; ++i) {
        // Three 12-pixel circles at x + 8, x + 28 and x + 48, centred vertically in the bar.
        canvas.FillOval(Rect(bar.x + 8 + 20 * i, bar.MidY() - 6, 12, 12), colors[i]);
    }
    if (!window.Title().empty()) {
        canvas.DrawText(window.DrawnTitle(), window.TitleBox());
    }
}

} // namespace

std::unique_ptr<Canvas> Window::Render() const
{
    // Sizes are rounded up, and a negative size becomes 0.
    const int w = static_cast<int>(std::ceil(std::max(0.0, mFrame.width)));
    const int h = static_cast<int>(std::ceil(std::max(0.0, mFrame.height)));
    auto canvas = std::make_unique<Canvas>(w, h);
    if (!canvas->IsValid()) {
        // An invalid canvas is handed back unchanged, and nothing is drawn into it.
        return canvas;
    }
    // The background, content and title bar are all drawn under the window's alpha, clamped to the
    // range 0 to 1.
    canvas->WithOpacity(std::clamp(mAlpha, 0.0, 1.0), [&] {
        canvas->FillRect({0, 0, mFrame.width, mFrame.height}, mBackground);
        if (mContentView) {
            mContentView->DrawTree(*canvas);
        }
        DrawTitleBar(*this, *canvas);
    });
    return canvas;
}

bool Window::RenderToPNG(const std::string& path) const
{
    const auto canvas = Render();
    // The picture is written under a temporary name that includes the process id, then renamed, so
    // the final name only ever appears with a complete file.
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    if (!canvas->WritePNG(temporary)) {
        ::unlink(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace plat
