// Feeds arbitrary bytes to DeserializeFromBuffer: a refused block changes
// nothing, an accepted one round-trips unchanged, and nothing crashes.
#include "fuzz/FuzzSupport.h"
#include "tests/Common/Foundation/EventPacketTestUtil.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Refused blocks report themselves; the fuzzer needs no such output.
    orvelfuzz::RefuseAssertions("EventPacketDeserialize");
    const std::string broken = orveltest::DeserializeBrokenPromise(data, size);
    if (!broken.empty()) {
        std::fprintf(stderr, "%s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
