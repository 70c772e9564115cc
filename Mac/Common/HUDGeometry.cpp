/*
 * Positions, centres, scales and maps rectangles on screen coordinates, and reads the displays'
 * frames into those coordinates. The pure helpers only do arithmetic on their arguments, while the
 * screen queries rebuild the list of display frames on every call. Helpers compose: centring in a
 * rectangle centres horizontally and then vertically, and centring a rectangle on a point keeps
 * only its size.
 */
#include "Mac/Common/HUDGeometry.h"

#include "Platform/Displays.h"

#include <algorithm>
#include <cmath>
#include <vector>

plat::Rect ZTKAlignRectToEdgeOfRect(const plat::Rect& r, int edge, const plat::Rect& outer)
{
    plat::Rect out = r;
    switch (edge) {
    // Only one coordinate moves; for edge 2 an r 100 wide in an outer spanning x 0 to 800 gets x
    // 700.
    case 0: out.x = outer.x; break;
    case 1: out.y = outer.y; break;
    case 2: out.x = outer.x + outer.width - r.width; break;
    case 3: out.y = outer.y + outer.height - r.height; break;
    default: break;
    }
    return out;
}

plat::Rect ZTKCenterRectHorizontallyInRect(const plat::Rect& r, const plat::Rect& outer)
{
    plat::Rect out = r;
    // A 100-wide r in an outer at x 0, 800 wide, gets x 400 - 50 = 350.
    out.x = outer.x + 0.5 * outer.width - 0.5 * r.width;
    return out;
}

plat::Rect ZTKCenterRectVerticallyInRect(const plat::Rect& r, const plat::Rect& outer)
{
    plat::Rect out = r;
    out.y = outer.y + 0.5 * outer.height - 0.5 * r.height;
    return out;
}

plat::Rect ZTKCenterRectInRect(const plat::Rect& r, const plat::Rect& outer)
{
    return ZTKCenterRectVerticallyInRect(ZTKCenterRectHorizontallyInRect(r, outer), outer);
}

plat::Rect ZTKCenterSizeOnPoint(plat::Size s, plat::Point p)
{
    return {p.x - 0.5 * s.width, p.y - 0.5 * s.height, s.width, s.height};
}

plat::Rect ZTKCenterRectOnPoint(const plat::Rect& r, plat::Point p)
{
    return ZTKCenterSizeOnPoint(r.GetSize(), p);
}

plat::Size ZTKScaleSizeToFitInSize(plat::Size s, plat::Size box)
{
    // The smaller factor keeps the whole size inside the box: 200 by 100 into 100 by 100 gives k =
    // 0.5 and 100 by 50.
    const double k = std::min(box.width / s.width, box.height / s.height);
    return {s.width * k, s.height * k};
}

plat::Rect ZTKConvertRectFromRectToRect(const plat::Rect& r, const plat::Rect& from, const plat::Rect& to)
{
    const double kx = to.width / from.width;
    const double ky = to.height / from.height;
    // Position is taken relative to from's origin, scaled, then offset by to's origin; from
    // 0,0,100,100 to 0,0,200,200 maps x 10 to 20.
    return {(r.x - from.x) * kx + to.x, (r.y - from.y) * ky + to.y, r.width * kx, r.height * ky};
}

double ZTKDistanceBetweenPoints(plat::Point a, plat::Point b)
{
    return std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y));
}

plat::Rect ZTKFlipRect(const plat::Rect& r, double height)
{
    plat::Rect out = r;
    // The bottom edge becomes the distance from the top: in height 900, y 100 with height 50
    // becomes 750.
    out.y = height - r.y - r.height;
    return out;
}

plat::Rect ZTKFlipScreenRect(const plat::Rect& r)
{
    return ZTKFlipRect(r, ZTKPrimaryScreenRect().height);
}

namespace {

// The displays' bounds turned from top-left global coordinates into the
// screen coordinates of the window layer, primary first.
std::vector<plat::Rect> ScreenFrames()
{
    const std::vector<plat::DisplayDescription> displays = plat::Displays();
    std::vector<plat::Rect> frames;
    if (displays.empty()) {
        return frames;
    }
    // Global display bounds measure y downward from the primary display's top, so each is flipped
    // against the primary's height: a 768-tall display at y 900 below a 900-tall primary gets y
    // -768.
    const double primaryHeight = displays.front().bounds.height;
    for (const plat::DisplayDescription& d : displays) {
        const plat::DisplayBounds& b = d.bounds;
        frames.push_back({static_cast<double>(b.x), primaryHeight - b.y - b.height, static_cast<double>(b.width),
                          static_cast<double>(b.height)});
    }
    return frames;
}

} // namespace

plat::Rect ZTKPrimaryScreenRect()
{
    return ZTKScreenRectAtIndex(0);
}

plat::Rect ZTKScreenRectAtIndex(unsigned index)
{
    // The list is read anew each call; an index beyond it, or no displays, gives the zero
    // rectangle.
    const std::vector<plat::Rect> frames = ScreenFrames();
    return index < frames.size() ? frames[index] : plat::Rect{};
}

plat::Rect ZTKDesktopRect()
{
    plat::Rect all;
    // Every display frame is folded into one union, starting from the default rectangle.
    for (const plat::Rect& frame : ScreenFrames()) {
        all = plat::UnionRect(all, frame);
    }
    return all;
}

plat::Rect ConvertSRectToNSRect(const SRect& r)
{
    return {static_cast<double>(r.Left()), static_cast<double>(r.Top()), static_cast<double>(r.Width()),
            static_cast<double>(r.Height())};
}

SRect ConvertNSRectToSRect(const plat::Rect& r)
{
    // The integer conversion goes through the double rectangle's own rounding rather than a plain
    // cast.
    return SDoubleRect(SDoublePoint(r.x, r.y), r.width, r.height, 0).AsRect(0);
}
