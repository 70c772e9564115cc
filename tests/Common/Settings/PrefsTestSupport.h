#pragma once

// Temporary user and local preference domains, and a console user, for the
// tests of the preference files.

#include "Common/Foundation/UserUtils.h"
#include "Platform/Users.h"
#include "tests/Platform/ScopedEnv.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace prefstest {

namespace fs = std::filesystem;

using orveltest::ScopedEnv;

// Fresh user and local Library folders; the console user is the stand-in's
// (reset afterwards). As root the user gets ids of its own, so that owner
// changes show; otherwise it is this process's user, the only owner a
// plain process may give a file.
class PrefsDomains : public ::testing::Test {
protected:
    PrefsDomains()
        : mUser("ORVEL_USER_LIBRARY", (mDir.Path() / "user" / "Library").string()),
          mLocal("ORVEL_LOCAL_LIBRARY", (mDir.Path() / "local" / "Library").string())
    {
        const plat::ConsoleUser self = plat::ProcessUser();
        mUid = ::geteuid() == 0 ? 4242 : self.uid;
        mGid = ::geteuid() == 0 ? 4343 : self.gid;
    }
    ~PrefsDomains() override
    {
        plat::ResetConsoleUser();
        Refresh();
    }

    void LogIn()
    {
        plat::SetConsoleUser({"ada", mUid, mGid});
        Refresh();
    }
    void LogOut()
    {
        plat::SetNoConsoleUser();
        Refresh();
    }
    // The console-user answer is cached; asking for the name renews it.
    static void Refresh()
    {
        std::string name;
        UserUtils::UserIsLoggedIn(&name, nullptr, nullptr);
    }

    fs::path UserPrefs() const { return mDir.Path() / "user" / "Library" / "Preferences"; }
    fs::path LocalPrefs() const { return mDir.Path() / "local" / "Library" / "Preferences"; }
    fs::path TabletFolder() const { return LocalPrefs() / "Tablet"; }
    const orveltest::TempDir& Dir() const { return mDir; }

    static mode_t ModeOf(const fs::path& path)
    {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_mode & 07777;
    }
    static std::pair<uid_t, gid_t> IdsOf(const fs::path& path)
    {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return {st.st_uid, st.st_gid};
    }

    uid_t mUid = 0;
    gid_t mGid = 0;

private:
    orveltest::TempDir mDir;
    ScopedEnv mUser;
    ScopedEnv mLocal;
};

// Sets the process umask for the life of the object.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : mOld(::umask(mask)) {}
    ~ScopedUmask() { ::umask(mOld); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t mOld;
};

} // namespace prefstest
