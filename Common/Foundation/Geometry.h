#pragma once

// Plain value records for points, rectangles, ranges, regions and the
// calibration quads. They are copied by value; none is polymorphic.
// Double-valued records compare with a tolerance of 16 units in the last
// place, never exactly.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// Display kinds and orientations of the system information's display list.
// One record per display has type 1; the whole-desktop record has type -1.
enum EDisplayType : int32_t {};
// Orientation of a display, 0 to 3 (quarter turns).
enum EDisplayOrientation : uint32_t {};

struct SPoint {
    int32_t x = 0;
    int32_t y = 0;

    constexpr SPoint() = default;
    constexpr SPoint(int x_, int y_) : x(x_), y(y_) {}

    constexpr SPoint operator+(const SPoint& o) const { return SPoint(x + o.x, y + o.y); }
    constexpr SPoint operator-(const SPoint& o) const { return SPoint(x - o.x, y - o.y); }
    constexpr SPoint& operator+=(const SPoint& o) { x += o.x; y += o.y; return *this; }
    constexpr SPoint& operator-=(const SPoint& o) { x -= o.x; y -= o.y; return *this; }
    constexpr SPoint operator*(int factor) const { return SPoint(x * factor, y * factor); }
    // Truncates toward zero. A divisor of 0 is reported and leaves the point as is.
    SPoint operator/(int divisor) const;

    constexpr bool operator==(const SPoint& o) const { return x == o.x && y == o.y; }
    constexpr bool IsZero() const { return x == 0 && y == 0; }

    // x*x + y*y; the squares are formed in integers, wide enough never to overflow.
    constexpr double sqmag() const
    {
        return static_cast<double>(int64_t{x} * x) + static_cast<double>(int64_t{y} * y);
    }
};

struct SDoublePoint {
    double x = 0.0;
    double y = 0.0;

    constexpr SDoublePoint() = default;
    constexpr SDoublePoint(double x_, double y_) : x(x_), y(y_) {}
    constexpr SDoublePoint(const SPoint& p) : x(p.x), y(p.y) {}
    constexpr SDoublePoint& operator=(const SPoint& p) { x = p.x; y = p.y; return *this; }

    constexpr SDoublePoint operator+(const SDoublePoint& o) const { return SDoublePoint(x + o.x, y + o.y); }
    constexpr SDoublePoint operator-(const SDoublePoint& o) const { return SDoublePoint(x - o.x, y - o.y); }
    constexpr SDoublePoint& operator+=(const SDoublePoint& o) { x += o.x; y += o.y; return *this; }
    constexpr SDoublePoint& operator-=(const SDoublePoint& o) { x -= o.x; y -= o.y; return *this; }
    constexpr SDoublePoint operator*(double f) const { return SDoublePoint(x * f, y * f); }
    constexpr SDoublePoint operator/(double d) const { return SDoublePoint(x / d, y / d); }

    // How far apart, in ULPs, coordinates still count as equal.
    static constexpr int kToleranceUlps = 16;

    // Both coordinates almost equal (kToleranceUlps).
    bool operator==(const SDoublePoint& o) const;
    // Both coordinates within kToleranceUlps of zero. In line, as the
    // recognisers ask it every report: a double's distance from zero in
    // ULPs is its bits without the sign, so -0.0 is zero and NaN is not.
    constexpr bool IsZero() const { return NearZero(x) && NearZero(y); }

    constexpr double sqmag() const { return x * x + y * y; }
    // Both coordinates rounded half away from zero.
    SPoint AsPoint() const;
    // Direction in degrees, [0, 360).
    double AngleDegrees() const;
    // Direction of (|x|, |y|), so always in the first quadrant.
    double Q1AngleDegrees() const;
    double CenterToCenterDistance(const SDoublePoint& other) const;

private:
    static constexpr bool NearZero(double v)
    {
        constexpr uint64_t kMagnitude = ~(uint64_t{1} << 63);
        return (std::bit_cast<uint64_t>(v) & kMagnitude) <= uint64_t{kToleranceUlps};
    }
};

// A rectangle whose edge value (0 or 1) says whether the far edges are
// exclusive (0: covers [x, x + w]) or inclusive (1: far edge x + w - 1).
// A width below the edge value turns the rectangle towards smaller x.
struct SRect {
    SPoint origin;
    int32_t width = 0;
    int32_t height = 0;
    int32_t edge = 0;

    constexpr explicit SRect(int edge_ = 0) : edge(edge_) {}
    constexpr SRect(const SPoint& origin_, int width_, int height_, int edge_)
        : origin(origin_), width(width_), height(height_), edge(edge_) {}

    constexpr const SPoint& Origin() const { return origin; }
    constexpr int Width() const { return width; }
    constexpr int Height() const { return height; }
    constexpr int Edge() const { return edge; }

    // Rectangles arrive from settings files and packets: edge arithmetic is
    // done in 64 bits and wrapped to 32, never overflowing.
    constexpr int Left() const { return Wrap(origin.x + (width < edge ? int64_t{width} + edge : 0)); }
    constexpr int Top() const { return Wrap(origin.y + (height < edge ? int64_t{height} + edge : 0)); }
    constexpr int Right() const
    {
        return Wrap(origin.x + (int64_t{width} - edge > 0 ? int64_t{width} - edge : 0));
    }
    constexpr int Bottom() const
    {
        return Wrap(origin.y + (int64_t{height} - edge > 0 ? int64_t{height} - edge : 0));
    }
    constexpr SPoint UpperLeft() const { return SPoint(Left(), Top()); }
    constexpr SPoint LowerRight() const { return SPoint(Right(), Bottom()); }

    constexpr SPoint Center() const
    {
        return SPoint(Wrap(int64_t{origin.x} + width / 2), Wrap(int64_t{origin.y} + height / 2));
    }
    constexpr int Area() const { return Wrap(int64_t{width} * height); }
    // The edge value is not looked at.
    constexpr bool IsZero() const { return origin.IsZero() && width == 0 && height == 0; }

    constexpr bool operator==(const SRect& o) const
    {
        return origin == o.origin && width == o.width && height == o.height && edge == o.edge;
    }

    static constexpr int Wrap(int64_t v)
    {
        return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
    }

    // Union; the left-hand rectangle keeps its own edge value. Far-apart
    // rectangles from files or packets wrap, never overflow. Inline: a
    // frame's bounding box unites its fingers several times per report.
    constexpr SRect& operator+=(const SRect& other)
    {
        const int l = std::min(Left(), other.Left());
        const int t = std::min(Top(), other.Top());
        const int right = std::max(Right(), other.Right());
        const int bottom = std::max(Bottom(), other.Bottom());
        origin = SPoint(l, t);
        width = Wrap(int64_t{right} - l + edge);
        height = Wrap(int64_t{bottom} - t + edge);
        return *this;
    }

    // Union with a point, as with a rectangle of no size and edge 0 there.
    constexpr SRect& operator+=(const SPoint& point)
    {
        const int l = std::min(Left(), point.x);
        const int t = std::min(Top(), point.y);
        const int right = std::max(Right(), point.x);
        const int bottom = std::max(Bottom(), point.y);
        origin = SPoint(l, t);
        width = Wrap(int64_t{right} - l + edge);
        height = Wrap(int64_t{bottom} - t + edge);
        return *this;
    }

    static SRect FromEdges(int left, int top, int right, int bottom, int edge);
    // Everything truncated toward zero; width and height computed in doubles.
    static SRect FromEdges(double left, double top, double right, double bottom, int edge);
    static SRect FromCorners(const SPoint& a, const SPoint& b, int edge);
};

// SRect's edge rule in doubles.
struct SDoubleRect {
    SDoublePoint origin;
    double width = 0.0;
    double height = 0.0;
    double edge = 0.0;

    constexpr explicit SDoubleRect(double edge_ = 0.0) : edge(edge_) {}
    constexpr SDoubleRect(const SDoublePoint& origin_, double width_, double height_, double edge_)
        : origin(origin_), width(width_), height(height_), edge(edge_) {}
    constexpr SDoubleRect(const SRect& r, double edge_)
        : origin(r.origin), width(r.width), height(r.height), edge(edge_) {}

    constexpr const SDoublePoint& Origin() const { return origin; }
    constexpr double Width() const { return width; }
    constexpr double Height() const { return height; }
    constexpr double Edge() const { return edge; }

    constexpr double Left() const { return origin.x + (width < edge ? width + edge : 0.0); }
    constexpr double Top() const { return origin.y + (height < edge ? height + edge : 0.0); }
    constexpr double Right() const { return origin.x + (width - edge > 0 ? width - edge : 0.0); }
    constexpr double Bottom() const { return origin.y + (height - edge > 0 ? height - edge : 0.0); }
    constexpr SDoublePoint Center() const { return origin + SDoublePoint(width, height) / 2.0; }

    // Closed at both ends.
    constexpr bool Contains(const SDoublePoint& p) const
    {
        return Left() <= p.x && p.x <= Right() && Top() <= p.y && p.y <= Bottom();
    }

    SDoubleRect& operator+=(const SDoubleRect& other);
    // The edge value is not looked at.
    bool IsZero() const;
    bool operator==(const SDoubleRect& o) const;

    SRect AsRect(int edge) const;
    static SDoubleRect FromCenterSize(const SDoublePoint& center, const SDoublePoint& size, double edge);
};

// A region given by its edges.
struct SRegion {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    constexpr SRegion() = default;
    constexpr SRegion(int left_, int top_, int right_, int bottom_)
        : left(left_), top(top_), right(right_), bottom(bottom_) {}
    constexpr bool operator==(const SRegion&) const = default;
};

// A range of integers; low > high wraps around (e.g. angles 350..10).
struct SRange {
    int32_t low = 0;
    int32_t high = 0;

    constexpr SRange() = default;
    constexpr SRange(int low_, int high_) : low(low_), high(high_) {}

    constexpr bool Contains(int v) const
    {
        return low <= high ? (low <= v && v <= high) : (v >= low || v <= high);
    }
    constexpr int Length() const { return high - low; }
    constexpr bool operator==(const SRange&) const = default;
};

struct SDoubleRange {
    double low = 0.0;
    double high = 0.0;

    constexpr SDoubleRange() = default;
    constexpr SDoubleRange(double low_, double high_) : low(low_), high(high_) {}
    constexpr SDoubleRange(const SRange& r) : low(r.low), high(r.high) {}

    constexpr double Length() const { return high - low; }
};

// Four corners of a calibration or mapping area.
struct SMappingQuad {
    SPoint upperLeft;
    SPoint upperRight;
    SPoint lowerLeft;
    SPoint lowerRight;

    constexpr SMappingQuad() = default;
    // The rectangle from (0, 0) to the extents.
    constexpr explicit SMappingQuad(const SPoint& extents)
        : upperRight(extents.x, 0), lowerLeft(0, extents.y), lowerRight(extents) {}
    // The axis-aligned quad with these two corners.
    constexpr SMappingQuad(const SPoint& upperLeft_, const SPoint& lowerRight_)
        : upperLeft(upperLeft_), upperRight(lowerRight_.x, upperLeft_.y),
          lowerLeft(upperLeft_.x, lowerRight_.y), lowerRight(lowerRight_) {}

    constexpr bool operator==(const SMappingQuad&) const = default;
    constexpr bool IsZero() const
    {
        return upperLeft.IsZero() && upperRight.IsZero() && lowerLeft.IsZero() && lowerRight.IsZero();
    }
};

// Corner offsets of one cell of the grid calibration, corners ordered as in
// SMappingQuad.
struct SOffsetQuad {
    SPoint upperLeft;
    SPoint upperRight;
    SPoint lowerLeft;
    SPoint lowerRight;

    constexpr SOffsetQuad() = default;
    constexpr bool operator==(const SOffsetQuad&) const = default;
};

// Grid calibration: measured offsets of rows x cols points, row by row
// (index row * cols + column).
struct SMultiCal {
    uint32_t marginTop = 0;
    uint32_t marginBottom = 0;
    uint32_t marginLeft = 0;
    uint32_t marginRight = 0;
    uint64_t rows = 0;
    uint64_t cols = 0;
    std::vector<SPoint> data;

    bool operator==(const SMultiCal&) const = default;
};

// One display of the display list.
struct SDisplayInfo {
    std::string displayPath;
    bool isPrimary = false;
    EDisplayType displayType{};
    EDisplayOrientation displayOrient{};
    SRect displayRect{0};
    // A free-form label for the display; nothing here fills it.
    std::string displayName;

    SDisplayInfo() = default;
    SDisplayInfo(std::string path, bool primary, EDisplayType type, EDisplayOrientation orient,
                 const SRect& rect)
        : displayPath(std::move(path)), isPrimary(primary), displayType(type),
          displayOrient(orient), displayRect(rect) {}

    bool operator==(const SDisplayInfo&) const = default;
};

// Tablet tilt angles in degrees.
struct SDeviceOrientation {
    int32_t tiltX = 0;
    int32_t tiltY = 0;
    int32_t tiltZ = 0;

    constexpr SDeviceOrientation() = default;
    constexpr SDeviceOrientation(int x, int y, int z) : tiltX(x), tiltY(y), tiltZ(z) {}
    constexpr bool operator==(const SDeviceOrientation&) const = default;
};

// Inclusive unsigned range test, for use with the standard algorithms.
struct P_BETWEEN {
    unsigned low;
    unsigned high;

    constexpr P_BETWEEN(unsigned low_, unsigned high_) : low(low_), high(high_) {}
    constexpr bool operator()(unsigned x) const { return low <= x && x <= high; }
};

// Event packets carry these records as their raw bytes: 32-bit fields in
// host order, no gaps.
static_assert(sizeof(SPoint) == 8 && std::is_trivially_copyable_v<SPoint>);
static_assert(sizeof(SRegion) == 16 && std::is_trivially_copyable_v<SRegion>);
static_assert(sizeof(SMappingQuad) == 32 && std::is_trivially_copyable_v<SMappingQuad>);
static_assert(sizeof(SDeviceOrientation) == 12 && std::is_trivially_copyable_v<SDeviceOrientation>);
static_assert(sizeof(SRect) == 20 && std::is_trivially_copyable_v<SRect>);
static_assert(std::is_standard_layout_v<SPoint> && std::is_standard_layout_v<SRegion> &&
              std::is_standard_layout_v<SMappingQuad> && std::is_standard_layout_v<SDeviceOrientation>);
