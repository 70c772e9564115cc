/*
 * Drawing helpers: a cache of named images from the main bundle, rounded-rectangle and
 * stroke-outline paths, and gradient fills. A gradient starts from a ZTKColorList of colour stops.
 * CalculateGradientShade interpolates a colour for each position, and
 * CreateShadeCalculationFunction wraps it in the clamped callback that the canvas shading calls.
 * The fill functions clip to the path, shade and restore; the angle and centre variants work out
 * their geometry from the path's bounds and pass it on.
 */
#include "Mac/Common/ZTKDrawing.h"

#include "Common/Foundation/MacPaths.h"
#include "Common/Foundation/ResourceObfuscation.h"
#include "Platform/Bundle.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>

namespace {

std::shared_ptr<const plat::Image> LoadImageNamed(const plat::Bundle* bundle, const std::string& name)
{
    // A name with an extension falls back to its stem, so "cue.png", when not found, tries "cue";
    // a name whose stem is empty or unchanged is not retried.
    std::shared_ptr<const plat::Image> image = ResourceObfuscation::ImageForClearName(bundle, name);
    if (!image) {
        const std::string stem = MacPaths::DeletePathExtension(name);
        if (!stem.empty() && stem != name) {
            image = ResourceObfuscation::ImageForClearName(bundle, stem);
        }
    }
    return image;
}

} // namespace

std::shared_ptr<plat::Picture> ZTKImageNamed(const std::string& name)
{
    // Decoded images are kept for the bundle they came from (a cue shows
    // one many times a second); each caller gets a picture of its own, as
    // callers resize theirs.
    static std::mutex lock;
    static std::shared_ptr<const plat::Bundle> cachedBundle;
    static std::map<std::string, std::shared_ptr<const plat::Image>, std::less<>> images;
    const std::shared_ptr<const plat::Bundle> bundle = plat::Bundle::Main();
    std::shared_ptr<const plat::Image> image;
    {
        std::lock_guard<std::mutex> guard(lock);
        // A change of main bundle empties the cache, so cached images never outlive the bundle
        // that supplied them.
        if (bundle != cachedBundle) {
            images.clear();
            cachedBundle = bundle;
        }
        if (const auto it = images.find(name); it != images.end()) {
            image = it->second;
        }
    }
    if (!image) {
        // Loading happens outside the lock, so two callers may both load the same name; emplace
        // keeps the first entry, and the other image is still returned to its own caller.
        image = LoadImageNamed(bundle.get(), name);
        if (image) {
            std::lock_guard<std::mutex> guard(lock);
            // If a new bundle was swapped in during the load, this image is not cached under the
            // new one.
            if (bundle == cachedBundle) {
                images.emplace(name, image);
            }
        }
    }
    return plat::Picture::FromImage(std::move(image), name);
}

namespace ZTKBezierPath {

// Each corner is a tangent arc of radius k between the points k in from that corner. For r = (0,
// 0, 100, 40) with k = 10, the path starts at (0, 10), arcs by (0, 0) to (10, 0), runs on to (90,
// 0), and so round to close at (0, 10).
plat::Path RoundRect(const plat::Rect& r, double k)
{
    plat::Path p;
    p.MoveTo({r.x, r.y + k});
    p.ArcFromPoint({r.x, r.y}, {r.x + k, r.y}, k);
    p.LineTo({r.x + r.width - k, r.y});
    p.ArcFromPoint({r.x + r.width, r.y}, {r.x + r.width, r.y + k}, k);
    p.LineTo({r.x + r.width, r.y + r.height - k});
    p.ArcFromPoint({r.x + r.width, r.y + r.height}, {r.x + r.width - k, r.y + r.height}, k);
    p.LineTo({r.x + k, r.y + r.height});
    p.ArcFromPoint({r.x, r.y + r.height}, {r.x, r.y + r.height - k}, k);
    p.LineTo({r.x, r.y + k});
    return p;
}

plat::Path RoundRectCornerFraction(const plat::Rect& r, double fraction)
{
    // A fraction of 1 makes k half the shorter side, so a 100 by 40 rectangle gets k = 20 and
    // fully round ends; a fraction of 0 gives square corners.
    return RoundRect(r, fraction * std::min(r.width, r.height) * 0.5);
}

plat::Path RoundRectOnRight(const plat::Rect& r, double k)
{
    // Only the two corners at the far x side are rounded; the corners at r.x stay square.
    plat::Path p;
    p.MoveTo({r.x, r.y});
    p.LineTo({r.x + r.width - k, r.y});
    p.ArcFromPoint({r.x + r.width, r.y}, {r.x + r.width, r.y + k}, k);
    p.LineTo({r.x + r.width, r.y + r.height - k});
    p.ArcFromPoint({r.x + r.width, r.y + r.height}, {r.x + r.width - k, r.y + r.height}, k);
    p.LineTo({r.x, r.y + r.height});
    p.LineTo({r.x, r.y});
    return p;
}

plat::Path RoundRectOnLeft(const plat::Rect& r, double k)
{
    // This mirrors RoundRectOnRight: only the corners at r.x are rounded.
    plat::Path p;
    p.MoveTo({r.x, r.y + k});
    p.ArcFromPoint({r.x, r.y}, {r.x + k, r.y}, k);
    p.LineTo({r.x + r.width, r.y});
    p.LineTo({r.x + r.width, r.y + r.height});
    p.LineTo({r.x + k, r.y + r.height});
    p.ArcFromPoint({r.x, r.y + r.height}, {r.x, r.y + r.height - k}, k);
    p.LineTo({r.x, r.y + k});
    return p;
}

namespace {

// Appends the path's elements with every point pushed away from (sign +1)
// or towards (sign -1) the centre by `o` on each axis.
void AppendMoved(plat::Path& out, const plat::Path& path, plat::Point centre, double o, double sign)
{
    for (plat::Path::Element e : path.Elements()) {
        for (plat::Point& p : e.points) {
            // Each point moves by o on both axes, away from the bounds' centre with sign +1. With
            // centre (50, 20) and o = 1.5, a point at (0, 0) goes to (-1.5, -1.5) with sign +1 and
            // to (1.5, 1.5) with sign -1. A point exactly on a centre line moves as if it were on
            // the far side.
            p.x += (p.x < centre.x ? -o : o) * sign;
            p.y += (p.y < centre.y ? -o : o) * sign;
        }
        out.Append(e);
    }
}

} // namespace

plat::Path StrokingPath(const plat::Path& path)
{
    plat::Path out;
    if (path.IsEmpty()) {
        return out;
    }
    // o is the line width less half a point, so a width of 2 moves points by 1.5. The outward copy
    // and the reversed inward copy together trace a band around the original path.
    const double o = path.LineWidth() - 0.5;
    const plat::Rect b = path.Bounds();
    const plat::Point centre{b.MidX(), b.MidY()};
    AppendMoved(out, path, centre, o, 1.0);
    AppendMoved(out, path.Reversed(), centre, o, -1.0);
    return out;
}

} // namespace ZTKBezierPath

ZTKColorList ColorListFromColorsAndLocations(const std::vector<std::pair<plat::Color, double>>& stops)
{
    ZTKColorList list;
    for (const auto& [color, location] : stops) {
        list.push_back({color, location});
    }
    return list;
}

bool CalculateGradientShade(const ZTKColorList& list, double t, double out[4])
{
    if (list.size() < 2) {
        return false;
    }
    size_t i = 1;
    // Each stop's location is rounded to float before the comparison. The search starts at index
    // 1, and the first stop whose location reaches t becomes the upper stop; any t at or before
    // the second stop picks i = 1.
    while (i < list.size() && !(static_cast<double>(static_cast<float>(list[i].location)) >= t)) {
        ++i;
    }
    auto components = [](const plat::Color& c) { return std::array<double, 4>{c.red, c.green, c.blue, c.alpha}; };
    if (i == list.size()) {
        // Past the last stop: its colour.
        const auto last = components(list.back().color);
        std::copy(last.begin(), last.end(), out);
        return true;
    }
    const ZTKColorStop& lo = list[i - 1];
    const ZTKColorStop& hi = list[i];
    const auto a = components(lo.color);
    const auto b = components(hi.color);
    const double span = hi.location - lo.location;
    if (!(span != 0)) {
        // Stops at one place: the upper colour rather than a division by zero.
        std::copy(b.begin(), b.end(), out);
        return true;
    }
    // With stops at 0 and 0.5 and t = 0.25: i = 1, span = 0.5, d = 0.5, and each component is the
    // mean of the two colours. A t below the first stop gives a negative d and extrapolates, which
    // the shade callback then clamps.
    const double d = (t - lo.location) / span;
    for (int k = 0; k < 4; ++k) {
        out[k] = b[k] * d + a[k] * (1 - d);
    }
    return true;
}

std::function<plat::Color(double)> CreateShadeCalculationFunction(std::shared_ptr<const ZTKColorList> list)
{
    return [list = std::move(list)](double t) {
        double v[4];
        // A null list or one with fewer than two stops shades clear.
        if (!list || !CalculateGradientShade(*list, t, v)) {
            return plat::Color::Clear();
        }
        return plat::Color{std::clamp(v[0], 0.0, 1.0), std::clamp(v[1], 0.0, 1.0), std::clamp(v[2], 0.0, 1.0),
                           std::clamp(v[3], 0.0, 1.0)};
    };
}

std::pair<plat::Point, plat::Point> LinearGradientAngleEndpoints(const plat::Rect& b, double angle)
{
    const double cx = b.x + 0.5 * b.width;
    const double cy = b.y + 0.5 * b.height;
    const double theta = angle * M_PI / 180.0;
    const double t = std::tan(theta);
    if (std::isnan(t)) {
        return {{cx, cy + 0.5 * b.height * std::sin(theta)}, {0, 0}};
    }
    const double top = b.y + b.height;
    double sx = b.x + b.width;
    double ex = b.x;
    // Angles whose cosine is not negative run left to right, the others right to left, so 180
    // degrees starts at the right edge.
    if (std::cos(theta) >= 0) {
        sx = b.x;
        ex = b.x + b.width;
    }
    // For a 100 by 50 rectangle at the origin at 45 degrees: the centre is (50, 25) and the
    // tangent is 1, so the line meets x = 0 at y = -25 and x = 100 at y = 75. Both fall outside,
    // so start moves to (25, 0) and end to (75, 50), where the line crosses the horizontal edges.
    const double sy = (sx - cx) * t + cy;
    const double ey = (ex - cx) * t + cy;
    plat::Point start{sx, sy};
    if (b.y > sy) {
        start = {cx + (b.y - cy) / t, b.y};
    } else if (sy > top) {
        start = {cx + (top - cy) / t, top};
    }
    plat::Point end{ex, ey};
    if (ey > top) {
        end = {cx + (top - cy) / t, top};
    } else if (b.y > ey) {
        end = {cx + (b.y - cy) / t, b.y};
    }
    return {start, end};
}

void ZTKFillWithLinearGradient(plat::Canvas& canvas, const plat::Path& path, plat::Point start, plat::Point end,
                               const ZTKColorList& stops)
{
    // The stops are copied into a shared list, so the shading callback holds them for as long as
    // the canvas keeps it.
    const auto shade = CreateShadeCalculationFunction(std::make_shared<const ZTKColorList>(stops));
    // Save and Restore bracket the clip, so the canvas's clip is back as it was after the fill.
    canvas.Save();
    canvas.Clip(path);
    canvas.FillLinearShading(start, end, shade);
    canvas.Restore();
}

void ZTKFillWithLinearGradientAngle(plat::Canvas& canvas, const plat::Path& path, double angleDegrees,
                                    plat::Color startColor, plat::Color endColor)
{
    const auto [start, end] = LinearGradientAngleEndpoints(path.Bounds(), angleDegrees);
    // There are two stops: startColor at 0 and endColor at 1.
    ZTKFillWithLinearGradient(canvas, path, start, end, {{startColor, 0.0}, {endColor, 1.0}});
}

void ZTKFillWithRadialGradient(plat::Canvas& canvas, const plat::Path& path, plat::Point c0, double r0,
                               plat::Point c1, double r1, const ZTKColorList& stops)
{
    const auto shade = CreateShadeCalculationFunction(std::make_shared<const ZTKColorList>(stops));
    canvas.Save();
    canvas.Clip(path);
    canvas.FillRadialShading(c0, r0, c1, r1, shade);
    canvas.Restore();
}

void ZTKFillWithRadialGradientFromCenter(plat::Canvas& canvas, const plat::Path& path, plat::Point centre,
                                         const ZTKColorList& stops)
{
    // The radius is half the bounds' width, so a tall narrow path is shaded by its width, not its
    // height.
    ZTKFillWithRadialGradient(canvas, path, centre, 0, centre, path.Bounds().width / 2, stops);
}

void ZTKFillWithRadialGradientFromRelativeCenter(plat::Canvas& canvas, const plat::Path& path, plat::Point p,
                                                 const ZTKColorList& stops)
{
    const plat::Rect b = path.Bounds();
    // p is measured in units of the bounds' size from their centre: p = (0.5, 0) on a rectangle
    // 100 wide moves the centre 50 to the right edge.
    const plat::Point c{b.x + 0.5 * b.width + p.x * b.width, b.y + 0.5 * b.height + p.y * b.height};
    ZTKFillWithRadialGradientFromCenter(canvas, path, c, stops);
}
