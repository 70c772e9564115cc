/*
 * Draws touch frames for debugging: the filter gives the view a sample of every frame and passes
 * the frame on unchanged. On connection it sizes the window from the sensor's physical extents and
 * the view's bounds from its logical extents. The view keeps its samples and an offscreen canvas
 * of its frame's size. In history mode, Draw only copies that canvas, which each new sample
 * extends by one point and a size change redraws in full; otherwise Draw paints just the newest
 * sample on black.
 */
#include "Mac/Common/MacDataVisualizer.h"

#include "Common/Filters/NodeValue.h"
#include "Mac/Common/HUDGeometry.h"

#include <cmath>

namespace {

const plat::Color kRed{1, 0, 0, 1};
const plat::Color kGreen{0, 1, 0, 1};
const plat::Color kBlue{0, 0, 1, 1};

bool Lifted(const Finger& finger)
{
    return finger.IsState(eUp);
}

} // namespace

TouchPoint TouchPoint::FromFrame(TouchData& frame)
{
    TouchPoint p;
    // When finger 0 is present and not lifted, the centre of gravity is filled in as well.
    // Otherwise both stay (0, 0), which the trails treat as missing.
    if (frame.numFingers() >= 1 && !Lifted(frame.finger(0))) {
        const Finger& f0 = frame.finger(0);
        p.finger0X = f0.Position().x;
        p.finger0Y = f0.Position().y;
        p.finger0Width = f0.Size().x;
        p.finger0Height = f0.Size().y;
        const Finger& cog = frame.centerOfGravity();
        p.centerX = cog.Position().x;
        p.centerY = cog.Position().y;
        p.centerWidth = cog.Size().x;
        p.centerHeight = cog.Size().y;
    }
    if (frame.numFingers() >= 2 && !Lifted(frame.finger(1))) {
        const Finger& f1 = frame.finger(1);
        p.finger1X = f1.Position().x;
        p.finger1Y = f1.Position().y;
        p.finger1Width = f1.Size().x;
        p.finger1Height = f1.Size().y;
    }
    return p;
}

// --- View --------------------------------------------------------------------

CMacDataVisualizerView::CMacDataVisualizerView(plat::Rect frame) : View(frame, "CMacDataVisualizerView")
{
    MakeImage();
}

void CMacDataVisualizerView::SetTouchData(TouchData& frame)
{
    // Without history, the vector holds only the newest sample; that sample's point is still added
    // to the cache.
    if (!mKeepHistory) {
        mTouchPoints.clear();
    }
    mTouchPoints.push_back(TouchPoint::FromFrame(frame));
    DrawNewestPointToCache();
    SetNeedsDisplay(true);
}

void CMacDataVisualizerView::DrawPoint(plat::Canvas& canvas, double x, double y, double size, plat::Color color)
{
    canvas.FillOval({x - size / 2, y - size / 2, size, size}, color);
}

void CMacDataVisualizerView::DrawTouchPoint(plat::Canvas& canvas, const TouchPoint& p)
{
    DrawPoint(canvas, p.finger0X, p.finger0Y, kDotSize, kRed);
    DrawPoint(canvas, p.finger1X, p.finger1Y, kDotSize, kGreen);
    DrawPoint(canvas, p.centerX, p.centerY, kDotSize, kBlue);
}

void CMacDataVisualizerView::DrawTouchPointLines(plat::Canvas& canvas) const
{
    struct Trail {
        double TouchPoint::*x;
        double TouchPoint::*y;
        plat::Color color;
    };
    const Trail trails[] = {{&TouchPoint::finger0X, &TouchPoint::finger0Y, {1, 0, 0, 0.08}},
                            {&TouchPoint::finger1X, &TouchPoint::finger1Y, {0, 1, 0, 0.08}},
                            {&TouchPoint::centerX, &TouchPoint::centerY, {0, 0, 1, 0.08}}};
    for (const Trail& t : trails) {
        plat::Path path;
        for (const TouchPoint& p : mTouchPoints) {
            // A point at (0, 0) counts as missing and is left out of the trail. Each trail starts
            // with a move to its first present point.
            if (p.*t.x == 0 && p.*t.y == 0) {
                continue;
            }
            if (path.IsEmpty()) {
                path.MoveTo({p.*t.x, p.*t.y});
            } else {
                path.LineTo({p.*t.x, p.*t.y});
            }
        }
        canvas.Stroke(path, t.color);
    }
}

void CMacDataVisualizerView::Draw(plat::Canvas& canvas)
{
    const plat::Rect b = Bounds();
    if (mKeepHistory) {
        if (mImage) {
            // The cache holds rows top-down, as this flipped view draws.
            canvas.Save();
            // The translate and flip map a y to 2·b.y + b.height − y, so the bounds' top b.y lands
            // at b.y + b.height and the rows come out in the view's order.
            canvas.Translate(0, 2 * b.y + b.height);
            canvas.Scale(1, -1);
            canvas.DrawCanvas(*mImage, b);
            canvas.Restore();
        }
        return;
    }
    canvas.FillRect(b, plat::Color::Black());
    // Outside history mode, only the newest sample is drawn, and nothing at all when the bounds
    // have no area.
    if (!mTouchPoints.empty() && b.width > 0 && b.height > 0) {
        DrawTouchPoint(canvas, mTouchPoints.back());
    }
}

void CMacDataVisualizerView::MakeImage()
{
    mImage.reset();
    const plat::Size size = Frame().GetSize();
    // The cache has one pixel per frame point, rounded up: a 300.4 by 200 frame gives 301 by 200.
    // A frame with no area leaves no cache, and every later cache draw then does nothing.
    if (size.width > 0 && size.height > 0) {
        mImage = std::make_unique<plat::Canvas>(static_cast<int>(std::ceil(size.width)),
                                                static_cast<int>(std::ceil(size.height)));
        DrawPointsToCache();
    }
}

bool CMacDataVisualizerView::BeginCacheDrawing()
{
    const plat::Rect b = Bounds();
    const plat::Size f = Frame().GetSize();
    // Zero bounds would make the scale below divide by zero.
    if (!mImage || !(b.width > 0) || !(b.height > 0)) {
        return false;
    }
    // Rows downwards, in logical units.
    mImage->Save();
    mImage->Translate(0, f.height);
    mImage->Scale(1, -1);
    // Rows are flipped, then logical units are scaled to the cache: bounds 1000 wide in an
    // 800-point frame give 0.8 per unit. A true return leaves a Save open, which the caller must
    // Restore.
    mImage->Scale(f.width / b.width, f.height / b.height);
    return true;
}

void CMacDataVisualizerView::DrawPointsToCache()
{
    if (!BeginCacheDrawing()) {
        return;
    }
    // A full redraw: black first, then the trails beneath the dots, then every sample.
    mImage->FillRect(Bounds(), plat::Color::Black());
    if (mDrawLines) {
        DrawTouchPointLines(*mImage);
    }
    for (const TouchPoint& p : mTouchPoints) {
        DrawTouchPoint(*mImage, p);
    }
    mImage->Restore();
}

void CMacDataVisualizerView::DrawNewestPointToCache()
{
    if (mTouchPoints.empty() || !BeginCacheDrawing()) {
        return;
    }
    DrawTouchPoint(*mImage, mTouchPoints.back());
    mImage->Restore();
}

void CMacDataVisualizerView::Clear()
{
    mTouchPoints.clear();
    if (mImage) {
        const plat::Size f = Frame().GetSize();
        // This runs outside BeginCacheDrawing, so the rectangle is in the cache's own units, which
        // are the frame's size.
        mImage->CopyRect({0, 0, f.width, f.height}, plat::Color::Black());
    }
    SetNeedsDisplay(true);
}

void CMacDataVisualizerView::SetBoundsSize(plat::Size size)
{
    View::SetBoundsSize(size);
    MakeImage();
}

void CMacDataVisualizerView::SetFrame(const plat::Rect& frame)
{
    const plat::Size noted = Bounds().GetSize();
    View::SetFrame(frame);
    // Bounds of zero size are not restored. Otherwise the old logical space is set again, and
    // through SetBoundsSize the cache is remade at the new frame size.
    if (noted.width != 0 || noted.height != 0) {
        SetBoundsSize(noted);
    }
}

// --- Filter ------------------------------------------------------------------

CMacDataVisualizerFilter::CMacDataVisualizerFilter(COrvObservable* parent_I, const std::string& title_I)
    : CDataFilter(parent_I, Stages::kDataVisualizer)
{
    // The 100 by 100 frame holds only until HandleConnected sizes the window from the sensor.
    mWindow = std::make_unique<plat::Window>(plat::Rect{0, 0, 100, 100},
                                             plat::kWindowTitled | plat::kWindowMiniaturizable |
                                                 plat::kWindowResizable);
    mView = std::make_shared<CMacDataVisualizerView>(plat::Rect{0, 0, 100, 100});
    mView->SetAutoresizingMask(plat::kViewWidthSizable | plat::kViewHeightSizable);
    mWindow->SetContentView(mView);
    mWindow->SetTitle(title_I);
}

CMacDataVisualizerFilter::~CMacDataVisualizerFilter() = default;

void CMacDataVisualizerFilter::Init()
{
    CDataFilter::Init();
    SubscribeTo(DevicePath("Connected"), &CMacDataVisualizerFilter::HandleConnected);
}

double CMacDataVisualizerFilter::ContentLengthForPhysical(int32_t physical_I)
{
    // The integer division drops any part below a millimetre: 21600 and 21650 both give 216 mm,
    // which is 216 / 25.4 × 96 ≈ 816.4 points.
    return static_cast<double>(physical_I / 100) / 25.4 * 96.0;
}

uint16_t CMacDataVisualizerFilter::HandleConnected(COrvGeneric* node_I)
{
    const auto connected = ExpectedValue<bool>(node_I, "connected");
    if (!connected || !*connected) {
        return 0;
    }
    const SPoint physical = PeekValue<SPoint>(RequestDataX(DevicePath("PhysicalExtents"))).value_or(SPoint());
    const SPoint logical = PeekValue<SPoint>(RequestDataX(DevicePath("LogicalExtents"))).value_or(SPoint());
    const double width = ContentLengthForPhysical(physical.x);
    const double height = ContentLengthForPhysical(physical.y);
    // The title bar's height is measured before the resize, as the window's height less the
    // content view's height.
    const double titleBar = mWindow->Frame().height - mView->Frame().height;
    mWindow->SetContentSize({width, height});
    const plat::Rect screen = ZTKPrimaryScreenRect();
    // Puts the window's top, title bar included, at the primary screen's MaxY, flush with the
    // screen's left edge.
    mWindow->SetFrameOrigin({screen.x, screen.MaxY() - height - titleBar});
    mView->SetBoundsSize({static_cast<double>(logical.x), static_cast<double>(logical.y)});
    mWindow->SetContentAspectRatio({width, height});
    mView->Clear();
    mWindow->MakeKeyAndOrderFront();
    return 0;
}

bool CMacDataVisualizerFilter::ProcessData(TouchData& frame_IO)
{
    // A frame with any side button clears the picture and the samples before this frame is drawn.
    if (frame_IO.numSidebuttons() > 0) {
        mView->Clear();
    }
    mView->SetTouchData(frame_IO);
    return true;
}
