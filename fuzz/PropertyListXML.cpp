#include "Platform/Bundle.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Info.plist files are read from any bundle the suite is pointed at.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvelfuzz::RefuseAssertions("PropertyListXML");
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)plat::ParsePropertyListXML(text);
    return 0;
}
