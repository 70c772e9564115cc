#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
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

} // namespace orvelfuzz
