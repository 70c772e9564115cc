#pragma once

#include "Common/Foundation/Geometry.h"
#include "Platform/Geometry.h"

// Placement helpers of the overlay windows, on screen coordinates in points
// (origin at the bottom-left of the primary screen, y upwards). The pure
// functions check no sizes: a zero width or height divides as floating
// point does.

// Rectangle edges: 0 min x (left), 1 min y (bottom), 2 max x (right), 3 max
// y (top). Another edge leaves the rectangle as it is.
plat::Rect ZTKAlignRectToEdgeOfRect(const plat::Rect& r, int edge, const plat::Rect& outer);
plat::Rect ZTKCenterRectHorizontallyInRect(const plat::Rect& r, const plat::Rect& outer);
plat::Rect ZTKCenterRectVerticallyInRect(const plat::Rect& r, const plat::Rect& outer);
plat::Rect ZTKCenterRectInRect(const plat::Rect& r, const plat::Rect& outer);
plat::Rect ZTKCenterSizeOnPoint(plat::Size s, plat::Point p);
plat::Rect ZTKCenterRectOnPoint(const plat::Rect& r, plat::Point p);
// The largest size of s's aspect ratio inside box (it also enlarges).
plat::Size ZTKScaleSizeToFitInSize(plat::Size s, plat::Size box);
// Maps r from the frame `from` onto the frame `to`.
plat::Rect ZTKConvertRectFromRectToRect(const plat::Rect& r, const plat::Rect& from, const plat::Rect& to);
double ZTKDistanceBetweenPoints(plat::Point a, plat::Point b);
// Mirrors r in a space of that height.
plat::Rect ZTKFlipRect(const plat::Rect& r, double height);
plat::Rect ZTKFlipScreenRect(const plat::Rect& r);

// Screens: the displays' full frames in these coordinates, the primary
// screen first; the zero rectangle where there is none.
plat::Rect ZTKPrimaryScreenRect();
plat::Rect ZTKScreenRectAtIndex(unsigned index);
plat::Rect ZTKDesktopRect();

// The integer rectangle's left, top, width and height as they stand (no
// flip), and back, each rounded half away from zero.
plat::Rect ConvertSRectToNSRect(const SRect& r);
SRect ConvertNSRectToSRect(const plat::Rect& r);
