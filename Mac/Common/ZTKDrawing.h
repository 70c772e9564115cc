#pragma once

#include "Platform/Drawing.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Pictures and path shapes that the overlay windows share.

// The picture of that clear name from the main bundle's scrambled images,
// at its own size (the caller may resize it); a name with an extension the
// bundle does not hold finds the image of its stem in any format (".pdf"
// artwork ships as PNG here). Null when there is none.
std::shared_ptr<plat::Picture> ZTKImageNamed(const std::string& name);

namespace ZTKBezierPath {

// From (x, y + k) round all four corners with tangent arcs of radius k,
// back to the start; no close element.
plat::Path RoundRect(const plat::Rect& r, double radius);
// Radius: fraction x half the shorter side.
plat::Path RoundRectCornerFraction(const plat::Rect& r, double fraction);
plat::Path RoundRectOnRight(const plat::Rect& r, double radius);
plat::Path RoundRectOnLeft(const plat::Rect& r, double radius);
// An outline of the path's stroke for shapes centred in their bounds: the
// elements moved outwards by (line width - 0.5), then the reversed path
// moved inwards.
plat::Path StrokingPath(const plat::Path& path);

} // namespace ZTKBezierPath

// One colour stop of a gradient: the colour and its place on the axis
// (0 at the start, 1 at the end).
struct ZTKColorStop {
    plat::Color color;
    double location = 0;
};
using ZTKColorList = std::vector<ZTKColorStop>;

// Builds a colour list from (colour, location) pairs in order.
ZTKColorList ColorListFromColorsAndLocations(const std::vector<std::pair<plat::Color, double>>& stops);

// The shade at t between the stops around it; false (nothing written) for
// fewer than two stops. Below the first stop the first two extrapolate;
// past the last stop its colour; two stops at one place give the upper one.
bool CalculateGradientShade(const ZTKColorList& list, double t, double out[4]);

// A shading function over [0, 1] holding its own reference to the list;
// components are kept within [0, 1]; clear where the list gives nothing.
std::function<plat::Color(double)> CreateShadeCalculationFunction(std::shared_ptr<const ZTKColorList> list);

// The axis of an angle fill through the centre of the bounds (0 degrees
// left to right, 90 bottom to top), cut off at the bounds.
std::pair<plat::Point, plat::Point> LinearGradientAngleEndpoints(const plat::Rect& bounds, double angleDegrees);

// Gradient fills clipped to the path; the canvas is left as it was.
void ZTKFillWithLinearGradient(plat::Canvas& canvas, const plat::Path& path, plat::Point start, plat::Point end,
                               const ZTKColorList& stops);
void ZTKFillWithLinearGradientAngle(plat::Canvas& canvas, const plat::Path& path, double angleDegrees,
                                    plat::Color startColor, plat::Color endColor);
void ZTKFillWithRadialGradient(plat::Canvas& canvas, const plat::Path& path, plat::Point c0, double r0,
                               plat::Point c1, double r1, const ZTKColorList& stops);
void ZTKFillWithRadialGradientFromCenter(plat::Canvas& canvas, const plat::Path& path, plat::Point centre,
                                         const ZTKColorList& stops);
// (0, 0) is the centre of the path's bounds, (0.5, 0.5) its top-right corner.
void ZTKFillWithRadialGradientFromRelativeCenter(plat::Canvas& canvas, const plat::Path& path, plat::Point relative,
                                                 const ZTKColorList& stops);
