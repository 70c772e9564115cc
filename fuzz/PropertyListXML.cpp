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
    const auto read = plat::ParsePropertyListXML(text);
    // Numbers kept as written read the same document, or more of it: only a
    // number's text can make a document no property list.
    const auto written = plat::ParsePropertyListXML(text, plat::PlistNumbers::AsWritten);
    if (read && !written) {
        orvelfuzz::Fail("PropertyListXML", "a property list read, and not with its numbers kept as written");
    }
    return 0;
}
