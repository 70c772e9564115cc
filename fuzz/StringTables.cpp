// String tables of a bundle, in each form a bundle may hold them (text,
// UTF-16 with either mark, XML property list), and the scrambled resources
// read through them: a scrambled text and a scrambled image file.
#include "Common/Foundation/ResourceObfuscation.h"
#include "Platform/Bundle.h"
#include "fuzz/FuzzFile.h"
#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvelfuzz::RefuseAssertions("StringTables");
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const auto table = plat::ParseStringsText(bytes);
    if (table) {
        for (const auto& [key, value] : *table) {
            (void)ResourceObfuscation::CreateDeobfuscatedString(value);
        }
    }
    // ASCII text made UTF-16 (which loses nothing of it) reads as the same
    // table as the text itself.
    const std::string text = plat::DecodeUTF16(bytes);
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
    if (ascii && plat::ParseStringsText(text) != plat::ParseStringsText(plat::EncodeUTF16(text))) {
        std::abort();
    }
    (void)ResourceObfuscation::CreateDeobfuscatedString(std::string(bytes));
    (void)ResourceObfuscation::DeobfuscateImage(orvelfuzz::ScratchFileWith(data, size));
    return 0;
}
