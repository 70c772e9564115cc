// The platform file is written by hand: any bytes must be taken or refused
// with a message naming the file and a line, never crash. Files it names
// resolve in a folder that does not exist, so a fuzzing run reads nothing.
#include "Mac/Common/PlatformFile.h"
#include "fuzz/FuzzSupport.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvelfuzz::SilenceDiagnostics();
    static const std::string kPath = "/nonexistent-orvel-fuzz/fuzz.platform.xml";
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    if (PlatformFile::Check(text, kPath, error)) {
        if (!error.empty()) {
            std::abort();
        }
        return 0;
    }
    // "<path>:<line>: <what>", the line at least 1.
    const std::string prefix = kPath + ":";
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
