#pragma once

// What the benchmarks that run the driver program share: starting it with
// private folders, and the heap allocations the preloaded counter
// (bench/preload) counted in it.
#include "tests/Support/ChildEnvironment.h"

#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <unistd.h>

namespace orvelbench {

// `program` with its preferences and ports in `folder`'s user, local and
// runtime folders and none of this process's ORVEL_ settings; with the
// platform file when one is given (its output then goes to /dev/null); and,
// with a count file, the allocation counter preloaded, writing its count
// there as the program ends. The child's pid, or -1.
inline pid_t SpawnDriver(const std::string& program, const std::filesystem::path& folder,
                         const std::filesystem::path& platformFile = {}, const std::filesystem::path& countFile = {})
{
    orveltest::ChildEnvironment env =
        countFile.empty() ? orveltest::ChildEnvironment() : orveltest::ChildEnvironment({"ORVEL_", "LD_PRELOAD="});
    env.Add("ORVEL_USER_LIBRARY=" + (folder / "user").string());
    env.Add("ORVEL_LOCAL_LIBRARY=" + (folder / "local").string());
    env.Add("ORVEL_RUNTIME_DIR=" + (folder / "runtime").string());
    if (!platformFile.empty()) {
        env.Add("ORVEL_PLATFORM_FILE=" + platformFile.string());
    }
    if (!countFile.empty()) {
        std::error_code ec;
        std::filesystem::remove(countFile, ec);
        env.Add(std::string("LD_PRELOAD=") + ORVEL_ALLOCATION_COUNTER);
        env.Add("ORVEL_ALLOCATION_COUNT_FILE=" + countFile.string());
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!platformFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    std::string name = program;
    char* argv[] = {name.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, name.c_str(), &actions, nullptr, argv, env.Pointers());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// The count the counter wrote into `countFile`; -1 when it wrote none.
inline double ReadAllocationCount(const std::filesystem::path& countFile)
{
    std::ifstream in(countFile);
    unsigned long long n = 0;
    return in >> n ? static_cast<double>(n) : -1.0;
}

} // namespace orvelbench
