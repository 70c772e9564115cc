// The platform file is written by hand: any bytes must be taken or refused
// with a message naming the file and a line, never crash. It sits in a
// scratch folder beside small recordings of each pad family a recording can
// replay ("quarrin.rec", "kelbin.rec", "tessel.rec", "tessel-plus.rec") and
// of a sensor the driver does not know ("unknown.rec"), so that sensor
// entries naming them read, parse and check their recordings (the corpus's
// "scratch_" files name them).
#include "Mac/Common/PlatformFile.h"
#include "Platform/Recording.h"
#include "fuzz/FuzzFile.h"
#include "fuzz/FuzzSupport.h"
#include "tests/Common/Devices/PadScript.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// A few reports of a tap on the pad.
void WriteRecording(const std::string& name, const PadScript::Pad& pad, uint32_t product)
{
    plat::Recording recording = PadScript::Make(PadScript::Families().front(), 1, pad);
    if (recording.reports.size() > 12) {
        recording.reports.resize(12);
    }
    recording.productID = product;
    const std::string text = plat::FormatRecording(recording);
    orvelfuzz::ScratchFolderFile(name, text.data(), text.size());
}

const std::string& PlatformFilePath()
{
    static const std::string path = [] {
        WriteRecording("quarrin.rec", PadScript::kQuarrin, PadScript::kQuarrin.productID);
        WriteRecording("kelbin.rec", PadScript::kKelbin, PadScript::kKelbin.productID);
        WriteRecording("tessel.rec", PadScript::kTessel, PadScript::kTessel.productID);
        WriteRecording("tessel-plus.rec", PadScript::kTesselPlus, PadScript::kTesselPlus.productID);
        WriteRecording("unknown.rec", PadScript::kQuarrin, 0x7FF);
        return orvelfuzz::ScratchFolder() + "/fuzz.platform.xml";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvelfuzz::RefuseAssertions("PlatformFile");
    const std::string& path = PlatformFilePath();
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    if (PlatformFile::Check(text, path, error)) {
        if (!error.empty()) {
            std::abort();
        }
        return 0;
    }
    // "<path>:<line>: <what>", the line at least 1.
    const std::string prefix = path + ":";
    if (error.compare(0, prefix.size(), prefix) != 0) {
        std::abort();
    }
    size_t at = prefix.size();
    while (at < error.size() && std::isdigit(static_cast<unsigned char>(error[at]))) {
        ++at;
    }
    if (at == prefix.size() || error[prefix.size()] == '0' || error.compare(at, 2, ": ") != 0 ||
        error.size() == at + 2) {
        std::abort();
    }
    return 0;
}
