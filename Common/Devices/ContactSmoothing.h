#pragma once

#include <cstdint>

// Smoothing of one stream of 2-D points (a contact's position or size):
// an adaptive low-pass or a four-point moving average, then a dead band
// that publishes a new point only once the smoothed one leaves a box
// around the last published point. All arithmetic is 16-bit and wraps.

struct IMG_POINT {
    uint16_t x;
    uint16_t y;
};

struct IMG_MA_COORD {
    uint16_t outX;          // published point
    uint16_t outY;
    // Low-pass mode: history[0] is the previous smoothed point and
    // history[1].x the running motion average.
    IMG_POINT history[3];
    uint16_t boxMinX;
    uint16_t boxMinY;
    uint16_t boxMaxX;
    uint16_t boxMaxY;
    int16_t half;           // half the box size
};

enum : unsigned char {
    kImgMaLowPass = 0,
    kImgMaMovingAverage = 1
};

void img_ma_coord_init(IMG_MA_COORD* c, const IMG_POINT* p, unsigned short size);
void img_ma_coord_apply(IMG_MA_COORD* c, const IMG_POINT* p, unsigned char average);
void img_ma_coord_extrapolate(const IMG_MA_COORD* c, IMG_POINT* out);
