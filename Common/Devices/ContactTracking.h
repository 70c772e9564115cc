#pragma once

#include "Common/Devices/ContactSmoothing.h"
#include "Common/Devices/ImageLabeling.h"

#include <cstdint>

// Carries up to twenty fingers from frame to frame over the local regions
// of the image labelling: pairs last frame's fingers with this frame's
// regions by predicted position, splits regions that several fingers
// share, creates fingers for new regions, ages fingers that found none and
// returns them sorted by ID. Module-wide state, not reentrant.

constexpr int kTrkMaxFingers = 20;
constexpr int kTrkMaxPerSharedRegion = 5;
constexpr uint8_t kTrkNone = 0xFF;

enum : int32_t {
    kTrkFree = 0,
    kTrkTracked = 1,
    kTrkConfirmed = 2,
    kTrkMissed = 3,
    kTrkNew = 4,
    kTrkLifted = 6,
    kTrkEnded = 7
};

struct IMG_FINGER {
    int32_t state;
    uint16_t id;                // 0 for a free slot
    IMG_LOCAL_REGION region;    // the region last matched
    int16_t vx;                 // velocity per frame
    int16_t vy;
    uint16_t px;                // predicted position for the next frame
    uint16_t py;
    IMG_MA_COORD position;
    IMG_MA_COORD size;          // x: height, y: width
    uint8_t landing;
    uint8_t still;              // frames in a row with little motion
    uint8_t marker;
    uint8_t regionIndex;        // this frame's region, kTrkNone for none
};

struct IMG_TRK_DATA {
    uint16_t count;
    IMG_FINGER* fingers[kTrkMaxFingers];
};

// Tracks one frame of `count` regions (the valid local regions of the
// labelling, which must still be the last it labelled). The result lives in
// module state until the next call.
IMG_TRK_DATA* img_tracking(IMG_LOCAL_REGION* regions, int count);

// Pairs of (region, index into last frame's fingers) of the current frame.
void MemPair_Init();
void MemPair_Add(uint8_t region, uint8_t finger);
uint8_t MemPair_Get(uint8_t region, int n);
void MemPair_ClearPair(uint8_t region, uint8_t finger);
void MemPair_ClearAtRegion(uint8_t region);

// Back to the state at load. For tests.
void img_tracking_reset();
