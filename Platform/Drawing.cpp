/*
 * Loads the cairo drawing library on first use into a table of function pointers, builds vector
 * paths, measures text and draws onto Canvas, an ARGB32 cairo image surface. Paths are plain lists
 * of moves, lines, cubic curves and closes; arcs, ovals and rounded rectangles are built from
 * those, and Canvas::SetPath replays them into cairo. Each Canvas keeps the function table it was
 * created with, and its drawing calls return early when the library or its surface is missing.
 * Shared state is the process-wide DrawingLibrary (file name, loaded tables, load status) and the
 * atomically installed text measurer.
 */
#include "Platform/Drawing.h"

#include "Platform/Bundle.h"
#include "Platform/Diagnostics.h"

#include <algorithm>
#include <atomic>
#include <cairo.h>
#include <cmath>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <mutex>

// Fontconfig keeps its configuration for the life of the process and frees
// it only on an explicit shutdown that cairo's shared font cache forbids;
// the leak checker is told not to count it.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace plat {

// --- The drawing library ---------------------------------------------------

// cairo and what it pulls in (X11, xcb, fontconfig, freetype, pixman, png)
// cost a program that never draws most of its start, so the library is
// loaded on first use: its functions, with the types its header gives them,
// are looked up once into this table.
#define ORVEL_CAIRO_FUNCTIONS(X) \
    X(clip) X(close_path) X(create) X(curve_to) \
    X(destroy) X(fill) X(font_extents) X(get_source) \
    X(image_surface_create) X(image_surface_create_from_png_stream) X(image_surface_get_data) \
    X(image_surface_get_height) X(image_surface_get_stride) X(image_surface_get_width) \
    X(line_to) X(move_to) X(new_path) X(paint) X(paint_with_alpha) \
    X(pattern_add_color_stop_rgba) X(pattern_create_linear) X(pattern_create_radial) \
    X(pattern_destroy) X(pattern_set_extend) X(pattern_set_filter) X(pop_group_to_source) \
    X(push_group) X(rectangle) X(restore) X(save) X(scale) X(select_font_face) \
    X(set_font_size) X(set_line_width) X(set_operator) X(set_source) \
    X(set_source_rgba) X(set_source_surface) X(show_text) X(stroke) \
    X(surface_destroy) X(surface_flush) X(surface_status) X(surface_write_to_png) \
    X(text_extents) X(translate)

// One member per name in the list, each typed as a pointer to the function cairo.h declares, so
// calls through the table are checked against the real signatures; all are null until a load fills
// them.
struct CairoFunctions {
#define ORVEL_CAIRO_MEMBER(name) decltype(&::cairo_##name) name = nullptr;
    ORVEL_CAIRO_FUNCTIONS(ORVEL_CAIRO_MEMBER)
#undef ORVEL_CAIRO_MEMBER
};

namespace {

// The versioned shared-object name, so that no development package is needed at run time.
constexpr const char* kDrawingLibrary = "libcairo.so.2";

// The lock guards fileName and the slow path of loading; tried and current are atomics so that the
// usual call after the first load takes no lock. A deque never moves its existing elements on
// push_back, so a pointer to an older table stays valid after a reload.
struct DrawingLibrary {
    std::mutex lock;
    std::string fileName = kDrawingLibrary;
    // Every table ever loaded stays, so that a canvas keeps the one it was
    // made with.
    std::deque<CairoFunctions> tables;
    // Points into tables, or is null when the latest attempt failed.
    std::atomic<const CairoFunctions*> current{nullptr};
    std::atomic<bool> tried{false};
};

DrawingLibrary& Library()
{
    // Never deleted, so canvases and measurers used while other statics are destroyed at exit
    // still find it.
    static DrawingLibrary* const library = new DrawingLibrary;   // used until the process ends
    return *library;
}

// The table, or null when the library cannot be loaded; the first failure
// is said once.
const CairoFunctions* LoadDrawingLibrary()
{
    DrawingLibrary& library = Library();
    // Fast path: the acquire pairs with the release store of tried below, so a thread that sees
    // true also sees the finished table that current points to.
    if (library.tried.load(std::memory_order_acquire)) {
        return library.current.load(std::memory_order_acquire);
    }
    std::lock_guard<std::mutex> hold(library.lock);
    // Checked again under the lock because another thread may have completed the load while this
    // one waited.
    if (library.tried.load(std::memory_order_relaxed)) {
        return library.current.load(std::memory_order_relaxed);
    }
    std::string problem;
    CairoFunctions table;
    // RTLD_NOW resolves every symbol at once, so a missing dependency fails here instead of at a
    // later drawing call; RTLD_LOCAL keeps cairo's symbols out of the global namespace.
    if (void* handle = ::dlopen(library.fileName.c_str(), RTLD_NOW | RTLD_LOCAL)) {
// Each name is looked up as "cairo_" plus the name; every function is still looked up after a
// miss, but only the first missing one is reported.
#define ORVEL_CAIRO_LOOKUP(name)                                                              \
    table.name = reinterpret_cast<decltype(table.name)>(::dlsym(handle, "cairo_" #name));     \
    if (table.name == nullptr && problem.empty()) {                                           \
        problem = "it has no function cairo_" #name;                                          \
    }
        ORVEL_CAIRO_FUNCTIONS(ORVEL_CAIRO_LOOKUP)
#undef ORVEL_CAIRO_LOOKUP
#undef ORVEL_CAIRO_FUNCTIONS
        // A usable library stays loaded for the life of the process.
        if (!problem.empty()) {
            ::dlclose(handle);
        }
    } else {
        // dlerror describes the failed dlopen; it may be null, hence the fallback text.
        const char* why = ::dlerror();
        problem = why != nullptr ? why : "it cannot be opened";
    }
    if (problem.empty()) {
        // The table is copied into the deque and current points at that copy, which keeps its
        // address when later reloads append more tables.
        library.tables.push_back(table);
        library.current.store(&library.tables.back(), std::memory_order_release);
    } else {
        // After a failed reload with a new file name, new canvases get no table while canvases
        // made earlier keep theirs.
        library.current.store(nullptr, std::memory_order_release);
        // Logged once per load attempt; a new file name makes another attempt, and so possibly
        // another message.
        Syslog(LogLevel::Error, "Cannot load the drawing library " + library.fileName + " (" + problem +
                                    "): windows and pictures are not drawn and text is measured roughly.");
    }
    // Stored last, with release, so that fast-path readers see current already set.
    library.tried.store(true, std::memory_order_release);
    // Relaxed is enough here: this thread wrote current under the lock it still holds.
    return library.current.load(std::memory_order_relaxed);
}

} // namespace

// Triggers the load if it has not been tried yet.
bool DrawingLibraryAvailable()
{
    return LoadDrawingLibrary() != nullptr;
}

// Returns the previous name. Clearing tried makes the next LoadDrawingLibrary open the new file;
// canvases that already exist keep the table they were made with.
std::string SetDrawingLibraryFileName(std::string fileName)
{
    DrawingLibrary& library = Library();
    std::lock_guard<std::mutex> hold(library.lock);
    std::swap(library.fileName, fileName);
    library.tried.store(false, std::memory_order_release);
    return fileName;
}

// An empty rectangle is ignored rather than stretching the union towards the origin; e.g.
// {0,0,10,10} and {5,5,10,10} give {0,0,15,15}.
Rect UnionRect(const Rect& a, const Rect& b)
{
    if (a.IsEmpty()) {
        return b;
    }
    if (b.IsEmpty()) {
        return a;
    }
    const double x0 = std::min(a.MinX(), b.MinX());
    const double y0 = std::min(a.MinY(), b.MinY());
    const double x1 = std::max(a.MaxX(), b.MaxX());
    const double y1 = std::max(a.MaxY(), b.MaxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

// --- Path ------------------------------------------------------------------

namespace {

Point Sub(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point Add(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point Mul(Point a, double k) { return {a.x * k, a.y * k}; }
double Length(Point a) { return std::hypot(a.x, a.y); }

} // namespace

// Always starts a new subpath and records its start, which CurrentPoint returns after a Close.
void Path::MoveTo(Point p)
{
    mElements.push_back({ElementType::MoveTo, {p, {}, {}}});
    mSubpathStart = p;
}

void Path::LineTo(Point p)
{
    // On an empty path a line becomes a move, so every path begins with a MoveTo.
    if (!CurrentPoint()) {
        MoveTo(p);
        return;
    }
    mElements.push_back({ElementType::LineTo, {p, {}, {}}});
}

void Path::CurveTo(Point control1, Point control2, Point end)
{
    // With no current point the curve starts at its first control point.
    if (!CurrentPoint()) {
        MoveTo(control1);
    }
    mElements.push_back({ElementType::CurveTo, {control1, control2, end}});
}

void Path::Close()
{
    // A close on an empty path is dropped; repeated closes are all kept.
    if (mElements.empty()) {
        return;
    }
    mElements.push_back({ElementType::Close, {}});
}

// Replays through the builders, so their empty-path rules apply to appended elements too.
void Path::Append(const Element& e)
{
    switch (e.type) {
    case ElementType::MoveTo: MoveTo(e.points[0]); break;
    case ElementType::LineTo: LineTo(e.points[0]); break;
    case ElementType::CurveTo: CurveTo(e.points[0], e.points[1], e.points[2]); break;
    case ElementType::Close: Close(); break;
    }
}

std::optional<Point> Path::CurrentPoint() const
{
    if (mElements.empty()) {
        return std::nullopt;
    }
    const Element& last = mElements.back();
    switch (last.type) {
    case ElementType::MoveTo:
    case ElementType::LineTo: return last.points[0];
    case ElementType::CurveTo: return last.points[2];
    // A closed subpath's pen returns to where the subpath began.
    case ElementType::Close: return mSubpathStart;
    }
    return std::nullopt;
}

// Rounds the corner between the line from the current point to corner and the line from corner to
// `to`: a straight line to the first tangent point, then an arc of the given radius tangent to
// both lines. With no current point it only moves to corner; a non-positive radius, a zero-length
// leg, or straight or reversed legs give a plain line to corner. E.g. from (0,0), corner (10,0),
// to (10,10), radius 2: theta = pi/2, tangent points (8,0) and (10,2), centre (8,2), one
// quarter-turn curve.
void Path::ArcFromPoint(Point corner, Point to, double radius)
{
    const std::optional<Point> current = CurrentPoint();
    if (!current) {
        MoveTo(corner);
        return;
    }
    const Point v1 = Sub(*current, corner);
    const Point v2 = Sub(to, corner);
    const double l1 = Length(v1);
    const double l2 = Length(v2);
    if (!(radius > 0) || l1 == 0 || l2 == 0) {
        LineTo(corner);
        return;
    }
    const Point u1 = Mul(v1, 1.0 / l1);
    const Point u2 = Mul(v2, 1.0 / l2);
    const double cosTheta = std::clamp(u1.x * u2.x + u1.y * u2.y, -1.0, 1.0);
    const double theta = std::acos(cosTheta);   // the angle at the corner
    if (theta < 1e-9 || std::fabs(theta - M_PI) < 1e-9) {
        LineTo(corner);
        return;
    }
    // Distance from the corner to each tangent point along its leg; it shrinks as the corner opens
    // up.
    const double d = radius / std::tan(theta / 2);
    const Point t1 = Add(corner, Mul(u1, d));
    const Point t2 = Add(corner, Mul(u2, d));
    const Point bisector = Mul(Add(u1, u2), 1.0 / Length(Add(u1, u2)));
    // The centre lies on the bisector of the two legs, radius / sin(theta/2) from the corner.
    const Point centre = Add(corner, Mul(bisector, radius / std::sin(theta / 2)));
    // Skips a zero-length line when the pen already sits at the tangent point.
    if (Length(Sub(t1, *current)) > 1e-12) {
        LineTo(t1);
    }
    // The arc turns by pi - theta, in the direction from t1 to t2.
    const double a1 = std::atan2(t1.y - centre.y, t1.x - centre.x);
    // The sign of the cross product picks the turning direction; in the example it is 4, so the
    // sweep is +pi/2.
    const double cross = (t1.x - centre.x) * (t2.y - centre.y) - (t1.y - centre.y) * (t2.x - centre.x);
    const double sweep = (M_PI - theta) * (cross >= 0 ? 1.0 : -1.0);
    // Pieces of at most a quarter turn; since |sweep| is below pi that means one or two. The 1e-9
    // keeps an exact quarter turn from being split in two.
    const int pieces = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (M_PI / 2) - 1e-9)));
    const double step = sweep / pieces;
    // Handle length of a cubic approximating a circular arc of angle step, as a fraction of the
    // radius.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    for (int i = 0; i < pieces; ++i) {
        const double s = a1 + step * i;
        const double e = s + step;
        const Point p0{centre.x + radius * std::cos(s), centre.y + radius * std::sin(s)};
        // The last piece ends exactly on t2, so rounding in cos and sin cannot leave a gap before
        // the next segment.
        const Point p3 = (i == pieces - 1) ? t2 : Point{centre.x + radius * std::cos(e), centre.y + radius * std::sin(e)};
        // Handles lie along the tangents at the start and end angles, the derivative (-sin, cos)
        // scaled by k times the radius.
        const Point c1{p0.x - k * radius * std::sin(s), p0.y + k * radius * std::cos(s)};
        const Point c2{p3.x + k * radius * std::sin(e), p3.y - k * radius * std::cos(e)};
        CurveTo(c1, c2, p3);
    }
}

// Four quarter-ellipse cubics starting at the right-hand middle point and reaching (cx, cy + ry)
// first. k is the quarter-turn handle ratio, the same value the formula in ArcFromPoint gives for
// a step of pi/2.
void Path::AppendOval(const Rect& r)
{
    const double k = 0.5522847498;
    const double rx = r.width / 2;
    const double ry = r.height / 2;
    const double cx = r.MidX();
    const double cy = r.MidY();
    MoveTo({cx + rx, cy});
    CurveTo({cx + rx, cy + k * ry}, {cx + k * rx, cy + ry}, {cx, cy + ry});
    CurveTo({cx - k * rx, cy + ry}, {cx - rx, cy + k * ry}, {cx - rx, cy});
    CurveTo({cx - rx, cy - k * ry}, {cx - k * rx, cy - ry}, {cx, cy - ry});
    CurveTo({cx + k * rx, cy - ry}, {cx + rx, cy - k * ry}, {cx + rx, cy});
    Close();
}

// Four corners, starting at the minimum corner, closed back to it.
void Path::AppendRect(const Rect& r)
{
    MoveTo({r.MinX(), r.MinY()});
    LineTo({r.MaxX(), r.MinY()});
    LineTo({r.MaxX(), r.MaxY()});
    LineTo({r.MinX(), r.MaxY()});
    Close();
}

void Path::AppendRoundedRect(const Rect& r, double radius)
{
    // The radius is limited to half the shorter side; e.g. 100 x 20 with radius 15 uses 10.
    const double k = std::clamp(radius, 0.0, std::min(r.width, r.height) / 2);
    if (k <= 0) {
        AppendRect(r);
        return;
    }
    // Starts mid-way along the MinY side; each ArcFromPoint draws the straight side up to its
    // corner's curve, and Close draws the remaining half side back to the start.
    MoveTo({r.MidX(), r.MinY()});
    ArcFromPoint({r.MaxX(), r.MinY()}, {r.MaxX(), r.MaxY()}, k);
    ArcFromPoint({r.MaxX(), r.MaxY()}, {r.MinX(), r.MaxY()}, k);
    ArcFromPoint({r.MinX(), r.MaxY()}, {r.MinX(), r.MinY()}, k);
    ArcFromPoint({r.MinX(), r.MinY()}, {r.MaxX(), r.MinY()}, k);
    Close();
}

// Covers every stored point, curve control points included, so the result can be larger than the
// drawn curve; an empty path gives a zero rectangle.
Rect Path::Bounds() const
{
    bool any = false;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (const Element& e : mElements) {
        const int n = e.type == ElementType::CurveTo ? 3 : (e.type == ElementType::Close ? 0 : 1);
        for (int i = 0; i < n; ++i) {
            const Point p = e.points[i];
            if (!any) {
                x0 = x1 = p.x;
                y0 = y1 = p.y;
                any = true;
            }
            x0 = std::min(x0, p.x);
            y0 = std::min(y0, p.y);
            x1 = std::max(x1, p.x);
            y1 = std::max(y1, p.y);
        }
    }
    return any ? Rect{x0, y0, x1 - x0, y1 - y0} : Rect{};
}

// Keeps the subpath order but runs each subpath backwards, with each curve's control points
// swapped. E.g. M(0,0) L(1,0) L(1,1) Z gives M(1,1) L(1,0) L(0,0) Z.
Path Path::Reversed() const
{
    Path out;
    out.mLineWidth = mLineWidth;
    // Subpaths in order, each run from its end back to its start.
    size_t begin = 0;
    while (begin < mElements.size()) {
        size_t end = begin + 1;
        // A subpath runs up to the next MoveTo.
        while (end < mElements.size() && mElements[end].type != ElementType::MoveTo) {
            ++end;
        }
        // Points where each element ends, the move first.
        std::vector<Point> ends;
        bool closed = false;
        for (size_t i = begin; i < end; ++i) {
            const Element& e = mElements[i];
            if (e.type == ElementType::Close) {
                closed = true;
                continue;
            }
            ends.push_back(e.type == ElementType::CurveTo ? e.points[2] : e.points[0]);
        }
        if (!ends.empty()) {
            out.MoveTo(ends.back());
            size_t k = ends.size() - 1;
            // Walks the subpath's elements from last to first; element i leads back to the end
            // point of the element before it, ends[k - 1].
            for (size_t i = end; i-- > begin;) {
                const Element& e = mElements[i];
                if (e.type == ElementType::Close || e.type == ElementType::MoveTo) {
                    continue;
                }
                const Point target = ends[k - 1];
                if (e.type == ElementType::LineTo) {
                    out.LineTo(target);
                } else {
                    out.CurveTo(e.points[1], e.points[0], target);
                }
                --k;
            }
            if (closed) {
                out.Close();
            }
        }
        begin = end;
    }
    return out;
}

// --- Text ------------------------------------------------------------------

namespace {

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx); e.g. "é" is two bytes but
// one code point.
size_t CodePoints(const std::string& text)
{
    return static_cast<size_t>(std::count_if(text.begin(), text.end(),
                                             [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Null means the built-in cairo measurer; only the pointer is held, so an installed measurer must
// outlive its installation.
std::atomic<const TextMeasurer*> gMeasurer{nullptr};

const char* FamilyOf(const Font& font)
{
    return font.family.empty() ? "sans-serif" : font.family.c_str();
}

// Always the upright slant; a size that is not positive falls back to 12 points.
void SelectFont(const CairoFunctions& C, cairo_t* cr, const Font& font)
{
    C.select_font_face(cr, FamilyOf(font), CAIRO_FONT_SLANT_NORMAL,
                       font.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    C.set_font_size(cr, font.size > 0 ? font.size : 12.0);
}

// A string without a font attribute is measured and drawn with a default-constructed Font.
Font FontOf(const AttributedString& string)
{
    return string.attributes.font.value_or(Font{});
}

} // namespace

// Width is cairo's advance for the whole string; height is the font's line height, the same for
// any text in that font. Without cairo it estimates 0.55 em per code point: ten characters at 12
// points give 66 x 12.
Size CairoTextMeasurer::Measure(const std::string& text, const Font& font) const
{
    if (text.empty()) {
        return {};
    }
    const double size = font.size > 0 ? font.size : 12.0;
    const CairoFunctions* api = LoadDrawingLibrary();
    if (api == nullptr) {
        // Without fonts: about what a sans-serif face takes.
        return {0.55 * size * static_cast<double>(CodePoints(text)), size};
    }
    const CairoFunctions& C = *api;
    // cairo's toy font layer is not safe to share between threads unlocked.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    // A 1 x 1 scratch surface per call, needed only to give the font a context.
    cairo_surface_t* surface = C.image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = C.create(surface);
    SelectFont(C, cr, font);
    cairo_text_extents_t extents;
    C.text_extents(cr, text.c_str(), &extents);
    cairo_font_extents_t fontExtents;
    C.font_extents(cr, &fontExtents);
    C.destroy(cr);
    C.surface_destroy(surface);
    return {extents.x_advance, fontExtents.height};
}

// Width is the fixed advance per code point; height is the font size as stored, with no 12-point
// fallback.
Size FixedAdvanceTextMeasurer::Measure(const std::string& text, const Font& font) const
{
    if (text.empty()) {
        return {};
    }
    return {mAdvance * static_cast<double>(CodePoints(text)), font.size};
}

// The installed measurer if there is one, otherwise a single static cairo measurer.
const TextMeasurer& CurrentTextMeasurer()
{
    static const CairoTextMeasurer cairoMeasurer;
    const TextMeasurer* installed = gMeasurer.load(std::memory_order_acquire);
    return installed ? *installed : cairoMeasurer;
}

const TextMeasurer* SetTextMeasurer(const TextMeasurer* measurer)
{
    // Returns the previous measurer so a caller can restore it.
    return gMeasurer.exchange(measurer, std::memory_order_acq_rel);
}

Size MeasureString(const AttributedString& string)
{
    return CurrentTextMeasurer().Measure(string.text, FontOf(string));
}

// Places the measured text in r the way DrawText does: right or centred alignment shift it, any
// other alignment starts at r.x. E.g. r = {0,0,100,20}, width 40, centred: x = 30. The height is
// the raw font size, centred vertically on r.
Rect TextBox(const AttributedString& string, const Rect& r, TextAlignment alignment)
{
    const double width = MeasureString(string).width;
    const double height = FontOf(string).size;
    double x = r.x;
    if (alignment == TextAlignment::Right) {
        x = r.MaxX() - width;
    } else if (alignment == TextAlignment::Center) {
        x = r.MidX() - width / 2;
    }
    return Rect(x, r.MidY() - height / 2, width, height);
}

// --- Pictures --------------------------------------------------------------

std::optional<Size> ImagePixelSize(const Image& image)
{
    // Reads only the header: the 8-byte signature, then the first chunk, whose type must be IHDR
    // at offset 12, with width and height as big-endian 32-bit values at offsets 16 and 20. The
    // rest of the file is not checked.
    const std::vector<uint8_t>& b = image.Bytes();
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (image.GetFormat() != Image::Format::PNG || b.size() < 24 || std::memcmp(b.data(), kSignature, 8) != 0 ||
        std::memcmp(b.data() + 12, "IHDR", 4) != 0) {
        return std::nullopt;
    }
    auto be32 = [&](size_t at) {
        return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | uint32_t{b[at + 3]};
    };
    return Size{static_cast<double>(be32(16)), static_cast<double>(be32(20))};
}

// A null image gives a null picture; an image whose header cannot be read gets a zero size.
std::shared_ptr<Picture> Picture::FromImage(std::shared_ptr<const Image> image, std::string name)
{
    if (!image) {
        return nullptr;
    }
    const Size size = ImagePixelSize(*image).value_or(Size{});
    return std::make_shared<Picture>(std::move(image), std::move(name), size);
}

// --- Canvas ----------------------------------------------------------------

namespace {

// A read cursor over the image bytes for cairo's PNG stream reader.
struct ByteReader {
    const std::vector<uint8_t>* bytes;
    size_t at = 0;
};

cairo_status_t ReadBytes(void* closure, unsigned char* data, unsigned int length)
{
    auto* reader = static_cast<ByteReader*>(closure);
    // size minus at cannot underflow because at only advances after a successful read; a truncated
    // PNG makes decoding fail instead of reading past the end.
    if (reader->bytes->size() - reader->at < length) {
        return CAIRO_STATUS_READ_ERROR;
    }
    std::memcpy(data, reader->bytes->data() + reader->at, length);
    reader->at += length;
    return CAIRO_STATUS_SUCCESS;
}

// The decoded image, or null when it is not a PNG cairo can read.
// Pictures of windows are small; a header claiming more is refused before
// anything is allocated for it.
constexpr double kMaxImageSide = 8192;

// The size limit is checked on the header before cairo decodes anything.
cairo_surface_t* DecodePNG(const CairoFunctions& C, const Image& image)
{
    const std::optional<Size> size = ImagePixelSize(image);
    if (!size || size->width > kMaxImageSide || size->height > kMaxImageSide) {
        return nullptr;
    }
    ByteReader reader{&image.Bytes()};
    cairo_surface_t* surface = C.image_surface_create_from_png_stream(&ReadBytes, &reader);
    // cairo returns an error surface rather than null on failure, and that surface still needs
    // destroying.
    if (C.surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        C.surface_destroy(surface);
        return nullptr;
    }
    return surface;
}

void SetColor(const CairoFunctions& C, cairo_t* cr, Color c)
{
    C.set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
}

constexpr int kShadingSamples = 64;

// Samples the shading at 65 evenly spaced stops, t = 0, 1/64, ... 1; cairo interpolates linearly
// between them.
void AddSamples(const CairoFunctions& C, cairo_pattern_t* pattern, const std::function<Color(double)>& shade)
{
    for (int i = 0; i <= kShadingSamples; ++i) {
        const double t = static_cast<double>(i) / kShadingSamples;
        const Color c = shade(t);
        C.pattern_add_color_stop_rgba(pattern, t, c.red, c.green, c.blue, c.alpha);
    }
}

} // namespace

// Negative sizes become 0; cairo gets at least a 1 x 1 surface, while mWidth and mHeight keep the
// requested size. On any failure mSurface and mCairo stay null and every drawing call is skipped.
Canvas::Canvas(int pixelWidth, int pixelHeight)
    : mApi(LoadDrawingLibrary()), mWidth(std::max(0, pixelWidth)), mHeight(std::max(0, pixelHeight))
{
    if (mApi == nullptr) {
        return;
    }
    mSurface = mApi->image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, mWidth), std::max(1, mHeight));
    if (mApi->surface_status(mSurface) != CAIRO_STATUS_SUCCESS) {
        mApi->surface_destroy(mSurface);
        mSurface = nullptr;
        return;
    }
    mCairo = mApi->create(mSurface);
    // Points upwards from the bottom-left corner.
    mApi->translate(mCairo, 0, mHeight);
    mApi->scale(mCairo, 1, -1);
}

// Uses the table captured at construction; it stays valid because loaded tables are never freed.
Canvas::~Canvas()
{
    if (mCairo) {
        mApi->destroy(mCairo);
    }
    if (mSurface) {
        mApi->surface_destroy(mSurface);
    }
}

void Canvas::Save() { if (mCairo) mApi->save(mCairo); }
void Canvas::Restore() { if (mCairo) mApi->restore(mCairo); }
void Canvas::Translate(double dx, double dy) { if (mCairo) mApi->translate(mCairo, dx, dy); }

// A zero or non-finite factor would make cairo's matrix non-invertible and put the context into an
// error state, so such calls are ignored.
void Canvas::Scale(double sx, double sy)
{
    if (mCairo && std::isfinite(sx) && std::isfinite(sy) && sx != 0 && sy != 0) {
        mApi->scale(mCairo, sx, sy);
    }
}

// Replaces cairo's current path; callers check mCairo first.
void Canvas::SetPath(const Path& path)
{
    mApi->new_path(mCairo);
    for (const Path::Element& e : path.Elements()) {
        switch (e.type) {
        case Path::ElementType::MoveTo: mApi->move_to(mCairo, e.points[0].x, e.points[0].y); break;
        case Path::ElementType::LineTo: mApi->line_to(mCairo, e.points[0].x, e.points[0].y); break;
        case Path::ElementType::CurveTo:
            mApi->curve_to(mCairo, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y, e.points[2].x,
                           e.points[2].y);
            break;
        case Path::ElementType::Close: mApi->close_path(mCairo); break;
        }
    }
}

void Canvas::Clip(const Path& path)
{
    if (!mCairo) {
        return;
    }
    SetPath(path);
    // Intersects with the current clip and lasts until a Restore undoes it.
    mApi->clip(mCairo);
}

void Canvas::ClipRect(const Rect& r)
{
    Path p;
    p.AppendRect(r);
    Clip(p);
}

void Canvas::Fill(const Path& path, Color color)
{
    if (!mCairo) {
        return;
    }
    SetPath(path);
    SetColor(*mApi, mCairo, color);
    mApi->fill(mCairo);
}

void Canvas::Stroke(const Path& path, Color color, std::optional<double> lineWidth)
{
    if (!mCairo) {
        return;
    }
    SetPath(path);
    SetColor(*mApi, mCairo, color);
    // An explicit width overrides the path's own line width.
    mApi->set_line_width(mCairo, lineWidth.value_or(path.LineWidth()));
    mApi->stroke(mCairo);
}

void Canvas::FillRect(const Rect& r, Color color)
{
    Path p;
    p.AppendRect(r);
    Fill(p, color);
}

// The SOURCE operator replaces pixels, alpha included, instead of blending, so a clear color
// erases; save and restore confine the operator change to this call.
void Canvas::CopyRect(const Rect& r, Color color)
{
    if (!mCairo) {
        return;
    }
    mApi->save(mCairo);
    mApi->set_operator(mCairo, CAIRO_OPERATOR_SOURCE);
    FillRect(r, color);
    mApi->restore(mCairo);
}

void Canvas::FillOval(const Rect& r, Color color)
{
    Path p;
    p.AppendOval(r);
    Fill(p, color);
}

void Canvas::FillLinearShading(Point start, Point end, const std::function<Color(double)>& shade)
{
    if (!mCairo) {
        return;
    }
    cairo_pattern_t* pattern = mApi->pattern_create_linear(start.x, start.y, end.x, end.y);
    AddSamples(*mApi, pattern, shade);
    // EXTEND_NONE leaves everything before start and past end transparent; the paint covers the
    // whole clip area.
    mApi->pattern_set_extend(pattern, CAIRO_EXTEND_NONE);
    mApi->set_source(mCairo, pattern);
    mApi->paint(mCairo);
    mApi->pattern_destroy(pattern);
}

void Canvas::FillRadialShading(Point c0, double r0, Point c1, double r1, const std::function<Color(double)>& shade)
{
    if (!mCairo) {
        return;
    }
    cairo_pattern_t* pattern = mApi->pattern_create_radial(c0.x, c0.y, r0, c1.x, c1.y, r1);
    AddSamples(*mApi, pattern, shade);
    // PAD carries the end colours beyond the two circles, so the whole clip area is coloured.
    mApi->pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    mApi->set_source(mCairo, pattern);
    mApi->paint(mCairo);
    mApi->pattern_destroy(pattern);
}

// The PNG is decoded again on every call. The negative vertical scale undoes the canvas flip, so
// image row 0 lands at the top of dest; the clip stops the paint at the image's edges.
void Canvas::DrawImage(const Image& image, const Rect& dest, double alpha)
{
    if (!mCairo || dest.IsEmpty()) {
        return;
    }
    cairo_surface_t* decoded = DecodePNG(*mApi, image);
    if (!decoded) {
        return;
    }
    const int w = mApi->image_surface_get_width(decoded);
    const int h = mApi->image_surface_get_height(decoded);
    if (w > 0 && h > 0) {
        mApi->save(mCairo);
        // Image rows run downwards: put row 0 at the top of the rectangle.
        mApi->translate(mCairo, dest.x, dest.y + dest.height);
        mApi->scale(mCairo, dest.width / w, -dest.height / h);
        mApi->set_source_surface(mCairo, decoded, 0, 0);
        mApi->pattern_set_filter(mApi->get_source(mCairo), CAIRO_FILTER_GOOD);
        mApi->rectangle(mCairo, 0, 0, w, h);
        mApi->clip(mCairo);
        mApi->paint_with_alpha(mCairo, alpha);
        mApi->restore(mCairo);
    }
    mApi->surface_destroy(decoded);
}

void Canvas::DrawCanvas(const Canvas& other, const Rect& dest, double alpha)
{
    // A zero-size canvas is skipped because scaling by its size would divide by zero.
    if (!mCairo || !other.mSurface || dest.IsEmpty() || other.mWidth == 0 || other.mHeight == 0) {
        return;
    }
    // Flushes so pending drawing on the other canvas is in its pixels. Its surface stores rows
    // top-down like an image, so the same flip is used as in DrawImage.
    mApi->surface_flush(other.mSurface);
    mApi->save(mCairo);
    mApi->translate(mCairo, dest.x, dest.y + dest.height);
    mApi->scale(mCairo, dest.width / other.mWidth, -dest.height / other.mHeight);
    mApi->set_source_surface(mCairo, other.mSurface, 0, 0);
    mApi->rectangle(mCairo, 0, 0, other.mWidth, other.mHeight);
    mApi->clip(mCairo);
    mApi->paint_with_alpha(mCairo, alpha);
    mApi->restore(mCairo);
}

// Draws one line: the baseline sits a quarter of the font size above r's lower edge, text is
// clipped to r, and the shadow, if it has any alpha, is drawn first at its offset, then the text
// in its foreground colour, black by default.
void Canvas::DrawText(const AttributedString& string, const Rect& r)
{
    if (!mCairo || string.text.empty()) {
        return;
    }
    const Font font = FontOf(string);
    const Size size = MeasureString(string);
    const TextAlignment alignment =
        string.attributes.paragraph ? string.attributes.paragraph->alignment : TextAlignment::Natural;
    double x = r.x;
    if (alignment == TextAlignment::Right) {
        x = r.MaxX() - size.width;
    } else if (alignment == TextAlignment::Center) {
        x = r.MidX() - size.width / 2;
    }
    const double baseline = r.y + 0.25 * font.size;
    mApi->save(mCairo);
    ClipRect(r);
    SelectFont(*mApi, mCairo, font);
    auto show = [&](double dx, double dy, Color color) {
        mApi->save(mCairo);
        mApi->translate(mCairo, x + dx, baseline + dy);
        // Flipped back locally so glyphs stand upright on the y-up canvas.
        mApi->scale(mCairo, 1, -1);
        SetColor(*mApi, mCairo, color);
        mApi->move_to(mCairo, 0, 0);
        mApi->show_text(mCairo, string.text.c_str());
        mApi->restore(mCairo);
    };
    if (string.attributes.shadow && string.attributes.shadow->color.alpha > 0) {
        const Shadow& s = *string.attributes.shadow;
        show(s.offset.width, s.offset.height, s.color);
    }
    show(0, 0, string.attributes.foreground.value_or(Color::Black()));
    mApi->restore(mCairo);
}

// The body draws into a group that is then composited at alpha, so overlapping shapes inside it do
// not build up opacity; the body does not run when there is no context.
void Canvas::WithOpacity(double alpha, const std::function<void()>& body)
{
    if (!mCairo) {
        return;
    }
    mApi->push_group(mCairo);
    body();
    mApi->pop_group_to_source(mCairo);
    mApi->paint_with_alpha(mCairo, alpha);
}

// x and y are surface pixels with row 0 at the top, not canvas points. cairo keeps ARGB32 as
// premultiplied native-endian words; channels are divided by alpha and capped at 1, e.g.
// 0x80800000 gives red 1 at alpha 128/255.
Color Canvas::PixelAt(int x, int y) const
{
    if (!mSurface || x < 0 || y < 0 || x >= mWidth || y >= mHeight) {
        return Color::Clear();
    }
    mApi->surface_flush(mSurface);
    const unsigned char* data = mApi->image_surface_get_data(mSurface);
    const int stride = mApi->image_surface_get_stride(mSurface);
    uint32_t argb = 0;
    std::memcpy(&argb, data + static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(x) * 4, 4);
    const double a = ((argb >> 24) & 0xFF) / 255.0;
    if (a == 0) {
        return Color::Clear();
    }
    auto channel = [&](int shift) { return std::min(1.0, ((argb >> shift) & 0xFF) / 255.0 / a); };
    return {channel(16), channel(8), channel(0), a};
}

// Flushes pending drawing first; false when there is no surface or cairo cannot write the file.
bool Canvas::WritePNG(const std::string& path) const
{
    if (!mSurface) {
        return false;
    }
    mApi->surface_flush(mSurface);
    return mApi->surface_write_to_png(mSurface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

} // namespace plat
