/*
 * Smooths one stream of contact coordinates in two stages. img_ma_coord_apply first filters the
 * point, either as a four-point moving average or as a low-pass whose gain comes from the table by
 * the running motion average, then passes the result through a dead-band box of side twice half,
 * so outX and outY change only when the filtered point reaches the box's edge. img_ma_coord_init
 * must run first: it centres the box, seeds history[0] and sets the output to the first point.
 */
#include "Common/Devices/ContactSmoothing.h"

#include <cstdlib>

namespace {

// Low-pass gains out of 128, indexed by the running motion average: slow
// points are smoothed hard, fast ones barely.
constexpr uint8_t IIR_factor[] = {
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    9, 10, 10, 11, 12, 12, 13, 14, 14, 15, 16, 16, 17, 17, 18, 19, 19, 20, 21, 21, 22, 23, 23, 24, 24, 25,
    26, 26, 27, 28, 28, 29, 30, 30, 31, 32, 32, 33, 33, 34, 35, 35, 36, 37, 37, 38,
    39, 39, 40, 40, 41, 42, 42, 43, 44, 44, 45, 46, 46, 47, 48, 48, 49, 49, 50, 51,
    51, 52, 53, 53, 54, 55, 55, 56, 56, 57, 58, 58, 59, 60, 60, 61, 62, 62, 63, 64,
    64, 65, 65, 66, 67, 67, 68, 69, 69, 70, 71, 71, 72, 72, 73, 74, 74, 75, 76, 76,
    77, 78, 78, 79, 80, 80, 81, 81, 82, 83, 83, 84, 85, 85, 86, 87, 87, 88, 88, 89,
    90, 90, 91, 92, 92, 93, 94, 94, 95, 96, 96, 97, 97, 98, 99, 99, 100, 101, 101, 102,
    103, 103, 104, 104, 105, 106, 106, 107, 108, 108, 109, 110, 110, 111, 112, 112, 113, 113, 114, 115,
    115, 116, 117, 117, 118, 119, 119, 120, 120, 121, 122, 122, 123, 124, 124, 125, 126, 126, 127, 128};
static_assert(sizeof(IIR_factor) == 200);

// One axis of the low-pass: moves q towards p by the gain k out of 128.
uint16_t LowPassAxis(uint16_t p, uint16_t q, int k)
{
    // The difference is taken modulo 16 bits and read as signed. Both branches step by |d|·k/128
    // rounded: q 100, p 120 and k 64 give 110, and q 120, p 100 give 110 as well.
    const int d = static_cast<int16_t>(static_cast<uint16_t>(p - q));
    if (d > 0) {
        return static_cast<uint16_t>(q + (d * k + 64) / 128);
    }
    if (d < 0) {
        return static_cast<uint16_t>(q - ((-d) * 512 * k + 32768) / 65536);
    }
    return q;
}

// Dead band on one axis: a point at or past an edge drags the box along.
void FollowBox(uint16_t s, uint16_t& boxMin, uint16_t& boxMax, int half)
{
    // A point on an edge counts as outside and the box moves so the point sits on the edge it
    // reached: half 5, box 95..105 and s 108 give 98..108.
    if (s <= boxMin) {
        boxMin = s;
        boxMax = static_cast<uint16_t>(s + 2 * half);
    } else if (s >= boxMax) {
        boxMin = static_cast<uint16_t>(s - 2 * half);
        boxMax = s;
    }
}

} // namespace

void img_ma_coord_init(IMG_MA_COORD* c, const IMG_POINT* p, unsigned short size)
{
    // Size 10 and x 100 give a box from 95 to 105.
    c->half = static_cast<int16_t>(size / 2);
    c->boxMinX = static_cast<uint16_t>(p->x - c->half);
    c->boxMaxX = static_cast<uint16_t>(p->x + c->half);
    c->boxMinY = static_cast<uint16_t>(p->y - c->half);
    c->boxMaxY = static_cast<uint16_t>(p->y + c->half);
    c->history[0] = *p;
    c->outX = p->x;
    c->outY = p->y;
}

void img_ma_coord_apply(IMG_MA_COORD* c, const IMG_POINT* p, unsigned char average)
{
    IMG_POINT s;
    IMG_POINT* h = c->history;
    if (average == kImgMaMovingAverage) {
        // Summed in 32 bits: positions reach well past 16383.
        s.x = static_cast<uint16_t>((uint32_t{p->x} + h[0].x + h[1].x + h[2].x) >> 2);
        s.y = static_cast<uint16_t>((uint32_t{p->y} + h[0].y + h[1].y + h[2].y) >> 2);
        h[2] = h[1];
        h[1] = h[0];
        h[0] = *p;
    } else {
        const IMG_POINT q = h[0];
        // m is half the city-block motion since the last output; in this mode history[1].x holds
        // the running motion average, averaged with each new m.
        const int m = (std::abs(static_cast<int16_t>(static_cast<uint16_t>(p->x - q.x)))
                       + std::abs(static_cast<int16_t>(static_cast<uint16_t>(p->y - q.y)))) / 2;
        const int sum = m + h[1].x;
        h[1].x = static_cast<uint16_t>(sum / 2);
        // Fast motion passes the point unfiltered; otherwise sum stays below 400, so sum / 2
        // indexes within the 200-entry table.
        if (m >= 200 || sum >= 400) {
            s = *p;
        } else {
            const int k = IIR_factor[sum / 2];
            s.x = LowPassAxis(p->x, q.x, k);
            s.y = LowPassAxis(p->y, q.y, k);
        }
        h[0] = s;
    }

    // Strictly inside the box the output holds still, though the filter history has already
    // advanced.
    if (s.x > c->boxMinX && s.x < c->boxMaxX && s.y > c->boxMinY && s.y < c->boxMaxY) {
        return;
    }
    FollowBox(s.x, c->boxMinX, c->boxMaxX, c->half);
    FollowBox(s.y, c->boxMinY, c->boxMaxY, c->half);
    c->outX = s.x;
    c->outY = s.y;
}

void img_ma_coord_extrapolate(const IMG_MA_COORD* c, IMG_POINT* out)
{
    // Linear projection one step ahead from the two newest history entries: 110 after 100 gives
    // 120.
    out->x = static_cast<uint16_t>(2 * c->history[0].x - c->history[1].x);
    out->y = static_cast<uint16_t>(2 * c->history[0].y - c->history[1].y);
}
