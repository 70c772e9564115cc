#include "tests/Platform/ScopedEnv.h"
#include "tests/Support/ChildEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace {

std::string ChildValue(orveltest::ChildEnvironment& env, const std::string& name)
{
    for (char** e = env.Pointers(); *e != nullptr; ++e) {
        if (std::strncmp(*e, (name + "=").c_str(), name.size() + 1) == 0) {
            return *e + name.size() + 1;
        }
    }
    return "(unset)";
}

} // namespace

// A program a test starts keeps the test's folders whatever else its
// environment drops: left without them it would read and write the
// account's own preferences, or as root the machine's.
TEST(ChildEnvironment, AProgramKeepsTheTestsFoldersWhateverIsDropped)
{
    const orveltest::ScopedEnv home("HOME", "/scratch/home");
    const orveltest::ScopedEnv config("XDG_CONFIG_HOME", "/scratch/home/.config");
    for (const auto& dropped : {std::initializer_list<const char*>{"ORVEL_"},
                                std::initializer_list<const char*>{"ORVEL_", "HOME=", "XDG_"}}) {
        orveltest::ChildEnvironment env(dropped);
        EXPECT_EQ(ChildValue(env, "ORVEL_USER_LIBRARY"), std::getenv("ORVEL_USER_LIBRARY"));
        EXPECT_EQ(ChildValue(env, "ORVEL_LOCAL_LIBRARY"), std::getenv("ORVEL_LOCAL_LIBRARY"));
        EXPECT_EQ(ChildValue(env, "HOME"), "/scratch/home");
        EXPECT_EQ(ChildValue(env, "XDG_CONFIG_HOME"), "/scratch/home/.config");
    }
    // Folders of the test's own, given by name, are taken.
    orveltest::ChildEnvironment env;
    env.Add("ORVEL_USER_LIBRARY=");
    env.Add("ORVEL_LOCAL_LIBRARY=/scratch/local");
    EXPECT_EQ(ChildValue(env, "ORVEL_LOCAL_LIBRARY"), "/scratch/local");
}

// One that would still leave a program the machine's folders, or the
// account's, ends the test program before it starts, saying which.
TEST(ChildEnvironmentDeathTest, AProgramIsNeverStartedOnTheMachinesOrTheAccountsFolders)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            orveltest::ChildEnvironment env;
            env.Add("ORVEL_LOCAL_LIBRARY=");
            env.Pointers();
        },
        "no ORVEL_LOCAL_LIBRARY: the machine's preferences");
    const struct passwd* account = ::getpwuid(::getuid());
    ASSERT_NE(account, nullptr);
    const std::string accountHome = account->pw_dir;
    EXPECT_DEATH(
        {
            orveltest::ChildEnvironment env;
            env.Add("ORVEL_USER_LIBRARY=");
            env.Add("XDG_CONFIG_HOME=");
            env.Add("HOME=" + accountHome);
            env.Pointers();
        },
        "no ORVEL_USER_LIBRARY and the configuration folder " + accountHome + "/.config: the account's preferences");
}
