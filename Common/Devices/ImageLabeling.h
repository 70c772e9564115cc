#pragma once

#include <cstdint>

// Segmentation of one capacitive sensor image into contact regions. A
// coarse pass over 2 x 2 cell blocks finds global regions (blobs above a
// threshold); a fine pass inside each global region separates hills into
// local regions, each with a weighted centre and an edge extent.
//
// The image is 129 columns by 83 rows of signed 16-bit values, row by row.
// Positions are in units of which a cell is 168 wide and high; centres sit
// at column * 168 - 200 and row * 168 - 50, edges carry no offset.
//
// The state is module-wide: the functions are not reentrant, and one frame
// is one global pass followed by one fine pass per wanted global region.

constexpr int kImgColumns = 129;
constexpr int kImgRows = 83;
constexpr int kImgUnitsPerCell = 168;
constexpr int kImgCentreOffsetX = -200;
constexpr int kImgCentreOffsetY = -50;
constexpr int kImgMaxGlobalRegions = 20;
constexpr int kImgMaxLocalRegions = 20;
constexpr int kImgWindowCells = 400;

enum : int32_t {
    kImgGlobalActive = 1,
    kImgGlobalMerged = 3,
    kImgGlobalTooSmall = 5,
    kImgGlobalTooLarge = 6
};

enum : int32_t {
    kImgLocalFree = 0,
    kImgLocalValid = 1,
    kImgLocalBuilding = 2
};

struct IMG_GLOBAL_REGION {
    int32_t status;
    uint16_t left;      // block units while labelling, cell units after
    uint16_t top;
    uint16_t right;
    uint16_t bottom;
    int16_t count;      // cells above the threshold
    int16_t max;
    int64_t sum;        // of the values above the threshold
};

struct IMG_LOCAL_REGION {
    int32_t status;
    uint16_t left;      // cell bounds in the image
    uint16_t top;
    uint16_t right;
    uint16_t bottom;
    int16_t sum;        // weight once the centre is computed
    uint16_t count;
    int16_t cx;
    int16_t cy;
    int16_t edgeLeft;
    int16_t edgeTop;
    int16_t edgeRight;
    int16_t edgeBottom;
    int16_t height;
    int16_t width;
    uint16_t splitX;    // written by the tracker into its own copy
    uint16_t splitY;
    uint8_t fingerCount;
};

// The fine-pass window.
struct IMG_LABELMAP {
    uint16_t x0;
    uint16_t y0;
    uint16_t width;
    uint16_t height;
    uint16_t rx0;       // the global region's bounds inside the window
    uint16_t ry0;
    uint16_t rx1;
    uint16_t ry1;
    uint8_t labels[kImgWindowCells];
    uint8_t flags[kImgWindowCells];
};

// A local region cut out again for the tracker: `width` values per row.
struct IMG_LABELMAP_P {
    uint16_t x0;
    uint16_t y0;
    uint16_t width;
    uint16_t height;
    uint8_t* labels;
    int16_t* values;
};

// Returns the number of region slots used; *regions receives the module's
// buffer. out2 and out3, when given, receive 5.
int img_labeling_global(const short* image, short threshold, IMG_GLOBAL_REGION** regions,
                        unsigned long* out2, unsigned long* out3);

// Fine pass over one global region of `image` (83 rows of `pitch` values,
// pitch at least 129). `first` starts a new frame. Returns the number of
// valid local regions; *out receives the module's buffer.
int img_labeling_local(const short* image, unsigned short pitch, short threshold,
                       const IMG_GLOBAL_REGION* region, IMG_LOCAL_REGION** out, unsigned char first);

// Cuts local region `index` out of the last image again, one cell wider,
// keeping only its own labels. The result lives in module state.
IMG_LABELMAP_P* img_re_create_labeling(int index, const IMG_LOCAL_REGION* regions, int count);

// One frame as the tracker expects it: the global pass, then a fine pass
// over every active global region. Returns the number of valid local
// regions; *out receives the local region buffer.
int img_label_frame(const short* image, short threshold, IMG_LOCAL_REGION** out);

// Counters of the last global pass.
struct IMG_LABELING_COUNTS {
    int total;
    int joined;
    int sizeLarge;
    int sizeSmall;
};
IMG_LABELING_COUNTS img_labeling_counts();

// Label of an image cell as the last centre computation recorded it.
uint16_t img_saved_label(int column, int row);

// Back to the state at load. For tests.
void img_labeling_reset();
