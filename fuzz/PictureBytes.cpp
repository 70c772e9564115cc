// Picture bytes as the overlay windows take them from a bundle: the size
// read from a PNG's header, and the image decoded and drawn.
#include "Platform/Bundle.h"
#include "Platform/Drawing.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvelfuzz::SilenceDiagnostics();
    const auto image = plat::Image::FromBytes(std::vector<uint8_t>(data, data + size));
    if (!image) {
        return 0;
    }
    const auto picture = plat::Picture::FromImage(image, "fuzz");
    const auto pixels = plat::ImagePixelSize(*image);
    if (pixels && picture && picture->GetSize() != *pixels) {
        __builtin_trap();
    }
    plat::Canvas canvas(16, 16);
    canvas.DrawImage(*image, {0, 0, 16, 16});
    return 0;
}
