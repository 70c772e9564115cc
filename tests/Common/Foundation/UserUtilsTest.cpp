#include "Common/Foundation/UserUtils.h"

#include "Platform/Users.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

namespace {

class UserUtilsTest : public ::testing::Test {
protected:
    ~UserUtilsTest() override { plat::ResetConsoleUser(); }
};

TEST_F(UserUtilsTest, ConsoleUserOutputsAreOptional)
{
    plat::SetConsoleUser({"ada", 501, 20});
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    EXPECT_TRUE(UserUtils::GetConsoleUser(&name, &uid, &gid));
    EXPECT_EQ(name, "ada");
    EXPECT_EQ(uid, 501u);
    EXPECT_EQ(gid, 20u);
    EXPECT_TRUE(UserUtils::GetConsoleUser(nullptr, nullptr, nullptr));

    // The login window: nobody, outputs untouched.
    plat::SetNoConsoleUser();
    name = "kept";
    uid = 7;
    EXPECT_FALSE(UserUtils::GetConsoleUser(&name, &uid, nullptr));
    EXPECT_EQ(name, "kept");
    EXPECT_EQ(uid, 7u);
}

TEST_F(UserUtilsTest, NoSessionStore)
{
    orveltest::DiagCapture diag;
    plat::SetConsoleStoreAvailable(false);
    EXPECT_FALSE(UserUtils::GetConsoleUser(nullptr, nullptr, nullptr));
    EXPECT_TRUE(diag.HasAssertion("store"));
}

TEST_F(UserUtilsTest, LoggedInAnswerIsCachedUntilANameIsAskedFor)
{
    plat::SetConsoleUser({"ada", 501, 20});
    std::string name;
    ASSERT_TRUE(UserUtils::UserIsLoggedIn(&name, nullptr, nullptr));   // refreshes
    EXPECT_EQ(name, "ada");

    // The user leaves; asking without a name keeps the cached answer.
    plat::SetNoConsoleUser();
    uid_t uid = 0;
    gid_t gid = 0;
    EXPECT_TRUE(UserUtils::UserIsLoggedIn(nullptr, &uid, &gid));
    EXPECT_EQ(uid, 501u);
    EXPECT_EQ(gid, 20u);

    // Asking for the name refreshes: nobody now, and nothing stale is handed out.
    name = "x";
    uid = 99;
    EXPECT_FALSE(UserUtils::UserIsLoggedIn(&name, &uid, nullptr));
    EXPECT_EQ(name, "");
    EXPECT_EQ(uid, 0u);

    // While nobody is logged in every call asks again.
    plat::SetConsoleUser({"bob", 502, 20});
    EXPECT_TRUE(UserUtils::UserIsLoggedIn(nullptr, &uid, nullptr));
    EXPECT_EQ(uid, 502u);
}

} // namespace
