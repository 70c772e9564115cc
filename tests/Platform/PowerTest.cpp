/*
 * Tests the power-notification layer, with power state reset before and after each test. A
 * listener registers a callback and adds its port's run loop source to the main loop. The test
 * then posts messages, which stay queued until one loop pass delivers them. The callback's answers
 * through AllowPowerChange are recorded as acknowledgements. The tests also check deregistering,
 * closing connections and failed registration.
 */
#include "Platform/Power.h"
#include "Platform/RunLoop.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One callback invocation exactly as the callback received it.
struct Heard {
    plat::PowerConnection service;
    uint32_t type;
    intptr_t argument;
};

// Passed as the refcon, so the callback reaches it. Registration fills port, notifier and
// connection; acknowledge decides whether the callback answers.
struct Listener {
    std::vector<Heard> heard;
    bool acknowledge = true;
    std::shared_ptr<plat::PowerNotificationPort> port;
    plat::PowerNotifier notifier = 0;
    plat::PowerConnection connection = 0;
};

// Records every message, then answers all but powered-on while acknowledge is set; powered-on
// never shows as pending, so it needs no answer.
void Callback(void* refcon, plat::PowerConnection service, uint32_t type, intptr_t argument)
{
    auto* listener = static_cast<Listener*>(refcon);
    listener->heard.push_back(Heard{service, type, argument});
    if (listener->acknowledge && type != plat::kPowerMessageSystemHasPoweredOn) {
        plat::AllowPowerChange(service, argument);
    }
}

// One zero-timeout pass of the main loop in default mode, which delivers what is queued without
// blocking.
void Serve()
{
    plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
}

class PowerTest : public ::testing::Test {
protected:
    // Power state is global, so resetting on both sides keeps registrations, pending and recorded
    // acknowledgements from leaking between tests.
    void SetUp() override { plat::ResetPower(); }
    void TearDown() override { plat::ResetPower(); }

    void Register(Listener& listener)
    {
        listener.connection = plat::RegisterForSystemPower(&listener, &listener.port, &Callback, &listener.notifier);
        ASSERT_NE(listener.connection, 0u);
        ASSERT_TRUE(listener.port);
        ASSERT_NE(listener.notifier, 0u);
        // Without this source in the loop, Serve would deliver nothing to the callback.
        plat::RunLoop::Main().AddSource(listener.port->GetRunLoopSource(), plat::kCommonRunLoopModes);
    }
};

TEST_F(PowerTest, MessagesWaitForTheLoopAndAcknowledgementsAreRecorded)
{
    Listener listener;
    Register(listener);
    // Posting only queues; the returned value is the argument the callback gets and must hand back
    // to acknowledge.
    const intptr_t canSleep = plat::PostPowerMessage(plat::kPowerMessageCanSystemSleep);
    const intptr_t poweredOn = plat::PostPowerMessage(plat::kPowerMessageSystemHasPoweredOn);
    EXPECT_TRUE(listener.heard.empty());
    EXPECT_EQ(plat::PendingPowerAcknowledgements(), std::vector<intptr_t>{canSleep});

    Serve();
    ASSERT_EQ(listener.heard.size(), 2u);
    EXPECT_EQ(listener.heard[0].type, plat::kPowerMessageCanSystemSleep);
    EXPECT_EQ(listener.heard[0].service, listener.connection);
    EXPECT_EQ(listener.heard[1].argument, poweredOn);
    EXPECT_TRUE(plat::PendingPowerAcknowledgements().empty());
    const std::vector<plat::PowerAcknowledgement> acks = {
        {listener.connection, plat::kPowerMessageCanSystemSleep, canSleep}};
    EXPECT_EQ(plat::PowerAcknowledgements(), acks);
}

// Unanswered sleep stays pending; deregistration clears the pending entry and zeroes the notifier,
// so a second deregistration is refused.
TEST_F(PowerTest, UnansweredSleepStaysPendingUntilTheRegistrationLeaves)
{
    Listener listener;
    listener.acknowledge = false;
    Register(listener);
    const intptr_t willSleep = plat::PostPowerMessage(plat::kPowerMessageSystemWillSleep);
    Serve();
    EXPECT_EQ(plat::PendingPowerAcknowledgements(), std::vector<intptr_t>{willSleep});

    EXPECT_EQ(plat::DeregisterForSystemPower(&listener.notifier), plat::kPowerSuccess);
    EXPECT_EQ(listener.notifier, 0u);
    EXPECT_TRUE(plat::PendingPowerAcknowledgements().empty());
    EXPECT_EQ(plat::DeregisterForSystemPower(&listener.notifier), plat::kPowerBadArgument);
    EXPECT_EQ(plat::PowerRegistrationCount(), 0u);
}

TEST_F(PowerTest, MessagesQueuedBeforeDeregistrationAreDropped)
{
    Listener listener;
    Register(listener);
    plat::PostPowerMessage(plat::kPowerMessageSystemHasPoweredOn);
    plat::DeregisterForSystemPower(&listener.notifier);
    Serve();
    EXPECT_TRUE(listener.heard.empty());

    // Taken before the port is destroyed, since destroying resets the listener's pointer.
    auto source = listener.port->GetRunLoopSource();
    plat::DestroyPowerNotificationPort(listener.port);
    EXPECT_FALSE(listener.port);
    EXPECT_FALSE(source->IsValid());
}

TEST_F(PowerTest, ClosedConnectionsCannotAnswer)
{
    Listener listener;
    Register(listener);
    EXPECT_EQ(plat::OpenPowerConnectionCount(), 1u);
    // After a close, the same connection can neither close again nor answer, and nothing is
    // recorded.
    EXPECT_EQ(plat::ClosePowerConnection(listener.connection), plat::kPowerSuccess);
    EXPECT_EQ(plat::ClosePowerConnection(listener.connection), plat::kPowerBadArgument);
    EXPECT_EQ(plat::AllowPowerChange(listener.connection, 1), plat::kPowerBadArgument);
    EXPECT_TRUE(plat::PowerAcknowledgements().empty());
}

TEST_F(PowerTest, FailingRegistrationClearsItsOutputs)
{
    plat::SetPowerRegistrationFails(true);
    Listener listener;
    // Nonzero beforehand, so the check below proves that the failing call cleared it.
    listener.notifier = 77;
    EXPECT_EQ(plat::RegisterForSystemPower(&listener, &listener.port, &Callback, &listener.notifier), 0u);
    EXPECT_FALSE(listener.port);
    EXPECT_EQ(listener.notifier, 0u);
    EXPECT_EQ(plat::PowerRegistrationCount(), 0u);
}

} // namespace
