#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace orvelfuzz {

// One scratch file per run for readers that take a path; removed when the
// process ends.
inline const std::string& ScratchFile()
{
    static const std::string path = [] {
        char name[] = "/tmp/orvel-fuzz-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd >= 0) {
            ::close(fd);
        }
        static std::string keep = name;
        std::atexit([] { ::unlink(keep.c_str()); });
        return keep;
    }();
    return path;
}

// The scratch file holding exactly these bytes.
inline const std::string& ScratchFileWith(const uint8_t* data, size_t size)
{
    std::ofstream out(ScratchFile(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return ScratchFile();
}

// One scratch folder per run, in the temporary folder, for what a target
// reads or makes beside its input; removed with all it holds when the
// process ends.
inline const std::string& ScratchFolder()
{
    static const std::string path = [] {
        const std::string pattern = (std::filesystem::temp_directory_path() / "orvel-fuzz-XXXXXX").string();
        static std::string keep = pattern;
        if (::mkdtemp(keep.data()) == nullptr) {
            std::abort();
        }
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(keep, ec);
        });
        return keep;
    }();
    return path;
}

// A file of the scratch folder holding exactly these bytes; its path.
inline std::string ScratchFolderFile(const std::string& name, const void* data, size_t size)
{
    const std::string path = ScratchFolder() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

} // namespace orvelfuzz
