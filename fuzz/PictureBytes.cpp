// Picture bytes as the overlay windows take them from a bundle, checked
// two ways on every input:
// - as they are: drawing them must not fail, and a PNG whose header claims a
//   side over the limit draws nothing at all;
// - as the pixels of a small opaque canvas (its width and height from the
//   first byte): written as a PNG and read back, the picture has the
//   canvas's size and draws the same pixels.
#include "Platform/Bundle.h"
#include "Platform/Drawing.h"
#include "fuzz/FuzzFile.h"
#include "fuzz/FuzzSupport.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr double kMaxSide = 8192;   // the decoder's limit for one side
constexpr int kSide = 16;

bool IsClear(const plat::Canvas& canvas)
{
    for (int y = 0; y < canvas.PixelHeight(); ++y) {
        for (int x = 0; x < canvas.PixelWidth(); ++x) {
            if (canvas.PixelAt(x, y).alpha != 0) {
                return false;
            }
        }
    }
    return true;
}

void DrawAnyBytes(const uint8_t* data, size_t size)
{
    const auto image = plat::Image::FromBytes(std::vector<uint8_t>(data, data + size));
    if (!image) {
        return;
    }
    plat::Canvas canvas(kSide, kSide);
    canvas.DrawImage(*image, {0, 0, kSide, kSide});
    const auto pixels = plat::ImagePixelSize(*image);
    if (pixels && (pixels->width > kMaxSide || pixels->height > kMaxSide) && !IsClear(canvas)) {
        std::abort(); // an oversized header must be refused before decoding
    }
}

void RoundTrip(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return;
    }
    const int width = 1 + (data[0] & 0x0F);
    const int height = 1 + (data[0] >> 4);
    data += 1;
    size -= 1;
    auto channel = [&](size_t i) { return size == 0 ? 0.0 : data[i % size] / 255.0; };

    plat::Canvas source(width, height);
    size_t at = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, at += 3) {
            // Rows from the top; the canvas counts points from the bottom.
            source.CopyRect({static_cast<double>(x), static_cast<double>(height - 1 - y), 1, 1},
                            {channel(at), channel(at + 1), channel(at + 2), 1});
        }
    }
    const std::string& path = orvelfuzz::ScratchFile();
    if (!source.WritePNG(path)) {
        std::abort();
    }
    const auto image = plat::Image::FromFile(path);
    const auto picture = plat::Picture::FromImage(image, "fuzz");
    if (!picture || picture->GetSize().width != width || picture->GetSize().height != height) {
        std::abort();
    }
    plat::Canvas shown(width, height);
    shown.DrawImage(*image, {0, 0, static_cast<double>(width), static_cast<double>(height)});
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const plat::Color a = source.PixelAt(x, y);
            const plat::Color b = shown.PixelAt(x, y);
            if (std::fabs(a.red - b.red) > 0.002 || std::fabs(a.green - b.green) > 0.002 ||
                std::fabs(a.blue - b.blue) > 0.002 || std::fabs(a.alpha - b.alpha) > 0.002) {
                std::abort();
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvelfuzz::RefuseAssertions("PictureBytes");
    DrawAnyBytes(data, size);
    RoundTrip(data, size);
    return 0;
}
