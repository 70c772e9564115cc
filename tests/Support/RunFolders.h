#pragma once

// The folders of a started program's own run under a scratch root: the
// user's and the local Library, each with its Preferences folder, and a
// runtime folder only its owner may enter; and the entries that point a
// program's environment at them.
#include "tests/Support/ChildEnvironment.h"

#include <filesystem>

namespace orveltest {

struct SRunFolders {
    explicit SRunFolders(const std::filesystem::path& root_I)
        : user(root_I / "user"), local(root_I / "local"), runtime(root_I / "runtime")
    {
        namespace fs = std::filesystem;
        fs::create_directories(user / "Preferences");
        fs::create_directories(local / "Preferences");
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    }

    void AddTo(ChildEnvironment& env_IO) const
    {
        env_IO.Add("ORVEL_USER_LIBRARY=" + user.string());
        env_IO.Add("ORVEL_LOCAL_LIBRARY=" + local.string());
        env_IO.Add("ORVEL_RUNTIME_DIR=" + runtime.string());
    }

    std::filesystem::path user;
    std::filesystem::path local;
    std::filesystem::path runtime;
};

} // namespace orveltest
