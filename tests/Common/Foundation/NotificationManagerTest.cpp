/*
 * Exercises the process-wide notification bus returned by CNotificationManager::GetInstance. It
 * covers subscription by identifier and subscriber, the order of delivery, changes made from
 * inside callbacks, teardown on eNotifyDriverQuit, and subscription through event packets. Most
 * callbacks come from a CallLog, so each delivery is recorded in heard as a pair of subscriber and
 * payload. The bus outlives each test, so TearDown removes whatever the subscribers left behind,
 * unless the test quit the driver. DiagCapture reads back the assertion text the bus raises, so a
 * test can check which expectations were reported as broken.
 */
#include "tests/Common/Foundation/TreeTestSupport.h"
#include "tests/Support/DiagCapture.h"

#include "Common/Foundation/NotificationManager.h"
#include "Common/Foundation/OrvStatus.h"

#include <gtest/gtest.h>

#include <vector>

using namespace orveltest;

namespace {

class NotificationManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A quit left behind by an earlier test would otherwise still be in effect here.
        COrvObservable::SetQuitInProcess(false);
        bus = CNotificationManager::GetInstance();
    }
    void TearDown() override
    {
        // After a quit the bus has been torn down. Asking for it again would raise the "mSelf !=
        // AlreadyQuit" assertion and build a fresh bus, so cleanup is skipped.
        if (!COrvObservable::GetQuitInProcess()) {
            for (auto& s : subs) {
                // Only the three identifiers these tests use are cleared. Unsubscribe just returns
                // false for pairs that were never subscribed.
                for (ENotificationID id : {eNotifyTDPlugged, eNotifyTDUnplugged, eNotifyDriverQuit}) {
                    CNotificationManager::GetInstance()->Unsubscribe(id, &s);
                }
            }
        }
        COrvObservable::SetQuitInProcess(false);
    }

    // Returns a callback that appends {who, payload} to log on each call.
    OrvCallback Recorder(COrvGeneric* who) { return log.For(who); }

    using Heard = CallLog::Call;
    CallLog log;
    // Alias of log.calls, so tests compare and clear the recorded deliveries directly.
    std::vector<Heard>& heard = log.calls;
    TestSubscriber subs[3];
    TestSubscriber payload;
    CNotificationManager* bus = nullptr;
};

TEST_F(NotificationManagerTest, DeliversInSubscriberOrderToTheIdentifierOnly)
{
    EXPECT_TRUE(bus->Subscribe(eNotifyTDPlugged, Recorder(&subs[2]), &subs[2]));
    EXPECT_TRUE(bus->Subscribe(eNotifyTDPlugged, Recorder(&subs[0]), &subs[0]));
    EXPECT_TRUE(bus->Subscribe(eNotifyTDUnplugged, Recorder(&subs[1]), &subs[1]));

    bus->Notify(eNotifyTDPlugged, &payload);
    // subs[0] hears before subs[2] although subs[2] subscribed first. subs[1], subscribed only to
    // another identifier, hears nothing.
    EXPECT_EQ(heard, (std::vector<Heard>{{&subs[0], &payload}, {&subs[2], &payload}}));

    heard.clear();
    bus->Notify(eNotifyWakeup, &payload);  // nobody subscribed: harmless
    EXPECT_TRUE(heard.empty());

    EXPECT_TRUE(bus->Unsubscribe(eNotifyTDPlugged, &subs[0]));
    // A second removal returns false, and so does a removal under an identifier the subscriber
    // never used.
    EXPECT_FALSE(bus->Unsubscribe(eNotifyTDPlugged, &subs[0]));
    EXPECT_FALSE(bus->Unsubscribe(eNotifyTDUnplugged, &subs[2]));
    // A null payload reaches the subscriber as null.
    bus->Notify(eNotifyTDPlugged, nullptr);
    EXPECT_EQ(heard, (std::vector<Heard>{{&subs[2], nullptr}}));
}

TEST_F(NotificationManagerTest, ASecondSubscriptionReplacesTheFirst)
{
    DiagCapture diag;
    // An empty callback is refused with the "callback_I" assertion and registers nothing.
    EXPECT_FALSE(bus->Subscribe(eNotifyTDPlugged, OrvCallback(), &subs[0]));
    EXPECT_TRUE(diag.HasAssertion("callback_I"));
    EXPECT_EQ(bus->SubscriberCount(eNotifyTDPlugged), 0u);

    int first = 0;
    bus->Subscribe(eNotifyTDPlugged, [&first](COrvGeneric*) -> uint16_t { ++first; return 0; }, &subs[0]);
    EXPECT_FALSE(diag.HasAssertion("_CallbackMap[obj_I] == NULL"));
    // The same subscriber subscribing again under the same identifier raises the assertion, yet
    // the new callback replaces the old one: the Notify below reaches only the recorder, and first
    // stays 0.
    bus->Subscribe(eNotifyTDPlugged, Recorder(&subs[0]), &subs[0]);
    EXPECT_TRUE(diag.HasAssertion("_CallbackMap[obj_I] == NULL"));
    bus->Notify(eNotifyTDPlugged, nullptr);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(heard.size(), 1u);

    // Observables subscribe under a name.
    BoolNode unnamed(false, nullptr, "", EParameterIDTouchEnabled);
    // A named subscriber whose name is empty raises an assertion. It is unsubscribed again so that
    // no subscription to the stack-local node outlives it.
    bus->Subscribe(eNotifyTDUnplugged, Recorder(&unnamed), &unnamed);
    EXPECT_TRUE(diag.HasAssertion("!wObs->GetName().empty()"));
    bus->Unsubscribe(eNotifyTDUnplugged, &unnamed);
}

TEST_F(NotificationManagerTest, CallbacksMaySubscribeAndUnsubscribeDuringDelivery)
{
    int firstCalls = 0, secondCalls = 0, lateCalls = 0;
    bus->Subscribe(
        eNotifyTDPlugged,
        [&](COrvGeneric*) -> uint16_t {
            ++firstCalls;
            bus->Unsubscribe(eNotifyTDPlugged, &subs[0]);  // itself
            // Within one delivery, a subscriber that is removed before it is reached is not
            // called, and one added during the delivery waits for the next Notify.
            bus->Unsubscribe(eNotifyTDPlugged, &subs[1]);  // a later one
            bus->Subscribe(eNotifyTDPlugged, [&](COrvGeneric*) -> uint16_t { ++lateCalls; return 0; }, &subs[2]);
            // Posting another identifier from inside a callback must not disturb the running
            // delivery.
            bus->Notify(eNotifyTDUnplugged, nullptr);  // posting from a callback
            return 0;
        },
        &subs[0]);
    bus->Subscribe(eNotifyTDPlugged, [&](COrvGeneric*) -> uint16_t { ++secondCalls; return 0; }, &subs[1]);

    bus->Notify(eNotifyTDPlugged, nullptr);
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);  // removed during the delivery: skipped
    EXPECT_EQ(lateCalls, 0);    // added during the delivery: next time
    // subs[0] removed itself, so only the late subscriber runs this time.
    bus->Notify(eNotifyTDPlugged, nullptr);
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(lateCalls, 1);
}

TEST_F(NotificationManagerTest, DriverQuitTearsTheBusDown)
{
    bool quitSeen = false;
    bus->Subscribe(eNotifyTDPlugged, Recorder(&subs[0]), &subs[0]);
    bus->Subscribe(
        eNotifyDriverQuit,
        [&quitSeen, this](COrvGeneric* p) -> uint16_t {
            // Records the quit flag as the callback sees it. This shows the flag is set before
            // eNotifyDriverQuit subscribers are called.
            quitSeen = COrvObservable::GetQuitInProcess();  // set before delivery
            heard.push_back({&subs[1], p});
            return 0;
        },
        &subs[1]);

    bus->Notify(eNotifyDriverQuit, &payload);
    EXPECT_TRUE(quitSeen);
    EXPECT_EQ(heard, (std::vector<Heard>{{&subs[1], &payload}}));

    DiagCapture diag;
    // The first request after the quit raises "mSelf != AlreadyQuit" and returns a new bus with no
    // subscribers. A later request returns that same bus without the assertion.
    CNotificationManager* fresh = CNotificationManager::GetInstance();
    EXPECT_TRUE(diag.HasAssertion("\"mSelf != AlreadyQuit\""));
    EXPECT_EQ(fresh->SubscriberCount(eNotifyTDPlugged), 0u);
    EXPECT_EQ(fresh->SubscriberCount(eNotifyDriverQuit), 0u);
    heard.clear();
    fresh->Notify(eNotifyTDPlugged, nullptr);
    EXPECT_TRUE(heard.empty());
    diag.Clear();
    EXPECT_EQ(CNotificationManager::GetInstance(), fresh);
    EXPECT_FALSE(diag.HasAssertion("\"mSelf != AlreadyQuit\""));
}

TEST_F(NotificationManagerTest, QuitPostedFromAnotherDeliveryIsSafe)
{
    int after = 0;
    bus->Subscribe(
        eNotifyTDPlugged,
        [](COrvGeneric*) -> uint16_t {
            // Quits the driver from inside an eNotifyTDPlugged delivery.
            CNotificationManager::GetInstance()->Notify(eNotifyDriverQuit, nullptr);
            return 0;
        },
        &subs[0]);
    bus->Subscribe(eNotifyTDPlugged, [&after](COrvGeneric*) -> uint16_t { ++after; return 0; }, &subs[1]);
    // The quit empties the bus mid-delivery, so subs[1] is never called. The quit flag stays set,
    // and the next GetInstance reports the quit.
    bus->Notify(eNotifyTDPlugged, nullptr);
    // The running delivery lost its subscribers with the bus.
    EXPECT_EQ(after, 0);
    EXPECT_TRUE(COrvObservable::GetQuitInProcess());
    DiagCapture diag;
    CNotificationManager::GetInstance();
    EXPECT_TRUE(diag.HasAssertion("\"mSelf != AlreadyQuit\""));
}

TEST_F(NotificationManagerTest, PacketsSubscribeAndUnsubscribeInsideTheProcessOnly)
{
    const int32_t plugged = eNotifyTDPlugged;
    CEventPacket get = OneKeyPacket(ECommandGet, plugged);
    // A get addressed to a notification identifier is not something the bus implements.
    bus->ProcessEvent(get);
    EXPECT_EQ(get.Status(), ORVSTATUS_METHOD_NOT_IMPLEMENTED);

    CEventPacket subscribe = OneKeyPacket(ECommandSubscribe, plugged, &subs[0]);
    subscribe.PackData_(Recorder(&subs[0]));
    CEventPacket remote = AsRemote(subscribe);
    // The same subscribe packet marked as coming from a peer is refused with
    // ORVSTATUS_OBJECT_NOT_FOUND and adds nobody.
    bus->ProcessEvent(remote);
    EXPECT_EQ(remote.Status(), ORVSTATUS_OBJECT_NOT_FOUND);
    EXPECT_EQ(bus->SubscriberCount(eNotifyTDPlugged), 0u);

    // The packet from this process carries the recorder callback as its data and subscribes
    // subs[0].
    bus->ProcessEvent(subscribe);
    EXPECT_EQ(subscribe.Status(), ORVSTATUS_SUCCESS);
    bus->Notify(eNotifyTDPlugged, &payload);
    EXPECT_EQ(heard, (std::vector<Heard>{{&subs[0], &payload}}));

    CEventPacket unsubscribe = OneKeyPacket(ECommandUnsubscribe, plugged, &subs[0]);
    CEventPacket remoteUnsubscribe = AsRemote(unsubscribe);
    // A peer's unsubscribe is refused the same way and leaves the subscription in place.
    bus->ProcessEvent(remoteUnsubscribe);
    EXPECT_EQ(remoteUnsubscribe.Status(), ORVSTATUS_OBJECT_NOT_FOUND);
    EXPECT_EQ(bus->SubscriberCount(eNotifyTDPlugged), 1u);
    bus->ProcessEvent(unsubscribe);
    EXPECT_EQ(unsubscribe.Status(), ORVSTATUS_SUCCESS);
    // Unsubscribing a second time by packet finds nothing.
    bus->ProcessEvent(unsubscribe);
    EXPECT_EQ(unsubscribe.Status(), ORVSTATUS_OBJECT_NOT_FOUND);

    DiagCapture diag;
    CEventPacket empty = OneKeyPacket(ECommandSubscribe, plugged, &subs[0]);
    // A subscribe packet with no callback packed fails to unpack one, and the empty callback is
    // then refused, so both assertions are raised.
    bus->ProcessEvent(empty);
    EXPECT_EQ(empty.Status(), ORVSTATUS_OBJECT_NOT_FOUND);
    EXPECT_TRUE(diag.AssertionsAre({"event_IO.Status() == ORVSTATUS_SUCCESS", "callback_I"}));
}

} // namespace
