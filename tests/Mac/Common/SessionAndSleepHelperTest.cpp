/*
 * Tests the two Mac helpers that turn platform power messages and user-session changes into local
 * notifications. Each sleep test posts a message through the plat power layer. ServeSession then
 * lets the helper's callback handle it, and the layer's acknowledgement log shows what the helper
 * allowed. LocalNotices observes the default local notification center for its own lifetime, so
 * the order of a notice and its acknowledgement can be compared. The fixtures reset the platform
 * state around each test and stop the helper first, because CSleepHelper and CSessionHelper are
 * driven only through static calls, and a second Start makes no second registration.
 */
#include "Mac/Common/SessionHelper.h"
#include "Mac/Common/SleepHelper.h"

#include "Platform/Notifications.h"
#include "Platform/Power.h"
#include "Platform/RunLoop.h"
#include "Platform/Session.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Runs the main run loop once in the default mode with a zero wait. This delivers the power
// messages posted earlier to the helper's callback before the test inspects the notices and
// acknowledgements.
void ServeSession()
{
    plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
}

// Records the helpers' local notices, and what the power stand-in had
// recorded as acknowledged at the moment each notice arrived.
class LocalNotices {
public:
    // Observes with no name filter (std::nullopt), so every local notice is recorded. A notice
    // without an object is stored as the empty string, so the three vectors always grow together.
    LocalNotices()
    {
        plat::LocalNotificationCenter::Default().AddObserver(this, std::nullopt, [this](const plat::Notification& n) {
            names.push_back(n.name);
            objects.push_back(n.object.value_or(""));
            acknowledgedBefore.push_back(plat::PowerAcknowledgements().size());
        });
    }
    // Removes the observer so the lambda, which captures this, is not called after the object is
    // gone.
    ~LocalNotices() { plat::LocalNotificationCenter::Default().RemoveObserver(this); }

    // Index i of names, objects and acknowledgedBefore describes the same notice.
    std::vector<std::string> names;
    std::vector<std::string> objects;
    std::vector<size_t> acknowledgedBefore;
};

// Resets the power layer before each test, and stops the helper before resetting again, so a
// registration left by one test cannot reach the counts the next one checks.
class SleepHelperTest : public ::testing::Test {
protected:
    void SetUp() override { plat::ResetPower(); }
    void TearDown() override
    {
        CSleepHelper::Stop();
        plat::ResetPower();
    }
};

// acknowledgedBefore of 0 shows the notice was posted while no acknowledgement existed yet. The
// single acknowledgement that follows carries the argument PostPowerMessage returned.
TEST_F(SleepHelperTest, WillSleepIsPostedBeforeItIsAcknowledged)
{
    LocalNotices notices;
    CSleepHelper::Start();
    ASSERT_EQ(plat::PowerRegistrationCount(), 1u);

    const intptr_t willSleep = plat::PostPowerMessage(plat::kPowerMessageSystemWillSleep);
    ServeSession();
    ASSERT_EQ(notices.names, std::vector<std::string>{"SystemWillSleep"});
    EXPECT_EQ(notices.objects, std::vector<std::string>{"CSleepHelper"});
    EXPECT_EQ(notices.acknowledgedBefore, std::vector<size_t>{0});
    ASSERT_EQ(plat::PowerAcknowledgements().size(), 1u);
    EXPECT_EQ(plat::PowerAcknowledgements()[0].argument, willSleep);
    EXPECT_TRUE(plat::PendingPowerAcknowledgements().empty());
}

// Three messages are posted. The can-sleep query is acknowledged without a notice, the powered-on
// message gives only a notice, and the unrecognised one gives neither, so exactly one notice and
// one acknowledgement result.
TEST_F(SleepHelperTest, CanSleepIsAllowedAtOnceAndPoweredOnIsOnlyPosted)
{
    LocalNotices notices;
    CSleepHelper::Start();
    const intptr_t canSleep = plat::PostPowerMessage(plat::kPowerMessageCanSystemSleep);
    plat::PostPowerMessage(plat::kPowerMessageSystemHasPoweredOn);
    plat::PostPowerMessage(0xE0000320);   // some other message: ignored
    ServeSession();
    EXPECT_EQ(notices.names, std::vector<std::string>{"SystemHasPoweredOn"});
    const auto acks = plat::PowerAcknowledgements();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].messageType, plat::kPowerMessageCanSystemSleep);
    EXPECT_EQ(acks[0].argument, canSleep);
    EXPECT_TRUE(plat::PendingPowerAcknowledgements().empty());
}

// Start, Suspend and Resume each have no further effect when repeated. Suspend also closes the
// power connection, and Stop releases both the registration and the connection from the resumed
// state, all without an assertion.
TEST_F(SleepHelperTest, RegistrationFollowsSuspendAndResume)
{
    orveltest::DiagCapture diag;
    CSleepHelper::Start();
    CSleepHelper::Start();   // one helper, one registration
    EXPECT_EQ(plat::PowerRegistrationCount(), 1u);

    CSleepHelper::Suspend();
    CSleepHelper::Suspend();
    EXPECT_EQ(plat::PowerRegistrationCount(), 0u);
    EXPECT_EQ(plat::OpenPowerConnectionCount(), 0u);

    // Nothing reaches a suspended helper.
    LocalNotices notices;
    // Posted while suspended, this message reaches no helper, so nothing is recorded.
    plat::PostPowerMessage(plat::kPowerMessageSystemHasPoweredOn);
    ServeSession();
    EXPECT_TRUE(notices.names.empty());

    CSleepHelper::Resume();
    CSleepHelper::Resume();
    EXPECT_EQ(plat::PowerRegistrationCount(), 1u);
    EXPECT_EQ(plat::OpenPowerConnectionCount(), 1u);

    CSleepHelper::Stop();
    EXPECT_EQ(plat::PowerRegistrationCount(), 0u);
    EXPECT_EQ(plat::OpenPowerConnectionCount(), 0u);
    EXPECT_TRUE(diag.Assertions().empty());
}

// With no helper started, Suspend and Resume each raise one assertion naming sSharedSleepHelper
// and register nothing.
TEST_F(SleepHelperTest, WithoutAHelperSuspendAndResumeOnlyReport)
{
    orveltest::DiagCapture diag;
    CSleepHelper::Suspend();
    CSleepHelper::Resume();
    EXPECT_TRUE(diag.AssertionsAre({"sSharedSleepHelper", "sSharedSleepHelper"}));
    EXPECT_EQ(plat::PowerRegistrationCount(), 0u);
}

// When registration fails, Start raises two assertions yet still marks the helper as resumed. A
// plain Resume is then a no-op, and only a Suspend followed by a Resume registers again once
// registration works.
TEST_F(SleepHelperTest, FailedRegistrationLeavesTheDriverRunningWithoutNotices)
{
    orveltest::DiagCapture diag;
    plat::SetPowerRegistrationFails(true);
    CSleepHelper::Start();
    EXPECT_TRUE(diag.HasAssertion("MACH_PORT_NULL != mRootPowerService"));
    EXPECT_TRUE(diag.HasAssertion("wStatus == ORVSTATUS_SUCCESS"));
    EXPECT_EQ(plat::PowerRegistrationCount(), 0u);

    // Marked as resumed: another resume does not try again.
    plat::SetPowerRegistrationFails(false);
    CSleepHelper::Resume();
    EXPECT_EQ(plat::PowerRegistrationCount(), 0u);
    // A suspend and resume does.
    CSleepHelper::Suspend();
    CSleepHelper::Resume();
    EXPECT_EQ(plat::PowerRegistrationCount(), 1u);
}

// Calling the static callback directly with a null first argument raises the cast assertion, and
// posts no notice and no acknowledgement.
TEST_F(SleepHelperTest, CallbackWithoutAHelperOnlyReports)
{
    orveltest::DiagCapture diag;
    LocalNotices notices;
    CSleepHelper::MySystemSleepCallBack(nullptr, 1, plat::kPowerMessageSystemWillSleep, 1);
    EXPECT_TRUE(diag.HasAssertion("dynamic_cast<CSleepHelper*>(helper)"));
    EXPECT_TRUE(notices.names.empty());
    EXPECT_TRUE(plat::PowerAcknowledgements().empty());
}

// The session state is reset around each test, and the helper is stopped before the final reset.
class SessionHelperTest : public ::testing::Test {
protected:
    void SetUp() override { plat::ResetSession(); }
    void TearDown() override
    {
        CSessionHelper::Stop();
        plat::ResetSession();
    }
};

// SetSessionActive delivers changes without a loop pass, so the notices are checked at once. The
// duplicate Start still gives one notice per change, and after Stop a change gives none.
TEST_F(SessionHelperTest, SessionChangesBecomeLocalNoticesWhileStarted)
{
    LocalNotices notices;
    CSessionHelper::Start();
    CSessionHelper::Start();
    plat::SetSessionActive(false);
    plat::SetSessionActive(true);
    const std::vector<std::string> expected = {"UserSessionDeactivated", "UserSessionActivated"};
    EXPECT_EQ(notices.names, expected);
    EXPECT_EQ(notices.objects, (std::vector<std::string>{"CSessionHelper", "CSessionHelper"}));

    CSessionHelper::Stop();
    plat::SetSessionActive(false);
    EXPECT_EQ(notices.names.size(), 2u);
}

// initWithSessionHelper refuses a null helper: it returns null and raises an assertion on its
// helper argument.
TEST_F(SessionHelperTest, BridgeNeedsAHelper)
{
    orveltest::DiagCapture diag;
    EXPECT_EQ(OSessionHelperBridge::initWithSessionHelper(nullptr), nullptr);
    EXPECT_TRUE(diag.HasAssertion("helper"));
}

} // namespace
