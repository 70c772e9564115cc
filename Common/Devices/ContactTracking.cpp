/*
 * Tracks fingers from frame to frame by matching each frame's regions to last frame's fingers, and
 * returns a list of fingers sorted by ID. img_tracking runs the stages in a fixed order. It copies
 * last frame's list, sorts those fingers into candidates and pairs them with regions by lowest
 * cost, then hands fingers to regions left unclaimed and places fingers still new on free regions.
 * It then updates each region (a new finger, one finger, or a shared region split by likelihood)
 * and ages the fingers nobody claimed. All stages share file-scope state: the finger pool, both
 * frame lists, the region–finger pair table and index lists refilled on each call. A finger leaves
 * last frame's list once it is updated, which is how later stages and the aging pass tell handled
 * fingers from unmatched ones.
 */
#include "Common/Devices/ContactTracking.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// Manhattan distance below which a finger and a region count as near when candidates are chosen.
constexpr int kNearDistance = 800;
constexpr int kBoxMargin = 40;
// Largest speed-scaled Manhattan distance a nearest pick accepts unless a box test passes; it also
// bounds the neighbour search for a new contact.
constexpr int kPickDistance = 440;
// Speed above which ScaleBySpeed shrinks a distance.
constexpr int kFastSpeed = 160;
constexpr int kMaxCost = 29999;
constexpr int kStillSpeed = 159;
// Largest change of velocity per axis a finger in a shared region may take; a larger one leaves
// the finger unpublished.
constexpr int kVelocityGate = 320;
constexpr int kWeightJump = 250;
constexpr int kLandingOffset = 181;
constexpr int kSlowSpeed = 120;
constexpr int kPlacementDistance = 600;
// Most fingers or regions the initial placement assigns at once, matching the three nested loops
// of GetMinMax.
constexpr int kMaxPlacements = 3;
constexpr int kSplitReach = 840;
constexpr int kJoinDistance = 240;
// Written into each freshly made finger's marker.
constexpr uint8_t kCreatedMarker = 16;

// Likelihood of a cell belonging to a finger, by distance class.
constexpr int weight_table[16] = {1024, 1024, 1024, 868, 612, 350, 128, 50, 32, 20, 16, 8, 1, 1, 1, 1};

// One pairing: a region index of this frame and a finger index into last frame's list; both
// kTrkNone mark an empty slot.
struct MEM_PAIR {
    uint8_t region;
    uint8_t finger;
};

// Pool of finger slots; a slot with ID 0 is free and may be reused by _make_new_finger.
IMG_FINGER _fingers[kTrkMaxFingers];
// Next ID to try; wraps from 0xFFFF back to 1.
uint16_t _cur_temp_id = 1;
// This frame's output list, pointing into _fingers.
IMG_TRK_DATA _trk_data;
// Copy of last frame's list; entries are set to null as fingers get published, and born fingers
// are appended.
IMG_TRK_DATA _prev_trk_data;
// Open-addressed table of region–finger pairs, searched from slot region mod kTrkMaxFingers.
MEM_PAIR MemPairData[kTrkMaxFingers];
// False until the first call, and again after img_tracking_reset.
bool _init;

// Indices into last frame's list of live, non-new fingers near at least one region.
uint8_t rgiValidFingerIdx[kTrkMaxFingers];
int iValidFingerCnt;
// Regions near at least one live finger.
uint8_t rgiValidRegionIdx[kTrkMaxFingers];
int iValidRegionCnt;
// Last frame's fingers still in state kTrkNew, placed separately.
uint8_t rgiIndContactIdx[kTrkMaxFingers];
int iIndecisionCnt;
// Valid regions no finger took in the nearest match.
uint8_t rgiUnmappedIndex[kTrkMaxFingers];
int iUnmachedRegionCnt;
// Working copy of the valid fingers for TE_CompMatch; a taken finger is overwritten with kTrkNone.
uint8_t rgiReducedFingerIdx[kTrkMaxFingers];
// Result of GetMinMax: a candidate position per item, or kTrkNone.
uint8_t aIndexTable[kMaxPlacements];

// Split scratch, one entry per finger sharing a region.
uint16_t _scaleFactor[kTrkMaxPerSharedRegion];
// Per-finger inverse of width and height, 8192 / max(360, size), at least 1.
int _invCol[kTrkMaxPerSharedRegion][2];
int _likelihood[kTrkMaxPerSharedRegion];
bool _flagIgnore[kTrkMaxPerSharedRegion];
// Sum of the 0..64 shares each cell gave the finger, so 64 per whole cell; wraps at 16 bits.
uint16_t _sumLikelihoods[kTrkMaxPerSharedRegion];
// Cell value times share, summed; with _sumWX and _sumWY it gives a weighted centre in cell units.
int64_t _sumW[kTrkMaxPerSharedRegion];
int64_t _sumWX[kTrkMaxPerSharedRegion];
int64_t _sumWY[kTrkMaxPerSharedRegion];
// Each finger's part centre, in units relative to the label map's origin cell.
IMG_POINT _updatePos[kTrkMaxPerSharedRegion];

// Wraps to a signed 16-bit value: 65000 becomes -536.
int S16(int v)
{
    return static_cast<int16_t>(static_cast<uint16_t>(v));
}

// Wraps to unsigned 16 bits: -1 becomes 65535.
int U16(int v)
{
    return static_cast<uint16_t>(v);
}

// Last frame's finger k, or null once it was updated this frame.
IMG_FINGER* Prev(int k)
{
    // An index at or past the list's count also gives null.
    return k < _prev_trk_data.count ? _prev_trk_data.fingers[k] : nullptr;
}

void Output(IMG_FINGER* f)
{
    // When the list is full the finger is left out of this frame's output.
    if (_trk_data.count < kTrkMaxFingers) {
        _trk_data.fingers[_trk_data.count++] = f;
    }
}

// The edge box widened by the margin, compared as unsigned 16-bit values.
bool InEdgeBox(const IMG_LOCAL_REGION& r, uint16_t px, uint16_t py)
{
    // The margin is subtracted after widening to int, so an edge of 10 gives a lower limit of -30
    // that every coordinate passes.
    return U16(r.edgeLeft) - kBoxMargin < px && px < U16(r.edgeRight) + kBoxMargin
           && U16(r.edgeTop) - kBoxMargin < py && py < U16(r.edgeBottom) + kBoxMargin;
}

// A finger tested against a region: signed 16-bit distances.
bool FingerNearRegion(const IMG_FINGER& f, const IMG_LOCAL_REGION& r)
{
    // A prediction above 32767 turns negative here, e.g. 65000 becomes -536, so it lies far left
    // of any region.
    return std::abs(r.cx - S16(f.px)) + std::abs(r.cy - S16(f.py)) < kNearDistance || InEdgeBox(r, f.px, f.py);
}

// A region tested against a finger: unsigned 16-bit distances.
bool RegionNearFinger(const IMG_LOCAL_REGION& r, const IMG_FINGER& f)
{
    // Here the region centre is read unsigned instead, so a centre of -10 becomes 65526.
    return std::abs(U16(r.cx) - f.px) + std::abs(U16(r.cy) - f.py) < kNearDistance || InEdgeBox(r, f.px, f.py);
}

// Distance of the initial placement, unsigned 16-bit.
uint16_t PlacementDistance(const IMG_LOCAL_REGION& r, const IMG_FINGER& f)
{
    // The sum is truncated to 16 bits.
    return static_cast<uint16_t>(std::abs(U16(r.cx) - f.px) + std::abs(U16(r.cy) - f.py));
}

// Distances shrink for fast fingers, which may land farther away.
void ScaleBySpeed(int& dx, int& dy, const IMG_FINGER& f)
{
    // Example: vx = 320 and dx = 400 give 400 * 160 / 320 = 200, so a finger twice as fast reaches
    // twice as far.
    if (std::abs(f.vx) > kFastSpeed) {
        dx = dx * kFastSpeed / std::abs(f.vx);
    }
    if (std::abs(f.vy) > kFastSpeed) {
        dy = dy * kFastSpeed / std::abs(f.vy);
    }
}

bool IsStill(int vx, int vy)
{
    // At most 159 per axis, so 160, where speed scaling starts, is the first speed that is not
    // still.
    return std::abs(vx) <= kStillSpeed && std::abs(vy) <= kStillSpeed;
}

void Pair(uint8_t region, uint8_t finger, IMG_LOCAL_REGION* regions)
{
    // Records the pair three ways: the pair table, the region's count and the finger's region
    // index, which TE_CompMatch reads to undo a pair.
    MemPair_Add(region, finger);
    ++regions[region].fingerCount;
    Prev(finger)->regionIndex = region;
}

// ---- matching ----

void TE_SetupContactBuffers(IMG_LOCAL_REGION* regions, int count)
{
    // Sorts last frame's fingers into three groups: lifted or ended ones take no part, new ones go
    // to the indecision list whatever their distance, and the rest count as valid only when near
    // some region.
    iValidFingerCnt = 0;
    iIndecisionCnt = 0;
    iValidRegionCnt = 0;
    for (int k = 0; k < _prev_trk_data.count; ++k) {
        IMG_FINGER* f = Prev(k);
        if (f == nullptr) {
            continue;
        }
        // Reset for every finger, lifted ones included, so no region index from last frame
        // survives.
        f->regionIndex = kTrkNone;
        if (f->state == kTrkLifted || f->state == kTrkEnded) {
            continue;
        }
        if (f->state == kTrkNew) {
            rgiIndContactIdx[iIndecisionCnt++] = static_cast<uint8_t>(k);
            continue;
        }
        for (int i = 0; i < count; ++i) {
            if (FingerNearRegion(*f, regions[i])) {
                rgiValidFingerIdx[iValidFingerCnt++] = static_cast<uint8_t>(k);
                break;
            }
        }
    }
    // A region is valid when near any live finger, new ones included; fingerCount is zeroed here
    // for all regions before matching adds to it.
    for (int i = 0; i < count; ++i) {
        regions[i].fingerCount = 0;
        for (int k = 0; k < _prev_trk_data.count; ++k) {
            const IMG_FINGER* f = Prev(k);
            if (f != nullptr && f->state != kTrkLifted && f->state != kTrkEnded && RegionNearFinger(regions[i], *f)) {
                rgiValidRegionIdx[iValidRegionCnt++] = static_cast<uint8_t>(i);
                break;
            }
        }
    }
}

// Returns the position in list, not the region index, of the lowest-cost region, or kTrkNone. Cost
// divides each scaled offset by the region's size in 1/1024 units: dx 100, dy 50 on a 400 by 600
// region give 256 + 85 = 341. On equal cost the earlier position wins.
uint8_t pickup_nearest_region_for_finger(const IMG_FINGER& f, const uint8_t* list, int n, IMG_LOCAL_REGION* regions)
{
    uint8_t best = kTrkNone;
    int bestCost = 0;
    for (int pos = 0; pos < n; ++pos) {
        IMG_LOCAL_REGION& r = regions[list[pos]];
        int dx = std::abs(r.cx - S16(f.px));
        int dy = std::abs(r.cy - S16(f.py));
        ScaleBySpeed(dx, dy, f);
        if (dx + dy >= kPickDistance && !InEdgeBox(r, f.px, f.py)) {
            continue;
        }
        // A region with no size is given 400 by 600 in place, which later stages then see too.
        if (r.width == 0 || r.height == 0) {
            r.width = 400;
            r.height = 600;
        }
        const int cost = dx * 1024 / r.width + dy * 1024 / r.height;
        // Very thin regions give large costs; above kMaxCost the region is not taken.
        if (cost > kMaxCost) {
            continue;
        }
        if (best == kTrkNone || cost < bestCost) {
            best = static_cast<uint8_t>(pos);
            bestCost = cost;
        }
    }
    return best;
}

// Each valid finger picks its best region on its own, so two fingers can pair with one region and
// a region can stay unclaimed.
void TE_ContactNNMatch(IMG_LOCAL_REGION* regions)
{
    for (int k = 0; k < iValidFingerCnt; ++k) {
        const uint8_t finger = rgiValidFingerIdx[k];
        const uint8_t pos = pickup_nearest_region_for_finger(*Prev(finger), rgiValidRegionIdx, iValidRegionCnt, regions);
        if (pos != kTrkNone) {
            Pair(rgiValidRegionIdx[pos], finger, regions);
        }
    }
}

// Collects valid regions left without a finger and returns how many may stay so: the surplus of
// valid regions over valid fingers, e.g. 3 regions and 2 fingers allow 1.
int TE_ValidateNNMatch(const IMG_LOCAL_REGION* regions)
{
    iUnmachedRegionCnt = 0;
    for (int k = 0; k < iValidRegionCnt; ++k) {
        if (regions[rgiValidRegionIdx[k]].fingerCount == 0) {
            rgiUnmappedIndex[iUnmachedRegionCnt++] = rgiValidRegionIdx[k];
        }
    }
    return std::max(iValidRegionCnt - iValidFingerCnt, 0);
}

// Nearest finger by speed-scaled Manhattan distance, accepted under kPickDistance or when the
// region centre lies inside the finger's last region box centred on its prediction. kTrkNone
// entries are taken fingers and skipped; the result is a position in list.
uint8_t pickup_nearest_finger_for_region(const IMG_LOCAL_REGION& r, const uint8_t* list, int n)
{
    uint8_t best = kTrkNone;
    int bestDistance = 0;
    for (int pos = 0; pos < n; ++pos) {
        const IMG_FINGER* f = list[pos] == kTrkNone ? nullptr : Prev(list[pos]);
        if (f == nullptr) {
            continue;
        }
        int dx = std::abs(r.cx - S16(f->px));
        int dy = std::abs(r.cy - S16(f->py));
        ScaleBySpeed(dx, dy, *f);
        const int m = dx + dy;
        const int left = S16(f->px) - f->region.width / 2;
        const int top = S16(f->py) - f->region.height / 2;
        const bool inside = left < r.cx && r.cx < left + f->region.width && top < r.cy && r.cy < top + f->region.height;
        if (!(m < kPickDistance || inside)) {
            continue;
        }
        if (best == kTrkNone || m < bestDistance) {
            best = static_cast<uint8_t>(pos);
            bestDistance = m;
        }
    }
    return best;
}

// Regions no finger claimed take the nearest finger, even from another
// region; a region left without fingers then looks for one in turn.
void TE_CompMatch(IMG_LOCAL_REGION* regions)
{
    // The working copy lasts across all unmatched regions, so each finger moves at most once per
    // call.
    std::copy_n(rgiValidFingerIdx, iValidFingerCnt, rgiReducedFingerIdx);
    for (int k = 0; k < iUnmachedRegionCnt; ++k) {
        uint8_t region = rgiUnmappedIndex[k];
        for (;;) {
            const uint8_t pos = pickup_nearest_finger_for_region(regions[region], rgiReducedFingerIdx, iValidFingerCnt);
            if (pos == kTrkNone) {
                break;
            }
            const uint8_t finger = rgiReducedFingerIdx[pos];
            rgiReducedFingerIdx[pos] = kTrkNone;
            // Pair runs after the old pair is undone, so the finger's regionIndex then names the
            // new region.
            const uint8_t other = Prev(finger)->regionIndex;
            if (other != kTrkNone) {
                MemPair_ClearPair(other, finger);
                --regions[other].fingerCount;
            }
            Pair(region, finger, regions);
            // Stop unless taking the finger emptied its old region; then that region searches
            // next, so the loop follows a chain of moves and ends when fingers run out.
            if (other == kTrkNone || regions[other].fingerCount != 0) {
                break;
            }
            region = other;
        }
    }
}

// Best assignment of 1 to 3 items to distinct candidates: the smallest
// total distance, pruned by a bound that tracks the largest single distance
// of the assignments seen. All 16-bit unsigned, as the search always was.
void GetMinMax(const uint16_t (&d)[kMaxPlacements][kTrkMaxFingers], int items, int candidates, uint8_t* best)
{
    // The bound starts at the largest value, each complete assignment lowers it, and any distance
    // above it is skipped. Example with one item and distances 300, 200, 500: candidate 0 sets
    // bound 300, candidate 1 lowers it to 200 and wins, candidate 2 is skipped.
    uint16_t bound = 0xFFFF;
    uint16_t total = 0xFFFF;
    // Slots stay kTrkNone when no assignment of distinct candidates exists, as with two items and
    // one candidate.
    std::fill_n(best, kMaxPlacements, kTrkNone);
    for (int a = 0; a < candidates; ++a) {
        const uint16_t d0 = d[0][a];
        if (d0 > bound) {
            continue;
        }
        if (items == 1) {
            bound = std::min(bound, d0);
            if (d0 < total) {
                total = d0;
                best[0] = static_cast<uint8_t>(a);
            }
            continue;
        }
        uint16_t m = d0;
        for (int b = 0; b < candidates; ++b) {
            const uint16_t d1 = d[1][b];
            if (b == a || d1 > bound) {
                continue;
            }
            m = std::max(m, d1);
            if (items == 2) {
                bound = std::min(bound, m);
                const auto sum = static_cast<uint16_t>(d0 + d1);
                if (sum < total) {
                    total = sum;
                    best[0] = static_cast<uint8_t>(a);
                    best[1] = static_cast<uint8_t>(b);
                }
                continue;
            }
            for (int c = 0; c < candidates; ++c) {
                const uint16_t d2 = d[2][c];
                if (c == a || c == b || d2 > bound) {
                    continue;
                }
                m = std::max(m, d2);
                bound = std::min(bound, m);
                const auto sum = static_cast<uint16_t>(d0 + d1 + d2);
                if (sum < total) {
                    total = sum;
                    best[0] = static_cast<uint8_t>(a);
                    best[1] = static_cast<uint8_t>(b);
                    best[2] = static_cast<uint8_t>(c);
                }
            }
        }
    }
}

// Rows are the first items free regions, columns the new fingers; aIndexTable[i] then names the
// finger position for region i.
void GetMinMaxRegionFinger(const IMG_LOCAL_REGION* regions, const uint8_t* regionList, int items)
{
    uint16_t d[kMaxPlacements][kTrkMaxFingers] = {};
    for (int i = 0; i < items; ++i) {
        for (int c = 0; c < iIndecisionCnt; ++c) {
            d[i][c] = PlacementDistance(regions[regionList[i]], *Prev(rgiIndContactIdx[c]));
        }
    }
    GetMinMax(d, items, iIndecisionCnt, aIndexTable);
}

// Rows are the new fingers, columns the free regions; aIndexTable[i] names the region position for
// finger i.
void GetMinMaxFingerRegion(const IMG_LOCAL_REGION* regions, const uint8_t* regionList, int candidates)
{
    uint16_t d[kMaxPlacements][kTrkMaxFingers] = {};
    for (int i = 0; i < iIndecisionCnt; ++i) {
        for (int c = 0; c < candidates; ++c) {
            d[i][c] = PlacementDistance(regions[regionList[c]], *Prev(rgiIndContactIdx[i]));
        }
    }
    GetMinMax(d, iIndecisionCnt, candidates, aIndexTable);
}

// Pairs only under kPlacementDistance; the jump from prediction to region centre becomes the
// velocity and the prediction moves onto the centre. Example: prediction (1000, 500) and centre
// (1100, 450) give velocity (100, -50).
void AddIndMatch(uint8_t region, uint8_t finger, IMG_LOCAL_REGION* regions)
{
    IMG_FINGER& f = *Prev(finger);
    const IMG_LOCAL_REGION& r = regions[region];
    if (PlacementDistance(r, f) >= kPlacementDistance) {
        return;
    }
    Pair(region, finger, regions);
    f.vx = static_cast<int16_t>(r.cx - S16(f.px));
    f.vy = static_cast<int16_t>(r.cy - S16(f.py));
    f.px = static_cast<uint16_t>(r.cx);
    f.py = static_cast<uint16_t>(r.cy);
}

// Places last frame's new fingers, which no distance test admitted, on the
// regions no finger took.
void TE_GenerateInitialPrediction(IMG_LOCAL_REGION* regions, int count)
{
    uint8_t freeRegions[kTrkMaxFingers];
    int nFree = 0;
    for (int i = 0; i < count; ++i) {
        if (regions[i].fingerCount == 0) {
            freeRegions[nFree++] = static_cast<uint8_t>(i);
        }
    }
    if (nFree == 0) {
        return;
    }
    // Fewer free regions than new fingers: at most three regions each choose a finger. Otherwise
    // at most three new fingers each choose a region, the list being cut to three before the
    // search.
    if (nFree < iIndecisionCnt) {
        const int items = std::min(nFree, kMaxPlacements);
        GetMinMaxRegionFinger(regions, freeRegions, items);
        for (int i = 0; i < items; ++i) {
            if (aIndexTable[i] != kTrkNone) {
                AddIndMatch(freeRegions[i], rgiIndContactIdx[aIndexTable[i]], regions);
            }
        }
    } else {
        iIndecisionCnt = std::min(iIndecisionCnt, kMaxPlacements);
        GetMinMaxFingerRegion(regions, freeRegions, nFree);
        for (int i = 0; i < iIndecisionCnt; ++i) {
            if (aIndexTable[i] != kTrkNone) {
                AddIndMatch(freeRegions[aIndexTable[i]], rgiIndContactIdx[i], regions);
            }
        }
    }
}

// ---- updating ----

uint16_t NextFreeId()
{
    // 16 bits, never 0 (a free slot) and never the ID of a live finger.
    for (;;) {
        // The ID is checked against every pool slot, free ones holding 0; at 0xFFFF the counter
        // wraps to 1 for the next try.
        const uint16_t id = _cur_temp_id;
        _cur_temp_id = static_cast<uint16_t>(_cur_temp_id + 1);
        if (_cur_temp_id == 0) {
            _cur_temp_id = 1;
        }
        const bool inUse = std::any_of(std::begin(_fingers), std::end(_fingers),
                                       [id](const IMG_FINGER& f) { return f.id == id; });
        if (id != 0 && !inUse) {
            return id;
        }
    }
}

// Takes the first slot with ID 0 and returns null when the pool is full; the caller sets
// prediction, velocity and filters.
IMG_FINGER* _make_new_finger(const IMG_LOCAL_REGION& region)
{
    for (IMG_FINGER& f : _fingers) {
        if (f.id != 0) {
            continue;
        }
        // Nothing of the slot's last finger carries over.
        f = IMG_FINGER{};
        f.id = NextFreeId();
        f.region = region;
        f.state = kTrkNew;
        f.landing = 0;
        f.marker = kCreatedMarker;
        f.regionIndex = kTrkNone;
        return &f;
    }
    return nullptr;
}

void StartFilters(IMG_FINGER& f)
{
    // Position filter with box size 8 on the region centre; the size filter, box 20, takes height
    // as x and width as y.
    const IMG_POINT centre{static_cast<uint16_t>(f.region.cx), static_cast<uint16_t>(f.region.cy)};
    img_ma_coord_init(&f.position, &centre, 8);
    const IMG_POINT size{static_cast<uint16_t>(f.region.height), static_cast<uint16_t>(f.region.width)};
    img_ma_coord_init(&f.size, &size, 20);
}

void UpdateFingerInfo(IMG_FINGER& f)
{
    // Confirmed and missed fingers become tracked; a new one is confirmed when its incremented
    // landing counter is non-zero, which from 0 is its first publish.
    if (f.state == kTrkConfirmed || f.state == kTrkMissed) {
        f.state = kTrkTracked;
    } else if (f.state == kTrkNew) {
        ++f.landing;
        if (f.landing != 0) {
            f.state = kTrkConfirmed;
        }
    }
    const IMG_POINT centre{static_cast<uint16_t>(f.region.cx), static_cast<uint16_t>(f.region.cy)};
    img_ma_coord_apply(&f.position, &centre, kImgMaLowPass);
    const IMG_POINT size{static_cast<uint16_t>(f.region.height), static_cast<uint16_t>(f.region.width)};
    img_ma_coord_apply(&f.size, &size, kImgMaMovingAverage);
}

void IMG_AdjustSpeed(IMG_FINGER& f, const IMG_LOCAL_REGION& r)
{
    // The jump of the region centre since the finger's last region, so it must run before f.region
    // is replaced.
    f.vx = static_cast<int16_t>(r.cx - f.region.cx);
    f.vy = static_cast<int16_t>(r.cy - f.region.cy);
}

// Finished with this frame: counts its still frames, leaves last frame's
// list and joins the output.
void Publish(IMG_FINGER& f, int prevIndex)
{
    // Uses this frame's velocity, before the filters run; the count wraps at 8 bits.
    f.still = IsStill(f.vx, f.vy) ? static_cast<uint8_t>(f.still + 1) : 0;
    UpdateFingerInfo(f);
    // Nulling the entry keeps AgeUnmatched from aging the finger and makes later Prev lookups of
    // it return null.
    _prev_trk_data.fingers[prevIndex] = nullptr;
    Output(&f);
}

// A region much heavier than the finger with the prediction well off its
// centre while the finger is slow: a second finger landed next to it.
bool LandingOffset(const IMG_FINGER& f, const IMG_LOCAL_REGION& r)
{
    // Example: prediction x 1200 and centre 1000 give an offset of 200, which counts when |vx| is
    // under 120.
    return (std::abs(S16(f.px) - r.cx) >= kLandingOffset && std::abs(f.vx) < kSlowSpeed)
           || (std::abs(S16(f.py) - r.cy) >= kLandingOffset && std::abs(f.vy) < kSlowSpeed);
}

bool TE_DetectMergeOnLanding(const IMG_FINGER& f, const IMG_LOCAL_REGION& r)
{
    return r.sum - f.region.sum > kWeightJump && LandingOffset(f, r);
}

bool TE_DetectSeparating(const IMG_FINGER& f, const IMG_LOCAL_REGION& r)
{
    // The finger's last weight must exceed kWeightJump and drop by more than it, with the same
    // offset test as a landing.
    return f.region.sum > kWeightJump && f.region.sum - r.sum > kWeightJump && LandingOffset(f, r);
}

// Finds the other region nearest in Manhattan distance under kPickDistance and returns its first
// paired finger while that finger is still in last frame's list; regions are handled in index
// order, so a neighbour already published yields kTrkNone.
uint8_t GetFingerOfNearestContact(int index, const IMG_LOCAL_REGION* regions, int count)
{
    int nearest = -1;
    int nearestDistance = 0;
    for (int j = 0; j < count; ++j) {
        if (j == index) {
            continue;
        }
        const int d = std::abs(regions[j].cx - regions[index].cx) + std::abs(regions[j].cy - regions[index].cy);
        if (d < kPickDistance && (nearest < 0 || d < nearestDistance)) {
            nearest = j;
            nearestDistance = d;
        }
    }
    if (nearest < 0 || regions[nearest].fingerCount == 0) {
        return kTrkNone;
    }
    const uint8_t finger = MemPair_Get(static_cast<uint8_t>(nearest), 0);
    return (finger != kTrkNone && Prev(finger) != nullptr) ? finger : kTrkNone;
}

int64_t Dot(int c, int d, int ex, int ey)
{
    // Widened to 64 bits so products of 16-bit offsets fit.
    return int64_t{c} * ex + int64_t{d} * ey;
}

// Shares the cut-out's cells among the fingers by likelihood, gives each
// its part's centre and drops fingers that got too little or that sit on
// top of another. `kept` tells which fingers remain.
void TE_UpdateMergingContacts(uint8_t region, const IMG_LABELMAP_P& map, const uint8_t* fingers, int n, bool* kept)
{
    // Only the first kTrkMaxPerSharedRegion fingers take part; the sums only grow here, so the
    // scratch must be cleared first, as UpdateSharedRegion does.
    n = std::min(n, kTrkMaxPerSharedRegion);
    const IMG_FINGER* f[kTrkMaxPerSharedRegion] = {};
    for (int i = 0; i < n; ++i) {
        f[i] = Prev(fingers[i]);
        kept[i] = true;
        // Example: width 512 gives 8192 / 512 = 16; width 200 is raised to 360 and gives 22.
        _invCol[i][0] = std::max(1, 8192 / std::max<int>(360, f[i]->region.width));
        _invCol[i][1] = std::max(1, 8192 / std::max<int>(360, f[i]->region.height));
    }

    // A cell counts only when it or one of its up to eight neighbours carries a label.
    const auto labelled = [&map](int c, int r) {
        for (int y = std::max(r - 1, 0); y <= std::min(r + 1, map.height - 1); ++y) {
            for (int x = std::max(c - 1, 0); x <= std::min(c + 1, map.width - 1); ++x) {
                if (map.labels[y * map.width + x] != 0) {
                    return true;
                }
            }
        }
        return false;
    };
    for (int r = 0; r < map.height; ++r) {
        for (int c = 0; c < map.width; ++c) {
            const int t = map.values[r * map.width + c];
            if (t == 0 || !labelled(c, r)) {
                continue;
            }
            // Cell centre in the regions' units, from the map's origin cell.
            const int x = (map.x0 + c) * kImgUnitsPerCell + kImgCentreOffsetX;
            const int y = (map.y0 + r) * kImgUnitsPerCell + kImgCentreOffsetY;
            std::fill_n(_flagIgnore, n, false);
            int nearest = -1;
            int nearestMeasure = 0;
            for (int w = 0; w < n; ++w) {
                if (_flagIgnore[w]) {
                    continue;
                }
                const int cw = x - S16(f[w]->px);
                const int dw = y - S16(f[w]->py);
                // Marking happens inside the loop over w, so a partner ignored late may already
                // have been scored; its likelihood is zeroed after the loop.
                for (int p = 0; p < n; ++p) {
                    // A partner on the far side of w from the cell.
                    if (p != w && Dot(cw, dw, S16(f[p]->px - f[w]->px), S16(f[p]->py - f[w]->py)) <= 0) {
                        _flagIgnore[p] = true;
                    }
                }
                // Beyond kSplitReach on either axis a finger gets the last class, weight 1.
                // Example: inverses 16 and 16 with offsets 100 and 60 give distance 2560, class 5,
                // weight 350 and measure 20.
                int distanceClass = 15;
                int measure = 1024;
                if (std::abs(cw) <= kSplitReach && std::abs(dw) <= kSplitReach) {
                    const int distance = _invCol[w][0] * std::abs(cw) + _invCol[w][1] * std::abs(dw);
                    distanceClass = std::min(15, distance / 512);
                    measure = distance / 128;
                }
                _likelihood[w] = weight_table[distanceClass];
                if (nearest < 0 || measure < nearestMeasure) {
                    nearest = w;
                    nearestMeasure = measure;
                }
            }
            int total = 0;
            for (int w = 0; w < n; ++w) {
                if (_flagIgnore[w]) {
                    _likelihood[w] = 0;
                }
                total += _likelihood[w];
            }
            if (total <= 0) {
                continue;
            }
            for (int w = 0; w < n; ++w) {
                // Shares are 64ths rounded down: weights 1024 and 350 give 47 and 16.
                const int s = _likelihood[w] * 64 / total;
                _sumLikelihoods[w] = static_cast<uint16_t>(_sumLikelihoods[w] + s);
                _sumW[w] += int64_t{t} * s;
                _sumWX[w] += int64_t{t} * s * c;
                _sumWY[w] += int64_t{t} * s * r;
            }
            // The cell is labelled with the nearest finger by measure plus one, chosen among
            // fingers not yet ignored when they were reached.
            map.labels[r * map.width + c] = static_cast<uint8_t>(nearest + 1);
        }
    }

    // Weighted centre in cell units times kImgUnitsPerCell, relative to the map's origin cell.
    const auto place = [](int i) {
        _updatePos[i].x = static_cast<uint16_t>(_sumWX[i] * kImgUnitsPerCell / _sumW[i]);
        _updatePos[i].y = static_cast<uint16_t>(_sumWY[i] * kImgUnitsPerCell / _sumW[i]);
    };
    for (int i = 0; i < n; ++i) {
        // A finger that got no weight loses its pair with this region.
        if (_sumW[i] == 0) {
            kept[i] = false;
            MemPair_ClearPair(region, fingers[i]);
        } else {
            place(i);
        }
    }
    for (int i = 0; i < n; ++i) {
        // Fingers whose shares total under six 64ths per cell of their last region are dropped.
        if (kept[i] && _sumLikelihoods[i] < 6 * f[i]->region.count) {
            kept[i] = false;
        }
    }
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n && kept[i]; ++j) {
            if (!kept[j]) {
                continue;
            }
            const int dx = std::abs(_updatePos[i].x - _updatePos[j].x);
            const int dy = std::abs(_updatePos[i].y - _updatePos[j].y);
            // Two kept fingers join only when their centres are within kJoinDistance per axis and
            // in Manhattan distance, and their shares together exceed 102 64ths per cell of the
            // first finger's last region; the heavier absorbs the other and is placed again.
            if (dx > kJoinDistance || dy > kJoinDistance || dx + dy >= kJoinDistance
                || _sumLikelihoods[i] + _sumLikelihoods[j] <= 102 * f[i]->region.count) {
                continue;
            }
            const int into = _sumW[i] >= _sumW[j] ? i : j;
            const int from = into == i ? j : i;
            _sumLikelihoods[into] = static_cast<uint16_t>(_sumLikelihoods[into] + _sumLikelihoods[from]);
            _sumW[into] += _sumW[from];
            _sumWX[into] += _sumWX[from];
            _sumWY[into] += _sumWY[from];
            place(into);
            kept[from] = false;
        }
    }
    // Each kept finger's new size is the Manhattan distance from its prediction to the nearest
    // other kept finger's; 0xFFFF stays when there is none.
    for (int i = 0; i < n; ++i) {
        _scaleFactor[i] = 0xFFFF;
        for (int j = 0; j < n; ++j) {
            if (j != i && kept[i] && kept[j]) {
                const int d = std::abs(S16(f[i]->px - f[j]->px)) + std::abs(S16(f[i]->py - f[j]->py));
                _scaleFactor[i] = std::min(_scaleFactor[i], static_cast<uint16_t>(d));
            }
        }
    }
}

void ClearSplitScratch()
{
    std::fill(std::begin(_scaleFactor), std::end(_scaleFactor), uint16_t{0});
    std::memset(_invCol, 0, sizeof(_invCol));
    std::fill(std::begin(_likelihood), std::end(_likelihood), 0);
    std::fill(std::begin(_flagIgnore), std::end(_flagIgnore), false);
    std::fill(std::begin(_sumLikelihoods), std::end(_sumLikelihoods), uint16_t{0});
    std::fill(std::begin(_sumW), std::end(_sumW), int64_t{0});
    std::fill(std::begin(_sumWX), std::end(_sumWX), int64_t{0});
    std::fill(std::begin(_sumWY), std::end(_sumWY), int64_t{0});
    std::fill(std::begin(_updatePos), std::end(_updatePos), IMG_POINT{});
}

// Several fingers in one region: each takes its share of the region's
// cells, and moves there when that agrees with its velocity.
void UpdateSharedRegion(IMG_LOCAL_REGION* regions, int count, int index)
{
    ClearSplitScratch();
    // The label map is read as rows of width cells, starting at cell (x0, y0).
    const IMG_LABELMAP_P& map = *img_re_create_labeling(index, regions, count);
    uint8_t fingers[kTrkMaxPerSharedRegion];
    int n = 0;
    // Pairs come in probe order; the first kTrkNone ends the list, and already published fingers
    // are left out.
    for (int k = 0; k < kTrkMaxFingers && n < kTrkMaxPerSharedRegion; ++k) {
        const uint8_t finger = MemPair_Get(static_cast<uint8_t>(index), k);
        if (finger == kTrkNone) {
            break;
        }
        if (Prev(finger) != nullptr) {
            fingers[n++] = finger;
        }
    }
    bool kept[kTrkMaxPerSharedRegion] = {};
    TE_UpdateMergingContacts(static_cast<uint8_t>(index), map, fingers, n, kept);
    for (int i = 0; i < n; ++i) {
        IMG_FINGER* f = kept[i] ? Prev(fingers[i]) : nullptr;
        if (f == nullptr) {
            continue;
        }
        // Absolute centre of the finger's part.
        const int x = map.x0 * kImgUnitsPerCell + _updatePos[i].x + kImgCentreOffsetX;
        const int y = map.y0 * kImgUnitsPerCell + _updatePos[i].y + kImgCentreOffsetY;
        const int vx = S16(x - f->region.cx);
        const int vy = S16(y - f->region.cy);
        // A jump too unlike the finger's velocity leaves it in last frame's list, so AgeUnmatched
        // marks it missed.
        if (std::abs(vx - f->vx) > kVelocityGate || std::abs(vy - f->vy) > kVelocityGate) {
            continue;
        }
        // Sums carry 64 shares per cell and adding 32 rounds to nearest: a share total of 96 gives
        // count 2.
        f->region.sum = static_cast<int16_t>((_sumW[i] + 32) / 64);
        f->region.count = static_cast<uint16_t>((_sumLikelihoods[i] + 32) / 64);
        // Size becomes the distance to the nearest other finger from the split.
        f->region.height = static_cast<int16_t>(_scaleFactor[i]);
        f->region.width = static_cast<int16_t>(_scaleFactor[i]);
        f->vx = static_cast<int16_t>(vx);
        f->vy = static_cast<int16_t>(vy);
        // The prediction runs one velocity step ahead of the new centre.
        f->px = static_cast<uint16_t>(x + vx);
        f->py = static_cast<uint16_t>(y + vy);
        f->region.cx = static_cast<int16_t>(x);
        f->region.cy = static_cast<int16_t>(y);
        f->region.splitX = static_cast<uint16_t>(x);
        f->region.splitY = static_cast<uint16_t>(y);
        Publish(*f, fingers[i]);
    }
}

// A second finger for a region that a finger F shares with a contact that
// just landed: placed opposite F through the region centre.
bool BornOnLanding(IMG_LOCAL_REGION* regions, int index, const IMG_FINGER& f)
{
    IMG_LOCAL_REGION& r = regions[index];
    IMG_FINGER* born = _make_new_finger(r);
    if (born == nullptr) {
        return false;
    }
    ++r.fingerCount;
    // Starts still, with its filters on the region like any new finger.
    StartFilters(*born);
    // Mirrored through the centre: centre 1000 and F at 1100 put the new finger at 900.
    born->px = static_cast<uint16_t>(2 * r.cx - f.px);
    born->py = static_cast<uint16_t>(2 * r.cy - f.py);
    born->region.sum = static_cast<int16_t>(r.sum - f.region.sum);
    born->region.count = static_cast<uint16_t>(r.count - f.region.count);
    born->region.height = f.region.height;
    born->region.width = f.region.width;
    born->still = 0;
    // Appended to last frame's list and paired with the region, so the following
    // UpdateSharedRegion splits the region between F and it and publishes both; the caller checks
    // the list has room.
    const auto slot = static_cast<uint8_t>(_prev_trk_data.count);
    _prev_trk_data.fingers[_prev_trk_data.count++] = born;
    MemPair_Add(static_cast<uint8_t>(index), slot);
    return true;
}

// A region nobody claimed gets a new finger moving like a neighbour's finger; it is output
// directly, not published, so its state stays kTrkNew until next frame.
void UpdateNewContact(IMG_LOCAL_REGION* regions, int count, int index)
{
    const IMG_LOCAL_REGION& r = regions[index];
    IMG_FINGER* f = _make_new_finger(r);
    if (f == nullptr) {
        return;
    }
    const IMG_FINGER* near = Prev(GetFingerOfNearestContact(index, regions, count));
    f->vx = near != nullptr ? near->vx : 0;
    f->vy = near != nullptr ? near->vy : 0;
    f->px = static_cast<uint16_t>(r.cx + f->vx);
    f->py = static_cast<uint16_t>(r.cy + f->vy);
    f->still = 0;
    Output(f);
    StartFilters(*f);
}

// One finger: a landing merge first gives the region a second finger and splits it; otherwise the
// finger takes the region, keeping its old velocity while separating.
void TE_UpdateContactFromComp(IMG_LOCAL_REGION* regions, int count, int index)
{
    IMG_LOCAL_REGION& r = regions[index];
    if (r.fingerCount == 0) {
        UpdateNewContact(regions, count, index);
        return;
    }
    if (r.fingerCount >= 2) {
        UpdateSharedRegion(regions, count, index);
        return;
    }
    const uint8_t k = MemPair_Get(static_cast<uint8_t>(index), 0);
    IMG_FINGER* f = Prev(k);
    if (f == nullptr) {
        return;
    }
    // BornOnLanding runs only when the merge test holds and the list has room; when it fails, the
    // one-finger path follows.
    if (TE_DetectMergeOnLanding(*f, r) && _prev_trk_data.count < kTrkMaxFingers && BornOnLanding(regions, index, *f)) {
        UpdateSharedRegion(regions, count, index);
        return;
    }
    if (!TE_DetectSeparating(*f, r)) {
        IMG_AdjustSpeed(*f, r);
    }
    f->region = r;
    f->px = static_cast<uint16_t>(r.cx + f->vx);
    f->py = static_cast<uint16_t>(r.cy + f->vy);
    Publish(*f, k);
}

// Moves both the region centre and the prediction one velocity step, with 16-bit wrap.
void Advance(IMG_FINGER& f)
{
    f.region.cx = static_cast<int16_t>(f.region.cx + f.vx);
    f.region.cy = static_cast<int16_t>(f.region.cy + f.vy);
    f.px = static_cast<uint16_t>(f.px + f.vx);
    f.py = static_cast<uint16_t>(f.py + f.vy);
}

// Fingers that found no region this frame.
void AgeUnmatched()
{
    for (int k = 0; k < _prev_trk_data.count; ++k) {
        IMG_FINGER* f = Prev(k);
        if (f == nullptr) {
            continue;
        }
        // States step from tracked or confirmed to missed, then lifted, then ended, each still
        // output; missed and lifted fingers keep moving, ended ones stop. New or ended fingers not
        // updated free their slot without output.
        switch (f->state) {
        case kTrkTracked:
        case kTrkConfirmed:
            f->state = kTrkMissed;
            f->landing = 0;
            Advance(*f);
            Output(f);
            break;
        case kTrkMissed:
            f->state = kTrkLifted;
            Advance(*f);
            Output(f);
            break;
        case kTrkLifted:
            f->state = kTrkEnded;
            Output(f);
            break;
        case kTrkNew:
        case kTrkEnded:
            f->state = kTrkFree;
            f->id = 0;
            break;
        default:
            break;
        }
    }
}

// Output ordered by ascending ID.
void _quicksort(IMG_FINGER** fingers, int n)
{
    std::sort(fingers, fingers + n, [](const IMG_FINGER* a, const IMG_FINGER* b) { return a->id < b->id; });
}

} // namespace

void MemPair_Init()
{
    // img_tracking empties the table each frame before matching.
    std::fill(std::begin(MemPairData), std::end(MemPairData), MEM_PAIR{kTrkNone, kTrkNone});
}

// Probes from the region's home slot onward for the first empty slot; with no empty slot the pair
// is not stored.
void MemPair_Add(uint8_t region, uint8_t finger)
{
    for (int k = 0; k < kTrkMaxFingers; ++k) {
        MEM_PAIR& p = MemPairData[(region + k) % kTrkMaxFingers];
        if (p.region == kTrkNone) {
            p = MEM_PAIR{region, finger};
            return;
        }
    }
}

// Returns the finger of the n-th pair of a region in probe order, or kTrkNone; all slots are
// scanned because cleared pairs leave gaps.
uint8_t MemPair_Get(uint8_t region, int n)
{
    for (int k = 0; k < kTrkMaxFingers; ++k) {
        const MEM_PAIR& p = MemPairData[(region + k) % kTrkMaxFingers];
        if (p.region == region && n-- == 0) {
            return p.finger;
        }
    }
    return kTrkNone;
}

// Clears only the first pair matching both region and finger.
void MemPair_ClearPair(uint8_t region, uint8_t finger)
{
    for (int k = 0; k < kTrkMaxFingers; ++k) {
        MEM_PAIR& p = MemPairData[(region + k) % kTrkMaxFingers];
        if (p.region == region && p.finger == finger) {
            p = MEM_PAIR{kTrkNone, kTrkNone};
            return;
        }
    }
}

void MemPair_ClearAtRegion(uint8_t region)
{
    for (MEM_PAIR& p : MemPairData) {
        if (p.region == region) {
            p = MEM_PAIR{kTrkNone, kTrkNone};
        }
    }
}

IMG_TRK_DATA* img_tracking(IMG_LOCAL_REGION* regions, int count)
{
    // First call only: empties the output and frees every slot.
    if (!_init) {
        _trk_data.count = 0;
        for (IMG_FINGER& f : _fingers) {
            f.state = kTrkFree;
            f.id = 0;
        }
        _init = true;
    }
    // The copy must come before the count is reset, since all matching reads last frame's list
    // through Prev.
    _prev_trk_data = _trk_data;
    _trk_data.count = 0;
    // Null regions or a negative count mean no regions; more than kTrkMaxFingers are cut off.
    count = regions == nullptr ? 0 : std::clamp(count, 0, kTrkMaxFingers);

    if (count > 0) {
        MemPair_Init();
        TE_SetupContactBuffers(regions, count);
        TE_ContactNNMatch(regions);
        const int unmatchedAllowed = TE_ValidateNNMatch(regions);
        // Reassignment runs only when more regions are unclaimed than the surplus of regions over
        // fingers allows.
        if (iUnmachedRegionCnt > unmatchedAllowed) {
            TE_CompMatch(regions);
        }
        if (iIndecisionCnt > 0) {
            TE_GenerateInitialPrediction(regions, count);
        }
        for (int i = 0; i < count; ++i) {
            // Regions with no count are skipped, and updates stop once the output list is full.
            if (regions[i].count != 0 && _trk_data.count < kTrkMaxFingers) {
                TE_UpdateContactFromComp(regions, count, i);
            }
        }
    }
    // Runs even without regions, so every finger not updated ages by one step.
    AgeUnmatched();
    _quicksort(_trk_data.fingers, _trk_data.count);
    return &_trk_data;
}

void img_tracking_reset()
{
    // Clears all state; _init false makes the next img_tracking redo its first-call setup.
    std::fill(std::begin(_fingers), std::end(_fingers), IMG_FINGER{});
    _cur_temp_id = 1;
    _trk_data = IMG_TRK_DATA{};
    _prev_trk_data = IMG_TRK_DATA{};
    MemPair_Init();
    _init = false;
}
