#include "Mac/DerazIrovud/Source/RuntimeFolderWatch.h"

#include "Platform/InstanceLock.h"
#include "Platform/MessagePort.h"
#include "Platform/Notifications.h"
#include "Platform/RunLoop.h"
#include "tests/Platform/ScopedEnv.h"
#include "tests/Support/DiagCapture.h"
#include "tests/Support/FileText.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using EResult = CRuntimeFolderWatch::EResult;

constexpr const char* kLockName = "driver.lock";
constexpr const char* kPortName = "com.orvel.test.watched";
constexpr const char* kNotice = "com.orvel.test.watchedNotice";

class RuntimeFolderWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mLock->IsTaken());
        ASSERT_NE(mPort, nullptr);
        ASSERT_TRUE(mNotices.AddObserver(this, std::string(kNotice), std::nullopt,
                                         [this](const plat::Notification&) { ++mHeard; }));
    }

    // Whether a notice another program posts into the runtime folder reaches
    // the watched centre.
    bool NoticesReachUs()
    {
        const int before = mHeard;
        plat::DistributedNotificationCenter other;
        other.Post(plat::Notification{kNotice, std::nullopt, {}});
        mNotices.ProcessPending();
        return mHeard == before + 1;
    }

    // Whether the port can be reached by its name and answers.
    static bool PortAnswers()
    {
        auto remote = plat::RemoteMessagePort::Lookup(kPortName);
        if (!remote) {
            return false;
        }
        // The port is served by this thread's loop: the request is sent
        // from a thread of its own while the loop runs.
        plat::MessagePortReply reply;
        bool answered = false;
        std::atomic<bool> finished{false};
        std::thread client([&] {
            answered = remote->SendRequest(5, {}, 5, 5, "", &reply) == plat::MessagePortResult::Success;
            finished = true;
        });
        while (!finished) {
            plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0.01, false);
        }
        client.join();
        return answered && reply == plat::MessagePortBytes{5};
    }

    orveltest::TempDir mRoot;
    const fs::path mRuntime = mRoot.Path() / "runtime";
    orveltest::ScopedEnv mEnv{"ORVEL_RUNTIME_DIR", mRuntime.string()};
    std::optional<plat::InstanceLock> mLock = plat::InstanceLock::Take(kLockName);
    std::shared_ptr<plat::LocalMessagePort> mPort = [] {
        auto port = plat::LocalMessagePort::Create(
            kPortName, [](int32_t id, const plat::MessagePortBytes&) -> plat::MessagePortReply {
                return plat::MessagePortBytes{static_cast<uint8_t>(id)};
            });
        if (port) {
            port->AddToRunLoop(plat::RunLoop::Main(), plat::kDefaultRunLoopMode);
        }
        return port;
    }();
    plat::DistributedNotificationCenter mNotices;   // the runtime folder's
    int mHeard = 0;
    CRuntimeFolderWatch mWatch{*mLock, kLockName, mNotices};
    orveltest::DiagCapture mDiag;
};

// The folder removed: the lock is taken again in a folder made again
// private, and the port and the notifications socket bound anew; until
// then nothing is done. The notifications socket removed alone comes back
// alone.
TEST_F(RuntimeFolderWatchTest, ARemovedFolderIsMadeAgainWithTheLockAndTheSockets)
{
    EXPECT_EQ(mWatch.Check(mPort.get()), EResult::Kept);
    EXPECT_TRUE(NoticesReachUs());
    fs::remove_all(mRuntime);
    EXPECT_EQ(mWatch.Check(mPort.get()), EResult::Mended);
    EXPECT_TRUE(mLock->StillHeld());
    EXPECT_EQ(orveltest::ReadFile(mRuntime / kLockName), std::to_string(::getpid()) + "\n");
    EXPECT_EQ(fs::status(mRuntime).permissions(), fs::perms::owner_all);
    EXPECT_TRUE(mPort->HoldsItsName());
    EXPECT_TRUE(PortAnswers());
    EXPECT_TRUE(mNotices.HoldsItsName());
    EXPECT_TRUE(NoticesReachUs());
    EXPECT_EQ(mWatch.Check(mPort.get()), EResult::Kept);
    EXPECT_EQ(plat::InstanceLock::Take(kLockName).GetStatus(), plat::InstanceLock::Status::Held);

    fs::remove(mNotices.SocketPath());
    EXPECT_FALSE(NoticesReachUs());
    EXPECT_EQ(mWatch.Check(mPort.get()), EResult::Mended);
    EXPECT_TRUE(NoticesReachUs());
    const std::string back = "the runtime folder " + mRuntime.string() + " lost the driver's lock or sockets; they are back";
    EXPECT_EQ(mDiag.SyslogMessages(), (std::vector<std::string>{back, back}));
}

// What cannot be mended now (a folder made again open to others, something
// in the way of the port or of the notifications folder) is said once,
// however many looks find it, and mended at the first look after it was put
// right.
TEST_F(RuntimeFolderWatchTest, WhatCannotBeMendedIsSaidOnceAndMendedOnceItCan)
{
    fs::remove_all(mRuntime);
    fs::create_directory(mRuntime);
    fs::permissions(mRuntime, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
    EXPECT_EQ(mWatch.Check(mPort.get()), EResult::Waiting);
    EXPECT_EQ(mWatch.Check(mPort.get()), EResult::Waiting);
    EXPECT_TRUE(fs::is_empty(mRuntime)) << "nothing put into a folder open to others";

    fs::permissions(mRuntime, fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(mRuntime / kPortName) << "in the way\n";
    EXPECT_EQ(mWatch.Check(mPort.get()), EResult::Waiting);
    EXPECT_TRUE(mLock->StillHeld()) << "the lock is taken before the port";
    EXPECT_EQ(mWatch.Check(mPort.get()), EResult::Waiting);

    std::ofstream(mRuntime / "notifications") << "in the way\n";
    fs::remove(mRuntime / kPortName);
    EXPECT_EQ(mWatch.Check(mPort.get()), EResult::Waiting);
    EXPECT_TRUE(mPort->HoldsItsName()) << "the port is bound before the notifications socket";
    EXPECT_EQ(mWatch.Check(mPort.get()), EResult::Waiting);

    fs::remove(mRuntime / "notifications");
    EXPECT_EQ(mWatch.Check(mPort.get()), EResult::Mended);
    EXPECT_TRUE(PortAnswers());
    EXPECT_TRUE(NoticesReachUs());
    const std::string folder = mRuntime.string();
    EXPECT_EQ(mDiag.SyslogMessages(),
              (std::vector<std::string>{
                  "the lock on the runtime folder is gone and cannot be taken again: the runtime folder " + folder +
                      " is open to others (mode 0705); it must be private (mode 0700); the port stays closed "
                      "until it can",
                  "Unable to open the message port again: " + folder + "/" + kPortName +
                      " is in the way of the message port: it is not a socket",
                  "Unable to open the notifications socket again: the notifications folder " + folder +
                      "/notifications is not a private folder of this user",
                  "the runtime folder " + folder + " lost the driver's lock or sockets; they are back"}));
}

// Another instance holding the lock by the time of the look: the watch
// gives way, naming that instance and the folder, and takes nothing.
TEST_F(RuntimeFolderWatchTest, AnotherHoldingTheLockIsGivenWay)
{
    fs::remove_all(mRuntime);
    const plat::InstanceLock other = plat::InstanceLock::Take(kLockName);
    ASSERT_TRUE(other.IsTaken());
    EXPECT_EQ(mWatch.Check(mPort.get()), EResult::Yield);
    EXPECT_FALSE(mLock->StillHeld());
    EXPECT_FALSE(mPort->HoldsItsName()) << "the port is left unbound";
    EXPECT_FALSE(mNotices.HoldsItsName()) << "the notifications socket is left unbound";
    EXPECT_EQ(mDiag.SyslogMessages(),
              std::vector<std::string>{"another glidewell (process " + std::to_string(::getpid()) +
                                       ") has taken the runtime folder " + mRuntime.string() +
                                       " over; this one stops and leaves the preferences to it"});
}

} // namespace
