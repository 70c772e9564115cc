#pragma once

#include "Platform/Files.h"

#include <filesystem>
#include <string>

namespace orveltest {

// The whole text of a file; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path_I)
{
    return plat::ReadFile(path_I.string()).value_or(std::string());
}

} // namespace orveltest
