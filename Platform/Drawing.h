#pragma once

#include "Platform/Geometry.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace plat {

class Image;
struct CairoFunctions;

// The drawing library (cairo) is loaded when something is first drawn or
// measured. False when it cannot be: that is said once in the system log,
// canvases are then invalid and draw nothing, and text is measured roughly.
bool DrawingLibraryAvailable();
// For tests: the file the drawing library is loaded from, tried again on
// next use; returns the previous name. Canvases keep the library they were
// made with.
std::string SetDrawingLibraryFileName(std::string fileName);

// A colour: red, green, blue and alpha, each 0 to 1, device RGB.
struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    static Color Black(double alpha = 1.0) { return {0, 0, 0, alpha}; }
    static Color White(double alpha = 1.0) { return {1, 1, 1, alpha}; }
    static Color Gray(double white, double alpha = 1.0) { return {white, white, white, alpha}; }
    static Color Clear() { return {0, 0, 0, 0}; }
    bool operator==(const Color&) const = default;
};

// A path of straight lines and cubic curves, kept element by element so
// that its shape can be read back as well as drawn. Arcs become curves when
// they are appended, as they would on any vector drawing layer.
class Path {
public:
    enum class ElementType { MoveTo, LineTo, CurveTo, Close };
    struct Element {
        ElementType type;
        // MoveTo and LineTo use points[0]; CurveTo the two control points
        // and then the end point; Close none.
        Point points[3];
        bool operator==(const Element&) const = default;
    };

    void MoveTo(Point p);
    void LineTo(Point p);
    void CurveTo(Point control1, Point control2, Point end);
    void Close();
    // An arc of the radius tangent to the line from the current point to
    // `corner` and to the line from `corner` to `to`; a straight line to the
    // arc's start when it is not the current point. Without a usable angle
    // (collinear points, zero radius) a line to the corner.
    void ArcFromPoint(Point corner, Point to, double radius);
    // A full circle or ellipse inside the rectangle.
    void AppendOval(const Rect& r);
    void AppendRect(const Rect& r);
    // A rectangle with its corners rounded by the radius (cut to half the
    // shorter side).
    void AppendRoundedRect(const Rect& r, double radius);
    void Append(const Element& e);

    const std::vector<Element>& Elements() const { return mElements; }
    bool IsEmpty() const { return mElements.empty(); }
    std::optional<Point> CurrentPoint() const;
    // The box around every point, control points included; zero when empty.
    Rect Bounds() const;
    // The same outline run backwards, subpath by subpath.
    Path Reversed() const;

    double LineWidth() const { return mLineWidth; }
    void SetLineWidth(double width) { mLineWidth = width; }

    bool operator==(const Path&) const = default;

private:
    std::vector<Element> mElements;
    std::optional<Point> mSubpathStart;
    double mLineWidth = 1.0;
};

// --- Text ----------------------------------------------------------------

enum class TextAlignment { Left, Right, Center, Justified, Natural };
enum class LineBreakMode { WordWrap, CharWrap, Clip, TruncateHead, TruncateTail, TruncateMiddle };

struct Font {
    std::string family;   // "" is the system's sans-serif
    double size = 12;
    bool bold = false;
    bool operator==(const Font&) const = default;
};

struct Shadow {
    Size offset{-1, -1};
    double blurRadius = 2.0;
    Color color = Color::Black(0.5);
    bool operator==(const Shadow&) const = default;
};

struct ParagraphStyle {
    TextAlignment alignment = TextAlignment::Natural;
    LineBreakMode lineBreakMode = LineBreakMode::WordWrap;
    double tighteningFactor = 0.05;
    bool operator==(const ParagraphStyle&) const = default;
};

// The attributes of a whole string (labels here carry one style each).
struct TextAttributes {
    std::optional<Font> font;
    std::optional<Color> foreground;
    std::optional<ParagraphStyle> paragraph;
    std::optional<Shadow> shadow;
    std::optional<int> underline;
    std::optional<std::string> link;
    std::map<std::string, bool> flags;   // named boolean attributes
    bool operator==(const TextAttributes&) const = default;
};

struct AttributedString {
    std::string text;
    TextAttributes attributes;
    bool Empty() const { return text.empty(); }
    bool operator==(const AttributedString&) const = default;
};

// Measures text. The driver uses cairo's fonts; tests install a fixed
// advance per character so that sizes do not depend on installed fonts.
class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    virtual Size Measure(const std::string& text, const Font& font) const = 0;
};

class CairoTextMeasurer final : public TextMeasurer {
public:
    Size Measure(const std::string& text, const Font& font) const override;
};

// Width: `advance` per character (code point); height: the font's size.
class FixedAdvanceTextMeasurer final : public TextMeasurer {
public:
    explicit FixedAdvanceTextMeasurer(double advance) : mAdvance(advance) {}
    Size Measure(const std::string& text, const Font& font) const override;

private:
    double mAdvance;
};

// The process-wide measurer; installing one returns the previous one, null
// restores cairo's. The caller keeps an installed measurer alive.
const TextMeasurer& CurrentTextMeasurer();
const TextMeasurer* SetTextMeasurer(const TextMeasurer* measurer);
Size MeasureString(const AttributedString& string);
// Where one line of text sits in `r` as controls lay out their labels: its
// measured width and the font's size as height, centred vertically in `r`
// and placed across it by the alignment (Natural and Justified from the
// left). Drawn with DrawText into this box, the text lands there.
Rect TextBox(const AttributedString& string, const Rect& r, TextAlignment alignment);

// --- Pictures ------------------------------------------------------------

// An image with the size it is shown at, in points (its pixel size until
// set). A name is kept for whoever looks at it.
class Picture {
public:
    // None for no image.
    static std::shared_ptr<Picture> FromImage(std::shared_ptr<const Image> image, std::string name = {});

    const std::shared_ptr<const Image>& Source() const { return mImage; }
    const std::string& Name() const { return mName; }
    Size GetSize() const { return mSize; }
    void SetSize(Size size) { mSize = size; }

    Picture(std::shared_ptr<const Image> image, std::string name, Size size)
        : mImage(std::move(image)), mName(std::move(name)), mSize(size) {}

private:
    std::shared_ptr<const Image> mImage;
    std::string mName;
    Size mSize;
};

// The pixel size a PNG's header gives; none for other formats or bad bytes.
std::optional<Size> ImagePixelSize(const Image& image);

// --- Drawing -------------------------------------------------------------

// An RGBA raster drawn through cairo (invalid when cairo cannot be loaded).
// User space is in points with y growing upwards from the bottom-left
// corner; pixels are read back by row from the top, as a PNG shows them.
class Canvas {
public:
    Canvas(int pixelWidth, int pixelHeight);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    int PixelWidth() const { return mWidth; }
    int PixelHeight() const { return mHeight; }
    bool IsValid() const { return mCairo != nullptr; }

    void Save();
    void Restore();
    void Translate(double dx, double dy);
    void Scale(double sx, double sy);
    void Clip(const Path& path);
    void ClipRect(const Rect& r);

    void Fill(const Path& path, Color color);
    // With the path's own line width when `lineWidth` is not given.
    void Stroke(const Path& path, Color color, std::optional<double> lineWidth = std::nullopt);
    void FillRect(const Rect& r, Color color);
    // Replaces what lies under the rectangle, alpha included.
    void CopyRect(const Rect& r, Color color);
    void FillOval(const Rect& r, Color color);
    // Fills the clip with a shading along the axis from `start` to `end`
    // (circles for the radial form), sampling `shade` at t in [0, 1].
    void FillLinearShading(Point start, Point end, const std::function<Color(double)>& shade);
    void FillRadialShading(Point c0, double r0, Point c1, double r1, const std::function<Color(double)>& shade);
    // Draws the image stretched over the rectangle; undecodable images draw
    // nothing.
    void DrawImage(const Image& image, const Rect& dest, double alpha = 1.0);
    // Draws another canvas's pixels over the rectangle.
    void DrawCanvas(const Canvas& other, const Rect& dest, double alpha = 1.0);
    // One line of text laid out in the rectangle by its alignment, its
    // baseline a quarter of the font size above the rectangle's bottom.
    void DrawText(const AttributedString& string, const Rect& r);
    // Draws whatever `body` draws at this opacity as one layer.
    void WithOpacity(double alpha, const std::function<void()>& body);

    // The pixel at column x, row y (row 0 at the top), not premultiplied.
    Color PixelAt(int x, int y) const;
    bool WritePNG(const std::string& path) const;

    cairo_t* Context() const { return mCairo; }

private:
    void SetPath(const Path& path);
    const CairoFunctions* mApi;   // null when the drawing library is missing
    int mWidth;
    int mHeight;
    cairo_surface_t* mSurface = nullptr;
    cairo_t* mCairo = nullptr;
};

} // namespace plat
