/*
 * Looks up a key in the main bundle's string tables, and falls back to the key itself.
 */
#include "Mac/Tidyhand/Source/TidyhandStrings.h"

#include "Common/Foundation/ResourceObfuscation.h"
#include "Platform/Bundle.h"

std::string TidyhandLocalized(const std::string& key)
{
    const auto bundle = plat::Bundle::Main();
    return ResourceObfuscation::CopyLocalizedString(bundle.get(), key, key, std::nullopt).value_or(key);
}
