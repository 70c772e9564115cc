// Lays out an application bundle for the build: the Info.plist and the
// Resources folder of a source bundle are copied into the destination
// bundle, and there the string tables, the images and the images' names are
// scrambled the way the running programs read them. Contents/MacOS of the
// destination is left alone.
//
//     orvel_prepare_bundle <source>.app <destination>.app

#include "Common/Foundation/ResourceObfuscation.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool IsImageExtension(std::string extension)
{
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const char* const kImages[] = {".pdf", ".png", ".tiff", ".tif", ".jpg", ".jpeg", ".gif", ".bmp", ".icns"};
    return std::find(std::begin(kImages), std::end(kImages), extension) != std::end(kImages);
}

bool Fail(const std::string& what, const fs::path& path)
{
    std::fprintf(stderr, "orvel_prepare_bundle: %s: %s\n", what.c_str(), path.c_str());
    return false;
}

bool Prepare(const fs::path& source, const fs::path& destination)
{
    std::error_code ec;
    const fs::path from = source / "Contents";
    const fs::path to = destination / "Contents";
    if (!fs::is_directory(from)) {
        return Fail("no bundle contents", from);
    }
    fs::create_directories(to, ec);
    if (ec) {
        return Fail("cannot make", to);
    }
    if (fs::exists(from / "Info.plist") &&
        !fs::copy_file(from / "Info.plist", to / "Info.plist", fs::copy_options::overwrite_existing, ec)) {
        return Fail("cannot copy", from / "Info.plist");
    }
    // Start from a clean Resources folder so that renamed files do not pile up.
    fs::remove_all(to / "Resources", ec);
    if (fs::is_directory(from / "Resources")) {
        fs::copy(from / "Resources", to / "Resources", fs::copy_options::recursive, ec);
        if (ec) {
            return Fail("cannot copy", from / "Resources");
        }
    }

    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(to / "Resources", ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file()) {
            files.push_back(it->path());
        }
    }
    for (const fs::path& file : files) {
        const std::string path = file.string();
        if (file.extension() == ".strings") {
            ResourceObfuscation::ObfuscateStringFile(path);
            if (!ResourceObfuscation::IsStringFileObfuscated(path)) {
                return Fail("not a string table", file);
            }
        } else if (IsImageExtension(file.extension().string())) {
            ResourceObfuscation::ObfuscateImageFile(path);
            if (!ResourceObfuscation::IsImageFileObfuscated(path) || !ResourceObfuscation::ObfuscateFileName(path)) {
                return Fail("cannot scramble image", file);
            }
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: orvel_prepare_bundle <source>.app <destination>.app\n");
        return 2;
    }
    return Prepare(argv[1], argv[2]) ? 0 : 1;
}
