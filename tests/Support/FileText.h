#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace orveltest {

// The whole text of a file; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path_I)
{
    std::ifstream in(path_I);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace orveltest
