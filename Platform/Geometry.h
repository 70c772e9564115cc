#pragma once

namespace plat {

// Floating-point geometry of windows and views, in points. Screen
// coordinates have their origin at the bottom-left corner of the main
// display with y growing upwards, as the window layer has always used.
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    Rect() = default;
    Rect(double x_, double y_, double w_, double h_) : x(x_), y(y_), width(w_), height(h_) {}
    Rect(Point origin, Size size) : x(origin.x), y(origin.y), width(size.width), height(size.height) {}

    Point Origin() const { return {x, y}; }
    Size GetSize() const { return {width, height}; }
    double MinX() const { return x; }
    double MinY() const { return y; }
    double MaxX() const { return x + width; }
    double MaxY() const { return y + height; }
    double MidX() const { return x + 0.5 * width; }
    double MidY() const { return y + 0.5 * height; }
    bool IsEmpty() const { return !(width > 0) || !(height > 0); }
    bool IsZero() const { return x == 0 && y == 0 && width == 0 && height == 0; }
    bool operator==(const Rect&) const = default;
};

// The smallest rectangle holding both; an empty rectangle adds nothing.
Rect UnionRect(const Rect& a, const Rect& b);

} // namespace plat
