// One-way sends: written and done, the server's replies thrown away, a
// stalled or vanished peer reported.

#include "Platform/MessagePort.h"

#include "Platform/Clock.h"
#include "Platform/RunLoop.h"
#include "tests/Platform/ServedPort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using plat::LocalMessagePort;
using plat::MessagePortBytes;
using plat::MessagePortReply;
using plat::MessagePortResult;
using plat::RemoteMessagePort;

std::string OneWayPortName(const char* stem)
{
    static int counter = 0;
    return std::string("com.orvel.test.oneway.") + stem + "." + std::to_string(::getpid()) + "." +
           std::to_string(++counter);
}

using orveltest::ServedPort;

TEST(MessagePortOneWay, ManySendsArriveInOrderAndTheirRepliesNeverPileUp)
{
    std::mutex lock;
    std::vector<int32_t> seen;
    const std::string name = OneWayPortName("order");
    // Every request is answered with a large reply that nobody reads: if the
    // replies were kept, the server would stop reading and the sends stall.
    ServedPort served(name, [&](int32_t id, const MessagePortBytes& data) -> MessagePortReply {
        std::lock_guard<std::mutex> hold(lock);
        seen.push_back(id);
        EXPECT_EQ(data.size(), 1000u);
        return MessagePortBytes(8000, 0x55);
    });
    auto remote = RemoteMessagePort::Lookup(name);
    ASSERT_NE(remote, nullptr);
    const MessagePortBytes payload(1000, 0xAB);
    constexpr int kSends = 3000;
    for (int i = 0; i < kSends; ++i) {
        ASSERT_EQ(remote->SendOneWay(i, payload, 10.0), MessagePortResult::Success) << i;
    }
    // A waited request on the same remote still gets its own reply.
    MessagePortReply reply;
    ASSERT_EQ(remote->SendRequest(-1, payload, 10, 10, "", &reply), MessagePortResult::Success);
    EXPECT_EQ(reply->size(), 8000u);
    // The server is still writing the last replies; each further one-way
    // send drains them, until it has read every request.
    auto count = [&] {
        std::lock_guard<std::mutex> hold(lock);
        return std::count_if(seen.begin(), seen.end(), [](int32_t id) { return id >= 0; });
    };
    for (int i = 0; i < 2000 && count() < kSends; ++i) {
        ASSERT_EQ(remote->SendOneWay(-2, payload, 10.0), MessagePortResult::Success);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::lock_guard<std::mutex> hold(lock);
    std::vector<int32_t> oneWay;
    std::copy_if(seen.begin(), seen.end(), std::back_inserter(oneWay), [](int32_t id) { return id >= 0; });
    ASSERT_EQ(oneWay.size(), static_cast<size_t>(kSends));
    for (int i = 0; i < kSends; ++i) {
        ASSERT_EQ(oneWay[static_cast<size_t>(i)], i);
    }
}

// A peer that stops reading: the send that finds its connection full waits
// for its timeout in real time, also under a clock that stands still (a
// run at virtual time whose main thread waits), and the peer is not
// written again.
TEST(MessagePortOneWay, APeerThatStopsReadingTimesTheSendOutAndIsNotWrittenAgain)
{
    for (const bool clockStandsStill : {false, true}) {
        SCOPED_TRACE(clockStandsStill ? "the clock standing still" : "the system clock");
        std::optional<plat::ScopedManualClock> clock;
        if (clockStandsStill) {
            clock.emplace();
        }
        std::mutex lock;
        std::condition_variable changed;
        bool release = false;
        const std::string name = OneWayPortName("stall");
        ServedPort served(name, [&](int32_t, const MessagePortBytes&) -> MessagePortReply {
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [&] { return release; });
            return std::nullopt;
        });
        auto letGo = [&] {
            {
                std::lock_guard<std::mutex> hold(lock);
                release = true;
            }
            changed.notify_all();
        };
        auto remote = RemoteMessagePort::Lookup(name);
        ASSERT_NE(remote, nullptr);
        const MessagePortBytes payload(64 * 1024, 1);
        std::atomic<bool> done{false};
        MessagePortResult result = MessagePortResult::Success;
        int sends = 0;
        std::thread sender([&] {
            while (result == MessagePortResult::Success && sends < 1000) {
                result = remote->SendOneWay(1, payload, 0.2);
                ++sends;
            }
            done = true;
        });
        // A hang guard: a send that never times out is let go by the peer.
        for (int i = 0; i < 3000 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const bool timedOut = done;
        if (!timedOut) {
            letGo();
        }
        sender.join();
        ASSERT_TRUE(timedOut) << "the send never timed out";
        EXPECT_EQ(result, MessagePortResult::SendTimeout);
        EXPECT_LT(sends, 1000);
        EXPECT_EQ(remote->SendOneWay(1, payload, 0.2), MessagePortResult::Invalid);
        EXPECT_FALSE(remote->IsValid());
        letGo();
    }
}

// Sends only if there is room, to a peer that stops reading: once its
// connection is full, each is NoRoom with nothing written and the port
// kept; once the peer reads again it has every request that was sent,
// whole and in order, and the next send goes.
TEST(MessagePortOneWay, ASendIfRoomFindingNoneWritesNothingAndKeepsThePort)
{
    std::mutex lock;
    std::condition_variable changed;
    bool release = false;
    std::vector<int32_t> seen;
    const std::string name = OneWayPortName("room");
    ServedPort served(name, [&](int32_t id, const MessagePortBytes& data) -> MessagePortReply {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return release; });
        EXPECT_EQ(data.size(), 3000u);
        seen.push_back(id);
        return std::nullopt;
    });
    auto remote = RemoteMessagePort::Lookup(name);
    ASSERT_NE(remote, nullptr);
    const MessagePortBytes payload(3000, 7);
    int32_t sent = 0;
    MessagePortResult result = MessagePortResult::Success;
    while (result == MessagePortResult::Success && sent < 100000) {
        result = remote->SendOneWayIfRoom(sent, payload, 60);
        sent += result == MessagePortResult::Success ? 1 : 0;
    }
    ASSERT_EQ(result, MessagePortResult::NoRoom);
    EXPECT_EQ(remote->SendOneWayIfRoom(sent, payload, 60), MessagePortResult::NoRoom);
    EXPECT_TRUE(remote->IsValid());
    {
        std::lock_guard<std::mutex> hold(lock);
        release = true;
    }
    changed.notify_all();
    ASSERT_EQ(remote->SendOneWay(sent, payload, 60), MessagePortResult::Success);
    ++sent;
    auto count = [&] {
        std::lock_guard<std::mutex> hold(lock);
        return seen.size();
    };
    for (int i = 0; i < 3000 && count() < static_cast<size_t>(sent); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> hold(lock);
    ASSERT_EQ(seen.size(), static_cast<size_t>(sent));
    for (int32_t i = 0; i < sent; ++i) {
        ASSERT_EQ(seen[static_cast<size_t>(i)], i);
    }
}

TEST(MessagePortOneWay, AVanishedPeerFailsTheNextSend)
{
    const std::string name = OneWayPortName("gone");
    auto served = std::make_unique<ServedPort>(
        name, [](int32_t, const MessagePortBytes&) -> MessagePortReply { return MessagePortBytes{}; });
    auto remote = RemoteMessagePort::Lookup(name);
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(remote->SendOneWay(1, {1, 2, 3}, 1.0), MessagePortResult::Success);
    served.reset();
    MessagePortResult result = MessagePortResult::Success;
    // The first write after the close may still be taken by the kernel.
    for (int i = 0; i < 3 && result == MessagePortResult::Success; ++i) {
        result = remote->SendOneWay(2, {4}, 1.0);
    }
    EXPECT_EQ(result, MessagePortResult::Invalid);
    EXPECT_EQ(remote->SendOneWay(3, {5}, 1.0), MessagePortResult::Invalid);
}

} // namespace
