#pragma once

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <system_error>
#include <utility>
#include <unistd.h>

namespace orvelfuzz {

// Removes `folder` once this process has ended, however it ended: an
// oracle's abort, a crash or a kill skip the atexit below. A process of its
// own, in a session of its own, waits for the end of a pipe that only this
// process holds open; the kernel closes it as this process goes.
inline void RemoveWhenGone(const std::string& folder)
{
    int ends[2];
    if (::pipe(ends) != 0) {
        return;
    }
    (void)::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (ends[0] != STDIN_FILENO) {
        posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
    }
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    std::string shell = "/bin/sh";
    std::string dash = "-c";
    std::string script = "cat > /dev/null; exec rm -rf -- \"$0\"";
    std::string path = folder;
    char* argv[] = {shell.data(), dash.data(), script.data(), path.data(), nullptr};
    pid_t pid = -1;
    (void)::posix_spawn(&pid, shell.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[0]);
    // ends[1] stays open for the life of the process.
}

// One scratch folder per run, in the temporary folder, for what a target
// reads or makes beside its input; removed with all it holds when the
// process ends, however it ends.
inline const std::string& ScratchFolder()
{
    static const std::string path = [] {
        const std::string pattern = (std::filesystem::temp_directory_path() / "orvel-fuzz-XXXXXX").string();
        static std::string keep = pattern;
        if (::mkdtemp(keep.data()) == nullptr) {
            std::abort();
        }
        RemoveWhenGone(keep);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(keep, ec);
        });
        return keep;
    }();
    return path;
}

// The preference and runtime folders the code under test finds are the
// scratch folder's: a target that makes or saves preferences (the device
// manager saves its devices) would otherwise write the account's own, or
// as root the machine's, which every account's driver reads.
inline void UseOwnFolders()
{
    static const bool sSet = [] {
        for (const auto& [name, folder] : {std::pair{"ORVEL_USER_LIBRARY", "/user/Library"},
                                           std::pair{"ORVEL_LOCAL_LIBRARY", "/local/Library"},
                                           std::pair{"ORVEL_RUNTIME_DIR", "/run"}}) {
            ::setenv(name, (ScratchFolder() + folder).c_str(), 1);
        }
        return true;
    }();
    (void)sSet;
}

// One scratch file per run, in the scratch folder, for readers that take a
// path.
inline const std::string& ScratchFile()
{
    static const std::string path = ScratchFolder() + "/input";
    return path;
}

// The scratch file holding exactly these bytes.
inline const std::string& ScratchFileWith(const uint8_t* data, size_t size)
{
    std::ofstream out(ScratchFile(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return ScratchFile();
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
