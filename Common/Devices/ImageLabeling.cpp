/*
 * Finds touch regions in a sensor image in two passes that keep all their state in file-scope
 * buffers. img_labeling_global groups 2 by 2 blocks holding cells above the threshold into runs
 * per block row, joins runs that touch runs of the row above into global regions, turns their
 * bounds into cells, marks regions too small or too large and merges overlapping ones.
 * img_labeling_local then takes one global region's window, flags each cell as rising, falling,
 * level or top in both directions, labels the peaks into local regions and gives each region of
 * fitting size a weighted centre and edges, recording every cell's label in save_label_map.
 * img_re_create_labeling rebuilds one region's window from those records, and img_label_frame runs
 * the whole sequence; because the buffers are shared, calls must not overlap.
 */
#include "Common/Devices/ImageLabeling.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// One horizontal run of non-empty blocks in a block row.
struct LINE_STRUC {
    int32_t status;     // 0 unused, 1 open, 2 closed
    // start and end are block columns, row is the block row.
    uint16_t start;
    uint16_t end;
    uint16_t row;
    // sum and count cover only cells above the threshold; max is the largest cell value, not below
    // 0.
    int64_t sum;
    uint16_t count;
    int16_t max;
    int16_t region;     // -1 none
};

// ScanBlockRow clamps its index, so runs beyond this many in one row all land in the last slot.
constexpr int kMaxLines = 129;
// Each block covers 2 by 2 cells; blocks at the image's last row or column may be partial.
constexpr int kBlockRows = 42;
constexpr int kBlockColumns = 65;
constexpr int kLastColumn = kImgColumns - 1;
constexpr int kLastRow = kImgRows - 1;
// cur_id never passes this, so once reached the same label is handed out again.
constexpr int kMaxLabel = 19;
constexpr int kMaxLocalCells = 39;     // larger local regions get no centre
// Global regions with more above-threshold cells than this are marked too large.
constexpr int kMaxGlobalCells = 70;
// Recorded for an unlabelled cell that borders the region being measured and another region too.
constexpr uint8_t kSharedLabel = 0x80;
// Recorded for cells of a local region that did not survive, so that no
// valid region takes them for its own.
constexpr uint8_t kDroppedLabel = 0x7F;

// Per direction: Rise or Fall when a cell differs from its left or upper neighbour by more than 5,
// Level when within 5, Top where a rise ends.
enum : uint8_t {
    kRiseH = 0x01,
    kFallH = 0x02,
    kRiseV = 0x04,
    kFallV = 0x08,
    kLevelH = 0x10,
    kLevelV = 0x20,
    kTopH = 0x40,
    kTopV = 0x80
};

// Two row buffers used in turn: the current block row and the one above it.
LINE_STRUC g_lines_buffer[2][kMaxLines];
IMG_GLOBAL_REGION g_regs_buffer[kImgMaxGlobalRegions];
// g_reg_num_total counts slots used, g_reg_num_joined merged slots not yet reused; all four are
// read by img_labeling_counts.
int g_reg_num_total;
int g_reg_num_joined;
int g_reg_num_size_large;
int g_reg_num_size_small;

IMG_LOCAL_REGION g_local_reg_buffer[kImgMaxLocalRegions];
// Next local label to hand out; label k always belongs to g_local_reg_buffer[k - 1].
uint8_t cur_id = 1;
IMG_LABELMAP g_local_label_map;
int16_t g_local_raw_data[kImgWindowCells];
// Label per image cell from the last measuring, read by img_re_create_labeling and
// img_saved_label.
uint16_t save_label_map[kImgColumns * kImgRows];
// Image and pitch of the last local pass, which img_re_create_labeling reads again.
const short* save_data;
unsigned short save_data_rows;
IMG_LABELMAP_P re_local_label_map;

// A free region whose left lies past its right and top past its bottom, so merging it relabels no
// cells.
constexpr IMG_LOCAL_REGION _r = {kImgLocalFree, kImgColumns, kImgRows, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

void mymemset(void* p, int value, int n)
{
    // A count of zero or below writes nothing.
    if (n > 0) {
        std::memset(p, value, static_cast<size_t>(n));
    }
}

// ---- global pass ----

void UniteGlobal(IMG_GLOBAL_REGION& into, const IMG_GLOBAL_REGION& from)
{
    // Bounds become the union, counts and sums add, max keeps the larger.
    into.left = std::min(into.left, from.left);
    into.top = std::min(into.top, from.top);
    into.right = std::max(into.right, from.right);
    into.bottom = std::max(into.bottom, from.bottom);
    into.max = std::max(into.max, from.max);
    into.count = static_cast<int16_t>(into.count + from.count);
    into.sum += from.sum;
}

void Relabel(LINE_STRUC* lines, int n, int16_t from, int16_t to)
{
    for (int k = 0; k < n; ++k) {
        if (lines[k].region == from) {
            lines[k].region = to;
        }
    }
}

int OpenGlobalRegion()
{
    // Merged slots are reused before new ones; the joined count drops with each reuse and is reset
    // when no merged slot is left to find.
    if (g_reg_num_joined > 0) {
        for (int k = 0; k < g_reg_num_total; ++k) {
            if (g_regs_buffer[k].status == kImgGlobalMerged) {
                --g_reg_num_joined;
                return k;
            }
        }
        g_reg_num_joined = 0;
    }
    // When every slot is taken there is no region to open.
    if (g_reg_num_total >= kImgMaxGlobalRegions) {
        return -1;
    }
    return g_reg_num_total++;
}

// `done` holds the lines of this row already assigned, `prev` those of the
// row above.
void _assign_line_to_region(LINE_STRUC& line, LINE_STRUC* done, int doneCount, LINE_STRUC* prev, int prevCount)
{
    bool found = false;
    for (int k = 0; k < prevCount; ++k) {
        LINE_STRUC& p = prev[k];
        // Touching includes the diagonal: a previous run over blocks 3..5 takes a run starting at
        // block 6, since 6 <= 5 + 1.
        if (p.region < 0 || !(line.start <= p.end + 1 && line.end >= p.start - 1)) {
            continue;
        }
        // The first touching previous run gives the line its region; its top stays, its bottom
        // moves to this row.
        if (!found) {
            found = true;
            line.region = p.region;
            IMG_GLOBAL_REGION& reg = g_regs_buffer[line.region];
            reg.bottom = line.row;
            reg.left = std::min(reg.left, line.start);
            reg.right = std::max(reg.right, line.end);
            reg.max = std::max(reg.max, line.max);
            reg.sum += line.sum;
            reg.count = static_cast<int16_t>(reg.count + line.count);
        } else if (p.region != line.region) {
            const int16_t old = p.region;
            UniteGlobal(g_regs_buffer[line.region], g_regs_buffer[old]);
            g_regs_buffer[old].status = kImgGlobalMerged;
            ++g_reg_num_joined;
            // Every line still naming the old region follows it: one left
            // behind would later add its cells to a dead region, or add
            // the dead region into the live one a second time.
            Relabel(prev, prevCount, old, line.region);
            Relabel(done, doneCount, old, line.region);
        }
    }
    if (found) {
        return;
    }
    // A line touching nothing opens a region; with none free it gets -1 and rows below skip it.
    const int k = OpenGlobalRegion();
    if (k < 0) {
        line.region = -1;
        return;
    }
    IMG_GLOBAL_REGION& reg = g_regs_buffer[k];
    reg.status = kImgGlobalActive;
    reg.sum = line.sum;
    reg.count = static_cast<int16_t>(line.count);
    reg.max = line.max;
    reg.left = line.start;
    reg.right = line.end;
    reg.top = line.row;
    reg.bottom = line.row;
    line.region = static_cast<int16_t>(k);
}

// Block units to cell bounds with one cell of margin, then size checks.
void _filter_regions()
{
    for (int k = 0; k < g_reg_num_total; ++k) {
        IMG_GLOBAL_REGION& reg = g_regs_buffer[k];
        // Block b starts at cell 2b - 1, one cell of margin, block 0 at cell 0; blocks 3..5 become
        // cells 5..12.
        reg.left = static_cast<uint16_t>(reg.left == 0 ? 0 : 2 * reg.left - 1);
        reg.top = static_cast<uint16_t>(reg.top == 0 ? 0 : 2 * reg.top - 1);
        int right = std::min(2 * reg.right + 1, kLastColumn);
        reg.right = static_cast<uint16_t>(right < kLastColumn ? right + 1 : right);
        int bottom = std::min(2 * reg.bottom + 1, kLastRow);
        reg.bottom = static_cast<uint16_t>(bottom < kLastRow ? bottom + 1 : bottom);
        // Both size checks run; a region failing the upper one ends as too large.
        if (reg.count <= 0) {
            reg.status = kImgGlobalTooSmall;
            ++g_reg_num_size_small;
        }
        if (reg.count > kMaxGlobalCells) {
            reg.status = kImgGlobalTooLarge;
            ++g_reg_num_size_large;
        }
    }
}

void _merge_regions_global()
{
    // Each active region is joined into every later active one whose cell bounds overlap it
    // strictly, and marked merged.
    for (int p = 0; p < g_reg_num_total; ++p) {
        IMG_GLOBAL_REGION& a = g_regs_buffer[p];
        if (a.status != kImgGlobalActive) {
            continue;
        }
        for (int q = p + 1; q < g_reg_num_total; ++q) {
            IMG_GLOBAL_REGION& b = g_regs_buffer[q];
            if (b.status == kImgGlobalActive && a.left < b.right && b.left < a.right && a.top < b.bottom
                && b.top < a.bottom) {
                UniteGlobal(b, a);
                a.status = kImgGlobalMerged;
            }
        }
    }
}

// Figures of the block at block column l of block row i.
struct BlockFigures {
    int f = 0;          // cells above the threshold
    int64_t h = 0;      // their sum
    int g = 0;          // largest value, not below 0
};

BlockFigures Block(const short* image, short threshold, int l, int i)
{
    BlockFigures b;
    // The min limits keep partial blocks at the last row or column inside the image.
    for (int y = 2 * i; y <= std::min(2 * i + 1, kLastRow); ++y) {
        for (int x = 2 * l; x <= std::min(2 * l + 1, kLastColumn); ++x) {
            const int v = image[y * kImgColumns + x];
            if (v > threshold) {
                ++b.f;
                b.h += v;
            }
            // g starts at 0, so an all-negative block reports 0.
            b.g = std::max(b.g, v);
        }
    }
    return b;
}

void AddBlock(LINE_STRUC& line, const BlockFigures& b)
{
    line.count = static_cast<uint16_t>(line.count + b.f);
    line.sum += b.h;
    line.max = static_cast<int16_t>(std::max<int>(line.max, b.g));
}

// Runs of non-empty blocks in block row i; a one-block gap does not end a
// run. Returns the number of lines.
int ScanBlockRow(const short* image, short threshold, int i, LINE_STRUC* lines)
{
    int n = 0;
    int state = 0;
    // State 0 means no run open, 1 inside a run, 2 one empty block after a run.
    lines[0] = LINE_STRUC{};
    for (int l = 0; l < kBlockColumns; ++l) {
        const BlockFigures b = Block(image, threshold, l, i);
        // The index is clamped, so surplus runs overwrite the last slot instead of running past
        // the buffer.
        LINE_STRUC& line = lines[std::min(n, kMaxLines - 1)];
        if (state == 0) {
            if (b.f > 0) {
                line = LINE_STRUC{1, static_cast<uint16_t>(l), 0, static_cast<uint16_t>(i), b.h,
                                  static_cast<uint16_t>(b.f), static_cast<int16_t>(b.g), -1};
                state = 1;
            }
        } else if (b.f > 0) {
            AddBlock(line, b);
            line.status = 1;
            state = 1;
        } else if (state == 1) {
            // The first empty block closes the run at the block before it, pending a second empty
            // one.
            line.end = static_cast<uint16_t>(l - 1);
            line.status = 2;
            state = 2;
        } else {
            // A second empty block ends the line for good and clears the next slot. Blocks filled,
            // filled, empty, filled, empty, empty give one line over blocks 0..3.
            n = std::min(n + 1, kMaxLines);
            lines[std::min(n, kMaxLines - 1)] = LINE_STRUC{};
            state = 0;
        }
    }
    // A run still open at the row's end reaches the last block column; a line in state 2 already
    // holds its end, and either one counts.
    if (state != 0) {
        LINE_STRUC& line = lines[std::min(n, kMaxLines - 1)];
        if (state == 1) {
            line.end = kBlockColumns - 1;
            line.status = 2;
        }
        n = std::min(n + 1, kMaxLines);
    }
    return n;
}

// ---- fine pass ----

IMG_LABELMAP& Map()
{
    return g_local_label_map;
}

int Cell(int c, int r)
{
    // Window coordinates, row by row, with the window's width as pitch.
    return r * Map().width + c;
}

int CappedValue(int c, int r)
{
    // Values are clamped to 0..255 before the rising and falling comparisons.
    return std::clamp<int>(g_local_raw_data[Cell(c, r)], 0, 255);
}

// Extends a top leftwards over the level run leading up to it.
void WalkLeft(int c, int r)
{
    // Marks cells as tops leftwards while each is both rising and level, stopping at the region's
    // first column.
    for (int k = c; k >= Map().rx0; --k) {
        uint8_t& f = Map().flags[Cell(k, r)];
        if ((f & (kRiseH | kLevelH)) != (kRiseH | kLevelH)) {
            break;
        }
        f |= kTopH;
    }
}

void WalkUp(int c, int r)
{
    for (int k = r; k >= Map().ry0; --k) {
        uint8_t& f = Map().flags[Cell(c, k)];
        if ((f & (kRiseV | kLevelV)) != (kRiseV | kLevelV)) {
            break;
        }
        f |= kTopV;
    }
}

void MarkHorizontal(int c, int r, int u, bool high, short threshold)
{
    IMG_LABELMAP& m = Map();
    uint8_t& f = m.flags[Cell(c, r)];
    // A high cell in the region's first column only counts as rising; it has no left neighbour to
    // compare with.
    if (c == m.rx0) {
        if (high) {
            f = kRiseH;
        }
        return;
    }
    const int t = CappedValue(c - 1, r);
    uint8_t& left = m.flags[Cell(c - 1, r)];
    const bool lastColumn = m.x0 + c == kLastColumn;
    // A fall of more than 5 ends a rise on the left: that cell is a top if it is above the
    // threshold, and so is the level run that leads to it.
    if (u + 5 < t) {
        if (high) {
            f = kFallH;
        }
        if (t > threshold && (left & kRiseH)) {
            left |= kTopH;
            WalkLeft(c - 2, r);
        }
    } else if (t + 5 < u) {
        if (high) {
            // A rise at the image's last column is a top as well, since no cell to the right can
            // fall after it.
            f = lastColumn ? (kRiseH | kTopH) : kRiseH;
        }
    } else if (high) {
        // Within 5 of the left, a high cell carries the left cell's direction and both are marked
        // level.
        if (left & kFallH) {
            left |= kFallH | kLevelH;
            f = kFallH | kLevelH;
        } else if (left & kRiseH) {
            left |= kRiseH | kLevelH;
            f = kRiseH | kLevelH;
        }
        if (lastColumn && (left & kRiseH)) {
            left |= kRiseH | kLevelH | kTopH;
            f |= kRiseH | kLevelH | kTopH;
            WalkLeft(c - 2, r);
        }
    }
}

void MarkVertical(int c, int r, int u, bool high, short threshold)
{
    IMG_LABELMAP& m = Map();
    // Vertical bits are added to what MarkHorizontal wrote for the cell, so the horizontal marking
    // must come first.
    uint8_t& f = m.flags[Cell(c, r)];
    if (r == m.ry0) {
        if (high) {
            f |= kRiseV;
        }
        return;
    }
    const int above = g_local_raw_data[Cell(c, r - 1)];
    // The upper value counts as 0 unless above the threshold: with threshold 10, above 8 and u 30,
    // w is 0 and the cell rises.
    const int w = above > threshold ? std::min(above, 255) : 0;
    uint8_t& up = m.flags[Cell(c, r - 1)];
    // As horizontally, a rise or level rise at the image's last row also ends as a top.
    const bool lastRow = m.y0 + r == kLastRow;
    if (u + 5 < w) {
        if (high) {
            f |= kFallV;
        }
        if (w > threshold && (up & kRiseV)) {
            up |= kTopV;
            WalkUp(c, r - 2);
        }
    } else if (w + 5 < u) {
        if (high) {
            f |= lastRow ? (kRiseV | kTopV) : kRiseV;
        }
    } else if (high) {
        if (up & kFallV) {
            up |= kFallV | kLevelV;
            f |= kFallV | kLevelV;
        } else if (up & kRiseV) {
            up |= kRiseV | kLevelV;
            f |= kRiseV | kLevelV;
        }
        if (lastRow && (up & kRiseV)) {
            up |= kRiseV | kLevelV | kTopV;
            f |= kRiseV | kLevelV | kTopV;
            WalkUp(c, r - 2);
        }
    }
}

bool Has(int c, int r, uint8_t bits)
{
    return (Map().flags[Cell(c, r)] & bits) == bits;
}

// A top in both directions; on a level ridge only where the ridge meets
// the top of the other direction.
bool IsPeak(int c, int r)
{
    const IMG_LABELMAP& m = Map();
    const uint8_t f = m.flags[Cell(c, r)];
    // A peak must be a top in both directions.
    if ((f & (kTopH | kTopV)) != (kTopH | kTopV)) {
        return false;
    }
    if ((f & (kLevelH | kLevelV)) == 0) {
        return true;
    }
    // On a horizontal level run, the cell is a peak only next to a cell of that run that is a
    // vertical top.
    if ((f & kLevelH) && ((c != m.rx0 && Has(c - 1, r, kTopV | kLevelH)) || (c != m.rx1 && Has(c + 1, r, kTopV | kLevelH)))) {
        return true;
    }
    // The vertical level case is the mirror: a neighbour above or below in the run must be a
    // horizontal top.
    return (f & kLevelV) && ((r != m.ry0 && Has(c, r - 1, kTopH | kLevelV)) || (r != m.ry1 && Has(c, r + 1, kTopH | kLevelV)));
}

void Widen(IMG_LOCAL_REGION& reg, int x, int y)
{
    reg.left = static_cast<uint16_t>(std::min<int>(reg.left, x));
    reg.right = static_cast<uint16_t>(std::max<int>(reg.right, x));
    reg.top = static_cast<uint16_t>(std::min<int>(reg.top, y));
    reg.bottom = static_cast<uint16_t>(std::max<int>(reg.bottom, y));
}

// Region `from` joins region `into`, its cells taking the label `into`.
void _merge_regions_local(int into, int from)
{
    IMG_LOCAL_REGION& a = g_local_reg_buffer[into - 1];
    IMG_LOCAL_REGION& b = g_local_reg_buffer[from - 1];
    IMG_LABELMAP& m = Map();
    a.count = static_cast<uint16_t>(a.count + b.count);
    // Bounds are in image coordinates; cells of `from` are found only inside its bounding box,
    // turned into window coordinates.
    a.sum = static_cast<int16_t>(a.sum + b.sum);
    if (b.left <= b.right && b.top <= b.bottom) {
        Widen(a, b.left, b.top);
        Widen(a, b.right, b.bottom);
        for (int y = b.top; y <= b.bottom; ++y) {
            for (int x = b.left; x <= b.right; ++x) {
                uint8_t& label = m.labels[Cell(x - m.x0, y - m.y0)];
                if (label == from) {
                    label = static_cast<uint8_t>(into);
                }
            }
        }
    }
    // The emptied slot becomes free; a second merge of the same label finds no count and no bounds
    // and changes nothing.
    b = _r;
}

void LabelPeak(int c, int r)
{
    IMG_LABELMAP& m = Map();
    // Left, upper-left, upper and upper-right: the neighbours already labelled in the raster order
    // of the peak pass.
    int neighbours[4] = {0, 0, 0, 0};
    if (c != m.rx0) {
        neighbours[0] = m.labels[Cell(c - 1, r)];
    }
    if (r != m.ry0) {
        if (c != m.rx0) {
            neighbours[1] = m.labels[Cell(c - 1, r - 1)];
        }
        neighbours[2] = m.labels[Cell(c, r - 1)];
        if (c != m.rx1) {
            neighbours[3] = m.labels[Cell(c + 1, r - 1)];
        }
    }
    int u = 0;
    for (int n : neighbours) {
        // The smallest non-zero label wins, and any other label met is merged into it.
        if (n != 0 && (u == 0 || n < u)) {
            u = n;
        }
    }
    const int x = m.x0 + c;
    const int y = m.y0 + r;
    const int value = std::max<int>(g_local_raw_data[Cell(c, r)], 0);
    // A peak with no labelled neighbour opens a region under cur_id.
    if (u == 0) {
        IMG_LOCAL_REGION& reg = g_local_reg_buffer[cur_id - 1];
        reg = _r;
        reg.status = kImgLocalBuilding;
        reg.sum = static_cast<int16_t>(value);
        reg.left = reg.right = static_cast<uint16_t>(x);
        reg.top = reg.bottom = static_cast<uint16_t>(y);
        reg.count = 1;
        m.labels[Cell(c, r)] = cur_id;
        cur_id = static_cast<uint8_t>(std::min(cur_id + 1, kMaxLabel));
        return;
    }
    IMG_LOCAL_REGION& reg = g_local_reg_buffer[u - 1];
    reg.sum = static_cast<int16_t>(reg.sum + value);
    Widen(reg, x, y);
    reg.count = static_cast<uint16_t>(reg.count + 1);
    m.labels[Cell(c, r)] = static_cast<uint8_t>(u);
    // Duplicate neighbour labels are harmless, since a merged slot is reset to the empty free
    // region.
    for (int n : neighbours) {
        if (n != 0 && n != u) {
            _merge_regions_local(u, n);
        }
    }
}

// Image value of a window cell; cells outside the window read as absent.
bool InWindow(int x, int y)
{
    const IMG_LABELMAP& m = Map();
    return x >= m.x0 && x < m.x0 + m.width && y >= m.y0 && y < m.y0 + m.height;
}

int LabelAt(int x, int y)
{
    // Cells outside the window read as label 0.
    return InWindow(x, y) ? Map().labels[Cell(x - Map().x0, y - Map().y0)] : 0;
}

int ValueAt(int x, int y)
{
    // No bounds check; callers test InWindow first.
    return g_local_raw_data[Cell(x - Map().x0, y - Map().y0)];
}

// Where the value crosses the threshold between a high cell (value v) at
// `pos` and its outer neighbour (value g): the outward edge in units.
int CrossLow(int pos, int v, bool outside, int g, short threshold)
{
    // With no lower neighbour in reach, or one still above the threshold, the edge lies half a
    // cell before pos.
    if (outside || g > threshold) {
        return pos * kImgUnitsPerCell - kImgUnitsPerCell / 2;
    }
    // Otherwise it is interpolated from the cell before pos. Callers pass v above the threshold
    // and g at or below it, so v - g > 0; with v 30, g 10 and threshold 20 the edge is half a cell
    // before pos.
    return (threshold - g) * kImgUnitsPerCell / (v - g) + pos * kImgUnitsPerCell - kImgUnitsPerCell;
}

int CrossHigh(int pos, int v, bool outside, int g, short threshold)
{
    if (outside || g > threshold) {
        return pos * kImgUnitsPerCell + kImgUnitsPerCell / 2;
    }
    // The mirror of CrossLow, on the far side of pos.
    return pos * kImgUnitsPerCell + kImgUnitsPerCell - (threshold - g) * kImgUnitsPerCell / (v - g);
}

struct HighCell {
    int x = -1;
    int y = -1;
    int v = 0;
};

void _calc_gravity_center(short threshold, IMG_LOCAL_REGION& reg, int label)
{
    const IMG_LABELMAP& m = Map();
    // The search area is the region's bounds plus two cells, held to the image and to the window.
    const int sx0 = std::max<int>({reg.left - 2, 0, m.x0});
    const int sx1 = std::min<int>({reg.right + 2, kLastColumn, m.x0 + m.width - 1});
    const int sy0 = std::max<int>({reg.top - 2, 0, m.y0});
    const int sy1 = std::min<int>({reg.bottom + 2, kLastRow, m.y0 + m.height - 1});

    int64_t sw = 0;
    int64_t swx = 0;
    int64_t swy = 0;
    HighCell leftmost;
    HighCell rightmost;
    HighCell topmost;
    HighCell bottommost;
    for (int y = sy0; y <= sy1; ++y) {
        for (int x = sx0; x <= sx1; ++x) {
            const int own = LabelAt(x, y);
            bool touchesOwn = false;
            bool touchesOther = false;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int n = (dx == 0 && dy == 0) ? 0 : LabelAt(x + dx, y + dy);
                    touchesOwn = touchesOwn || n == label;
                    touchesOther = touchesOther || (n != 0 && n != label);
                }
            }
            int recorded = own;
            // A cell counts if it carries this label or touches a cell that does, in any of its
            // eight neighbours.
            const bool takesPart = own == label || touchesOwn;
            int v = ValueAt(x, y);
            // An unlabelled cell bordering another region too is split: half its value, recorded
            // as shared; a cell of another region counts a quarter.
            if (takesPart && own == 0 && touchesOther) {
                v /= 2;
                recorded = kSharedLabel;
            } else if (takesPart && own != 0 && own != label) {
                v /= 4;
            }
            // Every cell of the search area gets its label recorded, also cells that do not take
            // part.
            save_label_map[y * kImgColumns + x] = static_cast<uint16_t>(recorded);
            if (!takesPart) {
                continue;
            }
            if (v > threshold) {
                const HighCell cell{x, y, v};
                // Leftmost keeps the first cell at the smallest x, rightmost the first at the
                // largest x, topmost the first high cell met in scan order, which has the smallest
                // y, bottommost the first at the largest y.
                if (leftmost.x < 0 || x < leftmost.x) {
                    leftmost = cell;
                }
                if (x > rightmost.x) {
                    rightmost = cell;
                }
                if (topmost.y < 0) {
                    topmost = cell;
                }
                if (y > bottommost.y) {
                    bottommost = cell;
                }
            }
            // Weights are v - 20 for values from 21: cells x 3 with v 30 and x 4 with v 40 weigh
            // 10 and 20, giving swx 110, sw 30 and a centre about 3.67 cells in.
            if (v >= 21) {
                const int w = v - 20;
                sw += w;
                swx += int64_t{w} * x;
                swy += int64_t{w} * y;
            }
        }
    }

    int cx;
    int cy;
    if (sw != 0) {
        cx = static_cast<int>(swx * kImgUnitsPerCell / sw) + kImgCentreOffsetX;
        cy = static_cast<int>(swy * kImgUnitsPerCell / sw) + kImgCentreOffsetY;
    } else {
        // With no weight at all the centre is computed from the search area's start and the
        // region's span.
        cx = sx0 * kImgUnitsPerCell + (reg.right - reg.left) * 84 + kImgCentreOffsetX;
        cy = sy0 * kImgUnitsPerCell + (reg.bottom - reg.top) * 84 + kImgCentreOffsetY;
    }
    // From here the region's sum holds the weight total, not the raw value sum.
    reg.sum = static_cast<int16_t>(sw);
    reg.cx = static_cast<int16_t>(cx);
    reg.cy = static_cast<int16_t>(cy);

    // With no cell above the threshold, fixed edges are placed around the centre.
    if (leftmost.x < 0) {
        reg.edgeLeft = static_cast<int16_t>(reg.cx - 84);
        reg.edgeTop = static_cast<int16_t>(reg.cy - 84);
        reg.edgeRight = static_cast<int16_t>(reg.cx + 84);
        reg.edgeBottom = static_cast<int16_t>(reg.cy + 84);
        return;
    }
    const auto neighbour = [](int x, int y) { return InWindow(x, y) ? ValueAt(x, y) : 0; };
    reg.edgeLeft = static_cast<int16_t>(CrossLow(leftmost.x, leftmost.v, !InWindow(leftmost.x - 1, leftmost.y),
                                                 neighbour(leftmost.x - 1, leftmost.y), threshold));
    reg.edgeRight = static_cast<int16_t>(CrossHigh(rightmost.x, rightmost.v, !InWindow(rightmost.x + 1, rightmost.y),
                                                   neighbour(rightmost.x + 1, rightmost.y), threshold));
    reg.edgeTop = static_cast<int16_t>(CrossLow(topmost.y, topmost.v, !InWindow(topmost.x, topmost.y - 1),
                                                neighbour(topmost.x, topmost.y - 1), threshold));
    reg.edgeBottom = static_cast<int16_t>(CrossHigh(bottommost.y, bottommost.v,
                                                    !InWindow(bottommost.x, bottommost.y + 1),
                                                    neighbour(bottommost.x, bottommost.y + 1), threshold));
}

// After the valid regions move to the front, the labels recorded for this
// window follow them, so that a region's recorded label stays its index + 1.
void RenumberSavedLabels(const uint8_t* newLabel)
{
    const IMG_LABELMAP& m = Map();
    for (int y = m.y0; y < m.y0 + m.height; ++y) {
        for (int x = m.x0; x < m.x0 + m.width; ++x) {
            uint16_t& label = save_label_map[y * kImgColumns + x];
            // Only region labels move; 0, the shared label and the dropped label stay as they are.
            if (label >= 1 && label <= kMaxLabel) {
                label = newLabel[label];
            }
        }
    }
}

int _calc_regions(short threshold, int n)
{
    uint8_t newLabel[kMaxLabel + 1];
    // Labels of regions that do not survive map to kDroppedLabel.
    std::fill(std::begin(newLabel), std::end(newLabel), kDroppedLabel);
    int count = 0;
    for (int i = 0; i < n; ++i) {
        IMG_LOCAL_REGION& reg = g_local_reg_buffer[i];
        // A region still building survives with a non-zero sum and 1 to kMaxLocalCells cells;
        // regions valid from earlier windows stay valid.
        if (reg.status == kImgLocalBuilding && reg.sum != 0 && reg.count >= 1 && reg.count <= kMaxLocalCells) {
            _calc_gravity_center(threshold, reg, i + 1);
            reg.status = kImgLocalValid;
        } else if (reg.status != kImgLocalValid) {
            reg.status = kImgLocalFree;
        }
        if (reg.status == kImgLocalValid) {
            newLabel[i + 1] = static_cast<uint8_t>(count + 1);
            // Regions valid from earlier windows already sit at the front, so only this window's
            // regions move, and the renumbering of this window's labels is enough.
            if (count != i) {
                g_local_reg_buffer[count] = reg;
                reg = _r;
            }
            ++count;
        }
    }
    for (int i = count; i < n; ++i) {
        g_local_reg_buffer[i] = _r;
    }
    RenumberSavedLabels(newLabel);
    for (int i = 0; i < count; ++i) {
        IMG_LOCAL_REGION& reg = g_local_reg_buffer[i];
        reg.height = static_cast<int16_t>(reg.edgeBottom - reg.edgeTop);
        reg.width = static_cast<int16_t>(reg.edgeRight - reg.edgeLeft);
        // Spans of 167 units or less are replaced by one cell.
        if (reg.height <= 167) {
            reg.height = kImgUnitsPerCell;
        }
        if (reg.width <= 167) {
            reg.width = kImgUnitsPerCell;
        }
    }
    // The next region opens in the slot after the valid ones.
    cur_id = static_cast<uint8_t>(count + 1);
    return count;
}

} // namespace

int img_labeling_global(const short* image, short threshold, IMG_GLOBAL_REGION** regions, unsigned long* out2,
                        unsigned long* out3)
{
    g_reg_num_total = 0;
    g_reg_num_joined = 0;
    g_reg_num_size_large = 0;
    g_reg_num_size_small = 0;
    if (regions != nullptr) {
        *regions = g_regs_buffer;
    }
    // Both outputs are always set to 5, whatever the image.
    if (out2 != nullptr) {
        *out2 = 5;
    }
    if (out3 != nullptr) {
        *out3 = 5;
    }
    // Without an image the counters are reset and the buffer pointer is given, but no region is
    // found.
    if (image == nullptr) {
        return 0;
    }

    int current = 0;
    int prevCount = 0;
    for (int i = 0; i < kBlockRows; ++i) {
        LINE_STRUC* lines = g_lines_buffer[current];
        LINE_STRUC* prev = g_lines_buffer[1 - current];
        const int n = ScanBlockRow(image, threshold, i, lines);
        for (int k = 0; k < n; ++k) {
            // Each line is assigned before the next one, so the lines already handled in the row
            // can follow a merge.
            _assign_line_to_region(lines[k], lines, k, prev, prevCount);
        }
        prevCount = n;
        current = 1 - current;
    }
    _filter_regions();
    _merge_regions_global();
    // Counts every slot used, merged or failed ones included; callers pick regions by status.
    return g_reg_num_total;
}

int img_labeling_local(const short* image, unsigned short pitch, short threshold, const IMG_GLOBAL_REGION* region,
                       IMG_LOCAL_REGION** out, unsigned char first)
{
    save_data = image;
    save_data_rows = pitch;
    // The first call of a frame restarts the labels and frees every local region.
    if (first) {
        cur_id = 1;
        std::fill(std::begin(g_local_reg_buffer), std::end(g_local_reg_buffer), _r);
    }
    if (out != nullptr) {
        *out = g_local_reg_buffer;
    }
    if (image == nullptr || region == nullptr || region->right < region->left || region->bottom < region->top) {
        // A refused region adds nothing; the result is the number of regions so far.
        return cur_id - 1;
    }

    // The window is the region plus two cells each way, clipped to the image; a window larger than
    // the buffers is refused.
    const int x0 = region->left < 2 ? 0 : region->left - 2;
    const int x1 = region->right >= kLastColumn - 1 ? kLastColumn : region->right + 2;
    const int y0 = region->top < 2 ? 0 : region->top - 2;
    const int y1 = region->bottom >= kLastRow - 1 ? kLastRow : region->bottom + 2;
    if (x1 < x0 || y1 < y0 || (x1 - x0 + 1) * (y1 - y0 + 1) > kImgWindowCells) {
        return cur_id - 1;
    }

    IMG_LABELMAP& m = Map();
    m.x0 = static_cast<uint16_t>(x0);
    m.y0 = static_cast<uint16_t>(y0);
    m.width = static_cast<uint16_t>(x1 - x0 + 1);
    m.height = static_cast<uint16_t>(y1 - y0 + 1);
    m.rx0 = static_cast<uint16_t>(region->left - x0);
    m.ry0 = static_cast<uint16_t>(region->top - y0);
    // A region reaching past the image is held to the window.
    m.rx1 = static_cast<uint16_t>(std::min<int>(region->right, x1) - x0);
    m.ry1 = static_cast<uint16_t>(std::min<int>(region->bottom, y1) - y0);
    // The labels and flags of the whole window buffer are cleared, not just the window in use.
    mymemset(m.labels, 0, kImgWindowCells);
    mymemset(m.flags, 0, kImgWindowCells);
    for (int r = 0; r < m.height; ++r) {
        for (int c = 0; c < m.width; ++c) {
            g_local_raw_data[Cell(c, r)] = image[(y0 + r) * pitch + x0 + c];
        }
    }

    // All cells are marked before any peak is sought, since a later cell can set tops on cells to
    // its left or above, and IsPeak reads right and lower neighbours.
    for (int r = m.ry0; r <= m.ry1; ++r) {
        for (int c = m.rx0; c <= m.rx1; ++c) {
            const int u = CappedValue(c, r);
            const bool high = u > threshold;
            MarkHorizontal(c, r, u, high, threshold);
            MarkVertical(c, r, u, high, threshold);
        }
    }
    for (int r = m.ry0; r <= m.ry1; ++r) {
        for (int c = m.rx0; c <= m.rx1; ++c) {
            if (IsPeak(c, r)) {
                LabelPeak(c, r);
            } else {
                m.labels[Cell(c, r)] = 0;
            }
        }
    }
    // Only regions labelled so far, earlier windows' included, are checked and compacted.
    return _calc_regions(threshold, cur_id - 1);
}

IMG_LABELMAP_P* img_re_create_labeling(int index, const IMG_LOCAL_REGION* regions, int count)
{
    IMG_LABELMAP_P& out = re_local_label_map;
    // A refused request returns this zero-sized map; its buffers are those of the local pass, so
    // the next img_labeling_local overwrites them.
    out = IMG_LABELMAP_P{0, 0, 0, 0, g_local_label_map.labels, g_local_raw_data};
    if (regions == nullptr || index < 0 || index >= std::min(count, kImgMaxLocalRegions) || save_data == nullptr) {
        return &out;
    }
    const IMG_LOCAL_REGION& reg = regions[index];
    // The rebuilt window is the region's bounds plus one cell, clipped to the image.
    const int x0 = reg.left > 0 ? reg.left - 1 : 0;
    const int x1 = std::min(reg.right + 1, kLastColumn);
    const int y0 = reg.top > 0 ? reg.top - 1 : 0;
    const int y1 = std::min(reg.bottom + 1, kLastRow);
    if (x1 < x0 || y1 < y0 || (x1 - x0 + 1) * (y1 - y0 + 1) > kImgWindowCells) {
        return &out;
    }
    mymemset(g_local_label_map.labels, 0, kImgWindowCells);
    mymemset(g_local_raw_data, 0, static_cast<int>(sizeof(g_local_raw_data)));
    const int width = x1 - x0 + 1;
    const int own = index + 1;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const int label = save_label_map[y * kImgColumns + x] & 0xFF;
            // Values come from the image and pitch of the last img_labeling_local call, negatives
            // read as 0.
            const int v = std::max<int>(save_data[y * save_data_rows + x], 0);
            int value = 0;
            // Unlabelled and own cells keep their full value, shared cells half, cells of other
            // regions and dropped cells nothing.
            if (label == 0 || label == own) {
                value = v;
            } else if (label & kSharedLabel) {
                value = v / 2;
            }
            const int k = (y - y0) * width + (x - x0);
            g_local_raw_data[k] = static_cast<int16_t>(value);
            // Only the region's own label stays in the map.
            g_local_label_map.labels[k] = static_cast<uint8_t>(label == own ? label : 0);
        }
    }
    out.x0 = static_cast<uint16_t>(x0);
    out.y0 = static_cast<uint16_t>(y0);
    out.width = static_cast<uint16_t>(width);
    out.height = static_cast<uint16_t>(y1 - y0 + 1);
    return &out;
}

int img_label_frame(const short* image, short threshold, IMG_LOCAL_REGION** out)
{
    IMG_GLOBAL_REGION* globals = nullptr;
    const int n = img_labeling_global(image, threshold, &globals, nullptr, nullptr);
    int count = 0;
    bool first = true;
    // The region buffer is handed out even when no region is found.
    if (out != nullptr) {
        *out = g_local_reg_buffer;
    }
    for (int i = 0; i < n; ++i) {
        if (globals[i].status == kImgGlobalActive) {
            // Only the first active region restarts the local labels; the count returned is that
            // of the last call, covering all regions found.
            count = img_labeling_local(image, kImgColumns, threshold, &globals[i], out, first);
            first = false;
        }
    }
    return count;
}

IMG_LABELING_COUNTS img_labeling_counts()
{
    return {g_reg_num_total, g_reg_num_joined, g_reg_num_size_large, g_reg_num_size_small};
}

uint16_t img_saved_label(int column, int row)
{
    // Cells outside the image read as 0.
    if (column < 0 || column > kLastColumn || row < 0 || row > kLastRow) {
        return 0;
    }
    return save_label_map[row * kImgColumns + column];
}

void img_labeling_reset()
{
    std::memset(g_lines_buffer, 0, sizeof(g_lines_buffer));
    std::memset(g_regs_buffer, 0, sizeof(g_regs_buffer));
    g_reg_num_total = 0;
    g_reg_num_joined = 0;
    g_reg_num_size_large = 0;
    g_reg_num_size_small = 0;
    // Unlike the free region used elsewhere, this clears every field to zero.
    std::fill(std::begin(g_local_reg_buffer), std::end(g_local_reg_buffer), IMG_LOCAL_REGION{});
    cur_id = 1;
    g_local_label_map = IMG_LABELMAP{};
    std::memset(g_local_raw_data, 0, sizeof(g_local_raw_data));
    std::memset(save_label_map, 0, sizeof(save_label_map));
    save_data = nullptr;
    save_data_rows = 0;
    re_local_label_map = IMG_LABELMAP_P{};
}
