// Recordings and device paths come from files and from outside: any text
// must parse to a recording or be refused, never crash, and whatever parses
// must format and parse back to the same thing. The driver's check of
// whether a recording fits the sensor it names says nothing, or what does
// not fit on a line of the text.
#include "Mac/Common/IOUtils.h"
#include "Mac/Common/RecordingFit.h"
#include "Platform/Recording.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// "" or "line <n>: <what>" with n a line of the text.
bool NamesALine(const std::string& misfit, const std::string& text)
{
    if (misfit.empty()) {
        return true;
    }
    if (misfit.compare(0, 5, "line ") != 0) {
        return false;
    }
    size_t at = 5;
    size_t line = 0;
    while (at < misfit.size() && misfit[at] >= '0' && misfit[at] <= '9' && line < text.size() + 2) {
        line = line * 10 + static_cast<size_t>(misfit[at++] - '0');
    }
    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    return at > 5 && line >= 1 && line <= lines && misfit.compare(at, 2, ": ") == 0 && misfit.size() > at + 2;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    plat::Recording recording;
    plat::RecordingLines lines;
    std::string error;
    if (plat::ParseRecording(text, &recording, &error, &lines)) {
        plat::Recording again;
        if (!plat::ParseRecording(plat::FormatRecording(recording), &again, &error) || !(again == recording)) {
            std::abort();
        }
        if (!NamesALine(RecordingMisfit(recording, lines), text)) {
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
