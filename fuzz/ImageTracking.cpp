// Sensor images are outside data: any image, alone or in a sequence, must
// label and track without reaching outside the module's buffers, and the
// fingers reported must carry distinct, non-zero IDs.
//
// Input: a threshold byte, then frames. A frame is a byte (bit 7: start
// from an empty image, bits 0-6: number of patches) and its patches of five
// bytes: size (bits 0-2: width - 1, bits 3-4: height - 1), column, row and
// a little-endian 16-bit value.
#include "Common/Devices/ContactTracking.h"
#include "Common/Devices/ImageLabeling.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

namespace {

constexpr int kMaxFrames = 64;

void CheckRegions(IMG_LOCAL_REGION* regions, int n)
{
    orvelfuzz::Check(n >= 0 && n < kImgMaxLocalRegions);
    for (int i = 0; i < n; ++i) {
        const IMG_LOCAL_REGION& r = regions[i];
        orvelfuzz::Check(r.status == kImgLocalValid && r.left <= r.right && r.right < kImgColumns
                         && r.top <= r.bottom && r.bottom < kImgRows);
        const IMG_LABELMAP_P* cut = img_re_create_labeling(i, regions, n);
        orvelfuzz::Check(cut->width * cut->height <= kImgWindowCells);
    }
}

void CheckFingers(const IMG_TRK_DATA* out)
{
    orvelfuzz::Check(out->count <= kTrkMaxFingers);
    std::set<uint16_t> ids;
    for (int k = 0; k < out->count; ++k) {
        const IMG_FINGER& f = *out->fingers[k];
        orvelfuzz::Check(f.id != 0 && ids.insert(f.id).second);
        orvelfuzz::Check(f.state == kTrkTracked || f.state == kTrkConfirmed || f.state == kTrkMissed
                         || f.state == kTrkNew || f.state == kTrkLifted || f.state == kTrkEnded);
        orvelfuzz::Check(k == 0 || out->fingers[k - 1]->id < f.id);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvelfuzz::RefuseAssertions("ImageTracking");
    img_labeling_reset();
    img_tracking_reset();
    if (size == 0) {
        return 0;
    }
    const auto threshold = static_cast<short>(static_cast<int8_t>(data[0]) * 4);
    std::vector<short> image(kImgColumns * kImgRows, 0);
    size_t at = 1;
    for (int frame = 0; frame < kMaxFrames && at < size; ++frame) {
        const uint8_t header = data[at++];
        if (header & 0x80) {
            image.assign(image.size(), 0);
        }
        for (int p = 0; p < (header & 0x7F) && at + 5 <= size; ++p, at += 5) {
            const int width = (data[at] & 7) + 1;
            const int height = ((data[at] >> 3) & 3) + 1;
            const int x0 = data[at + 1] % kImgColumns;
            const int y0 = data[at + 2] % kImgRows;
            const auto value = static_cast<short>(data[at + 3] | (data[at + 4] << 8));
            for (int y = y0; y < y0 + height && y < kImgRows; ++y) {
                for (int x = x0; x < x0 + width && x < kImgColumns; ++x) {
                    image[y * kImgColumns + x] = value;
                }
            }
        }
        IMG_LOCAL_REGION* regions = nullptr;
        const int n = img_label_frame(image.data(), threshold, &regions);
        CheckRegions(regions, n);
        // The cut-outs above overwrote the fine-pass window; label again
        // so that tracking sees the frame as a driver would.
        const int again = img_label_frame(image.data(), threshold, &regions);
        orvelfuzz::Check(again == n);
        CheckFingers(img_tracking(regions, n));
    }
    return 0;
}
