#include "Common/Settings/SettingsFileWriter.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace SettingsFileWriter {

namespace {

namespace fs = std::filesystem;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// A name beside the target that no other writer, in this process or another,
// is using: the clock and a counter, tried until one is free.
std::string CandidateName(const fs::path& target, unsigned attempt)
{
    static std::atomic<unsigned> sCounter{0};
    const auto ticks = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    return target.string() + ".saving-" + std::to_string(ticks) + "-" + std::to_string(sCounter++) + "-" +
           std::to_string(attempt);
}

} // namespace

bool ReplaceFileContents(const std::string& path, std::string_view text)
{
    if (path.empty()) {
        return false;
    }
    std::error_code error;
    fs::path target(path);
    if (fs::is_symlink(target, error)) {
        target = fs::canonical(target, error);
        if (error) {
            return false;
        }
    }

    std::string temporary;
    std::unique_ptr<std::FILE, FileCloser> file;
    for (unsigned attempt = 0; attempt < 100 && !file; ++attempt) {
        temporary = CandidateName(target, attempt);
        errno = 0;
        // "x": never opens a file that is already there.
        file.reset(std::fopen(temporary.c_str(), "wbx"));
        if (!file && errno != EEXIST) {
            return false;
        }
    }
    if (!file) {
        return false;
    }

    bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    written = std::fflush(file.get()) == 0 && written;
    written = std::fclose(file.release()) == 0 && written;
    if (written) {
        // Keep the old file's permissions.
        const fs::file_status old = fs::status(target, error);
        if (!error && fs::is_regular_file(old)) {
            fs::permissions(temporary, old.permissions(), error);
        }
        fs::rename(temporary, target, error);
        if (!error) {
            return true;
        }
    }
    fs::remove(temporary, error);
    return false;
}

} // namespace SettingsFileWriter
