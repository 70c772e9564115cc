/*
 * Checks that the session state posts a workspace notification only when it actually changes. The
 * fixture resets the session before and after each test and removes the observer the test
 * registers under the fixture's address.
 */
#include "Platform/Session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override { plat::ResetSession(); }
    void TearDown() override
    {
        plat::WorkspaceNotificationCenter().RemoveObserver(this);
        plat::ResetSession();
    }
};

TEST_F(SessionTest, OnlyChangesOfStatePostAWorkspaceNotice)
{
    std::vector<std::string> heard;
    plat::WorkspaceNotificationCenter().AddObserver(
        this, std::nullopt, [&](const plat::Notification& n) { heard.push_back(n.name); });
    EXPECT_TRUE(plat::IsSessionActive());
    // The session is active after reset, so this posts nothing; of the next two calls only the
    // first changes the state.
    plat::SetSessionActive(true);
    plat::SetSessionActive(false);
    plat::SetSessionActive(false);
    EXPECT_FALSE(plat::IsSessionActive());
    plat::SetSessionActive(true);
    const std::vector<std::string> expected = {plat::kWorkspaceSessionDidResignActiveNotification,
                                               plat::kWorkspaceSessionDidBecomeActiveNotification};
    EXPECT_EQ(heard, expected);
}

} // namespace
