// Shared state that several threads use at once. These run in every build;
// under ThreadSanitizer (-DORVEL_TSAN=ON) they also prove the absence of
// data races.

#include "tests/Common/Foundation/ValueNodeTestSupport.h"

#include "Common/Foundation/EventIdentifiers.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/StringifyEnums.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace orveltest;

namespace {

constexpr int kThreads = 4;
constexpr int kRounds = 400;

TEST(ThreadSafetyTest, NameLookupsFromManyThreadsAgree)
{
    CStringifyEnums<unsigned short>::GetInstance(true);
    CStringifyEnums<EEventIdentifier>::GetInstance(true);

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int round = 0; round < kRounds; ++round) {
                // Named values, and unnamed ones that add entries as they go.
                if (EnumToString(static_cast<unsigned short>(ORVSTATUS_SUCCESS), false) != "ORVSTATUS_SUCCESS" ||
                    EnumToString(EParameterIDName, false) != "EParameterIDName") {
                    ++wrong;
                }
                const auto unnamed = static_cast<unsigned short>(0xF000 + (round + t) % 64);
                if (EnumToString(unnamed, true) != "_t_" + std::to_string(unnamed)) {
                    ++wrong;
                }
                CStringifyEnums<unsigned short>::GetInstance(false)->NumStrings();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    CStringifyEnums<unsigned short>::GetInstance(true);
    CStringifyEnums<EEventIdentifier>::GetInstance(true);
}

class ThreadSafetyNodeTest : public ValueNodeTest {};

TEST_F(ThreadSafetyNodeTest, DefaultReadWhileAnotherThreadSetsTheValue)
{
    using StringNode = COrvVariant<std::string, ThreadPolicySemaphore>;
    StringNode node("start", nullptr, "DisplayID", EParameterIDDisplayID);

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            const std::string byDefault = node.GetDefault();
            const std::string value = node.GetVal();
            // A default read from settings becomes the value in the same
            // step: a reader never sees one changed without the other.
            if (node.Modified()) {
                ++torn;
            }
            if (byDefault.empty() || value.empty()) {
                ++torn;
            }
        }
    });

    for (int round = 0; round < kRounds; ++round) {
        auto map = CSettingsMap::New();
        map->SetKeyAndString("DisplayID", "display-" + std::to_string(round));
        node.DefaultFromSettings(map);
        node.SetValNoNotify(node.GetDefault());
    }
    done = true;
    reader.join();

    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(node.GetDefault(), "display-" + std::to_string(kRounds - 1));
    EXPECT_FALSE(node.Modified());
}

// A number read from a locked node shows, as under its lock, everything the
// writer did before it stored that number.
TEST_F(ThreadSafetyNodeTest, NumbersReadWithoutTheLockCarryWhatCameBefore)
{
    using IntNode = COrvVariant<int, ThreadPolicySemaphore>;
    IntNode node(0, nullptr, "Speed", EParameterIDCursorSpeed);
    int payload[kRounds + 1] = {};   // written plainly before each store

    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        while (!done.load()) {
            const int seen = node.GetVal();
            if (seen < 0 || seen > kRounds || payload[seen] != seen) {
                ++wrong;
            }
        }
    });
    for (int round = 1; round <= kRounds; ++round) {
        payload[round] = round;
        if (round % 2) {
            node.SetVal(round);
        } else {
            node.SetValAndDefault(round);
        }
    }
    done = true;
    reader.join();

    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(node.GetVal(), kRounds);
}

} // namespace
