// Recordings and device paths come from files and from outside: any text
// must parse to a recording or be refused, never crash, and whatever parses
// must format and parse back to the same thing.
#include "Mac/Common/IOUtils.h"
#include "Platform/Recording.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    plat::Recording recording;
    std::string error;
    if (plat::ParseRecording(text, &recording, &error)) {
        plat::Recording again;
        if (!plat::ParseRecording(plat::FormatRecording(recording), &again, &error) || !(again == recording)) {
            std::abort();
        }
    }

    DeviceInfo info;
    if (IOUtils::DeviceInfoFromPath(text, info)) {
        DeviceInfo again;
        if (!IOUtils::DeviceInfoFromPath(IOUtils::DevicePathFromInfo(info), again) || !(again == info)) {
            std::abort();
        }
    }
    return 0;
}
