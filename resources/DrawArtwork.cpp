// Draws the overlay's pictures into a bundle's Resources folder as PNG
// files: the four gesture cues and the dock callout's picture. Run by hand
// when the artwork changes; the results are kept in the repository.
//
//     orvel_draw_artwork resources/Glidewell.app/Contents/Resources

#include "Platform/Drawing.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace {

using plat::Canvas;
using plat::Color;
using plat::Path;
using plat::Point;

const Color kWhite = Color::White();

// A magnifying glass: ring, handle and a plus or a minus inside.
void Magnifier(Canvas& c, bool plus)
{
    Path ring;
    ring.AppendOval({10, 22, 34, 34});
    c.Stroke(ring, kWhite, 5);
    Path handle;
    handle.MoveTo({16, 28});
    handle.LineTo({5, 9});
    c.Stroke(handle, kWhite, 8);
    Path bar;
    bar.MoveTo({18, 39});
    bar.LineTo({36, 39});
    if (plus) {
        bar.MoveTo({27, 30});
        bar.LineTo({27, 48});
    }
    c.Stroke(bar, kWhite, 4);
}

// Three quarters of a circle with an arrow head at its end, turning
// anticlockwise or clockwise.
void Rotation(Canvas& c, bool anticlockwise)
{
    const Point centre{32, 32};
    const double r = 20;
    const double start = anticlockwise ? -M_PI / 4 : M_PI + M_PI / 4;
    const double sweep = (anticlockwise ? 1 : -1) * 1.5 * M_PI;
    Path arc;
    const int steps = 48;
    for (int i = 0; i <= steps; ++i) {
        const double a = start + sweep * i / steps;
        const Point p{centre.x + r * std::cos(a), centre.y + r * std::sin(a)};
        if (i == 0) {
            arc.MoveTo(p);
        } else {
            arc.LineTo(p);
        }
    }
    c.Stroke(arc, kWhite, 5);
    // The head points along the direction of travel at the end.
    const double end = start + sweep;
    const Point tip{centre.x + r * std::cos(end), centre.y + r * std::sin(end)};
    const double dir = end + (anticlockwise ? M_PI / 2 : -M_PI / 2);
    const Point forward{std::cos(dir), std::sin(dir)};
    const Point side{-forward.y, forward.x};
    Path head;
    head.MoveTo({tip.x + forward.x * 9, tip.y + forward.y * 9});
    head.LineTo({tip.x - forward.x * 3 + side.x * 9, tip.y - forward.y * 3 + side.y * 9});
    head.LineTo({tip.x - forward.x * 3 - side.x * 9, tip.y - forward.y * 3 - side.y * 9});
    head.Close();
    c.Fill(head, kWhite);
}

// A dock: a translucent shelf with three application tiles on it.
void Dock(Canvas& c)
{
    Path shelf;
    shelf.AppendRect({8, 24, 112, 24});
    c.Fill(shelf, Color{1, 1, 1, 0.35});
    const Color tiles[] = {{0.95, 0.55, 0.15, 1}, {0.2, 0.6, 0.95, 1}, {0.35, 0.8, 0.35, 1}};
    for (int i = 0; i < 3; ++i) {
        const double x = 18 + i * 34;
        c.FillRect({x, 34, 24, 24}, tiles[i]);
        c.FillRect({x + 9, 28, 6, 3}, kWhite);   // the running light
    }
}

bool Write(const std::string& folder, const std::string& name, int size, void (*draw)(Canvas&, bool), bool flag)
{
    Canvas c(size, size);
    draw(c, flag);
    const std::string path = folder + "/" + name + ".png";
    if (!c.WritePNG(path)) {
        std::fprintf(stderr, "orvel_draw_artwork: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: orvel_draw_artwork <Resources folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = Write(folder, "ZoomIn", 64, &Magnifier, true);
    ok = Write(folder, "ZoomOut", 64, &Magnifier, false) && ok;
    ok = Write(folder, "RotationCCW", 64, &Rotation, true) && ok;
    ok = Write(folder, "RotationCW", 64, &Rotation, false) && ok;
    ok = Write(folder, "InstallFernicDock", 128, [](Canvas& c, bool) { Dock(c); }, false) && ok;
    return ok ? 0 : 1;
}
