/*
 * Tests the notification layer. A distributed centre encodes each Notification into a fixed
 * datagram, posts it to every peer socket in a shared folder, and decodes and filters what it
 * reads when ProcessPending or the main run loop drains its socket. Senders are checked by
 * credentials, and folders must be private to the owner. The centre can also recover when its
 * socket name is removed or replaced. The in-process centre and the plain observer list are tested
 * too, as synchronous delivery to matching observers.
 */
#include "Platform/Notifications.h"

#include "Platform/RunLoop.h"
#include "tests/Platform/ScopedEnv.h"
#include "tests/Support/TestEnvironment.h"
#include "tests/Support/UnixSockets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using plat::DistributedNotificationCenter;
using plat::Notification;

// Builds one notice with a name, an object, and a userInfo entry of integer kind and one of text
// kind. Tests compare against a fresh copy, and observers filtering on "Q" and "id" select it.
Notification QuitNotice()
{
    Notification n;
    n.name = "Q";
    n.object = "id";
    n.userInfo["processID"] = int64_t{258};
    n.userInfo["bundleURL"] = std::string("/A");
    return n;
}

TEST(PlatformNotifications, DatagramLayoutIsFixed)
{
    const std::vector<uint8_t> expected = {
        'O', 'D', 'N', '1',
        0x01, 0x00, 'Q',                       // name
        0x01, 0x02, 0x00, 'i', 'd',            // object
        0x02, 0x00,                            // two entries, in key order
        0x09, 0x00, 'b', 'u', 'n', 'd', 'l', 'e', 'U', 'R', 'L',
        0x04, 0x02, 0x00, 0x00, 0x00, '/', 'A',
        0x09, 0x00, 'p', 'r', 'o', 'c', 'e', 's', 's', 'I', 'D',
        0x01, 0x02, 0x01, 0, 0, 0, 0, 0, 0,
    };
    // Encoding must be byte-exact. userInfo entries come out sorted by key, so "bundleURL"
    // precedes "processID" whatever their insertion order.
    const auto bytes = DistributedNotificationCenter::Encode(QuitNotice());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, expected);
    // Decoding the hand-written bytes must give back an equal Notification, so the layout is
    // pinned in both directions.
    EXPECT_EQ(DistributedNotificationCenter::Decode(expected.data(), expected.size()), QuitNotice());

    // Floating-point and boolean values are checked only by a round trip, not against fixed bytes.
    Notification kinds;
    kinds.name = "K";
    kinds.userInfo["d"] = 1.5;
    kinds.userInfo["b"] = true;
    const auto more = DistributedNotificationCenter::Encode(kinds);
    ASSERT_TRUE(more);
    EXPECT_EQ(DistributedNotificationCenter::Decode(more->data(), more->size()), kinds);
}

TEST(PlatformNotifications, DecoderRefusesDamagedDatagrams)
{
    const auto good = *DistributedNotificationCenter::Encode(QuitNotice());
    // Every strict prefix must be refused, including cut 0 (no bytes at all), so no field may be
    // read past the given size.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        EXPECT_FALSE(DistributedNotificationCenter::Decode(good.data(), cut)) << cut;
    }
    // One extra byte after a complete datagram is refused too: decoding must consume exactly the
    // whole buffer.
    auto trailing = good;
    trailing.push_back(0);
    EXPECT_FALSE(DistributedNotificationCenter::Decode(trailing.data(), trailing.size()));
    auto badType = good;
    // Index 25 is the first byte after the "bundleURL" key: 4 magic, 3 name, 5 object, 2 count and
    // 11 key bytes precede it. Writing 9 there gives the value an unknown kind.
    badType[25] = 9;
    EXPECT_FALSE(DistributedNotificationCenter::Decode(badType.data(), badType.size()));
    auto hugeText = good;
    hugeText[26] = 0xFF;   // text length far beyond the datagram
    EXPECT_FALSE(DistributedNotificationCenter::Decode(hugeText.data(), hugeText.size()));

    Notification tooBig;
    tooBig.name = "big";
    // A text value of exactly kMaxNotificationSize characters already makes the whole datagram
    // exceed the limit once the header and key are added, so Encode yields nothing.
    tooBig.userInfo["x"] = std::string(DistributedNotificationCenter::kMaxNotificationSize, 'x');
    EXPECT_FALSE(DistributedNotificationCenter::Encode(tooBig));
}

TEST(PlatformNotifications, OnlyThisUsersNoticesCount)
{
    const uid_t self = 1000;
    // Only the second credential field is compared with self here: 1000 is accepted, 1001 refused,
    // 0 refused. A sender with no credentials at all (nullopt) is always refused.
    EXPECT_TRUE(DistributedNotificationCenter::AcceptSender(plat::SenderCredentials{42, 1000, 1000}, self));
    EXPECT_FALSE(DistributedNotificationCenter::AcceptSender(plat::SenderCredentials{42, 1001, 1000}, self));
    EXPECT_FALSE(DistributedNotificationCenter::AcceptSender(plat::SenderCredentials{1, 0, 0}, self));
    EXPECT_FALSE(DistributedNotificationCenter::AcceptSender(std::nullopt, self));
}

TEST(PlatformNotifications, TwoObserversHearOnePost)
{
    orveltest::TempDir dir;
    const std::string folder = (dir.Path() / "notes").string();
    DistributedNotificationCenter a(folder);
    DistributedNotificationCenter b(folder);
    std::vector<Notification> heardByA;
    std::vector<Notification> heardByB;
    // Only the address of key matters, as the observer's identity. Both centres use the same
    // address, which shows registrations are per centre.
    int key;
    // nullopt name and object match every notice, while b's registration matches only name "Q"
    // with object "id".
    ASSERT_TRUE(a.AddObserver(&key, std::nullopt, std::nullopt, [&](const Notification& n) { heardByA.push_back(n); }));
    ASSERT_TRUE(b.AddObserver(&key, std::string("Q"), std::string("id"),
                              [&](const Notification& n) { heardByB.push_back(n); }));

    ASSERT_TRUE(a.Post(QuitNotice()));
    Notification other = QuitNotice();
    other.object = "another";
    ASSERT_TRUE(a.Post(other));
    // Nothing arrives inside the post.
    EXPECT_TRUE(heardByA.empty());

    // ProcessPending counts datagrams read, not matches. a hears its own two posts because it has
    // a socket in the shared folder, and b reads both but only one passes its filter.
    EXPECT_EQ(a.ProcessPending(), 2u);
    EXPECT_EQ(b.ProcessPending(), 2u);   // both arrive, one matches
    ASSERT_EQ(heardByA.size(), 2u);
    EXPECT_EQ(heardByA[0], QuitNotice());
    ASSERT_EQ(heardByB.size(), 1u);
    EXPECT_EQ(heardByB[0], QuitNotice());

    // Removing by name and object ends exactly that registration.
    b.RemoveObserver(&key, std::string("Q"), std::string("id"));
    ASSERT_TRUE(a.Post(QuitNotice()));
    b.ProcessPending();
    EXPECT_EQ(heardByB.size(), 1u);

    // To this process only.
    ASSERT_TRUE(b.PostToThisProcess(QuitNotice()));
    EXPECT_EQ(a.ProcessPending(), 1u);   // the earlier post only
}

TEST(PlatformNotifications, StaleSocketsAreCleared)
{
    orveltest::TempDir dir;
    const auto folder = dir.Path() / "notes";
    std::filesystem::create_directory(folder);
    // The folder is made owner-only first, because a centre refuses a folder open to others.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    // A socket left behind by a process that died without cleaning up.
    const std::string stale = (folder / "999999-0").string();
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", stale.c_str());
    // Closing without unlinking leaves a socket file that nobody reads. The post below must remove
    // it rather than fail on it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);

    DistributedNotificationCenter live(folder.string());
    EXPECT_TRUE(live.Post(QuitNotice()));
    EXPECT_FALSE(std::filesystem::exists(stale));
}

// A process's socket whose name went (the runtime folder cleaned away, the
// socket removed or something put in its place) hears no more posts until
// it is bound anew at its name, the folders made again private; notices
// that reached it before are delivered first. A folder made again open to
// others is not used, and observers that could not get a socket get one
// once it can be made. A post never makes the runtime folder open to
// others, and a centre that goes leaves what now stands at its name.
TEST(PlatformNotifications, ASocketWhoseNameWentIsBoundAnewAndHearsAgain)
{
    namespace fs = std::filesystem;
    const orveltest::TempDir dir;
    const fs::path runtime = dir.Path() / "run";
    orveltest::ScopedEnv env("ORVEL_RUNTIME_DIR", runtime.string());
    DistributedNotificationCenter center;   // the runtime folder's
    int heard = 0;
    ASSERT_TRUE(center.AddObserver(&heard, std::string("Q"), std::nullopt, [&](const Notification&) { ++heard; }));
    const std::string path = center.SocketPath();
    ASSERT_EQ(fs::path(path).parent_path(), runtime / "notifications");
    // A fresh centre posts one notice and center drains its socket. The result is true only if
    // exactly one more "Q" notice was heard.
    const auto reaches = [&] {
        const int before = heard;
        DistributedNotificationCenter other;
        other.Post(QuitNotice());
        center.ProcessPending();
        return heard == before + 1;
    };
    ASSERT_TRUE(reaches());
    EXPECT_TRUE(center.HoldsItsName());
    std::string problem = "unset";
    // With the name intact, Rebind succeeds and still clears problem to the empty string.
    EXPECT_TRUE(center.Rebind(&problem)) << "nothing to do";
    EXPECT_EQ(problem, "");

    std::vector<orveltest::SNameSpoil> cases = orveltest::WaysANameGoes(runtime, path, SOCK_DGRAM);
    cases.push_back({"a file in its place", [&] {
                         fs::remove(path);
                         std::ofstream(path) << "x";
                     }});
    for (const orveltest::SNameSpoil& c : cases) {
        SCOPED_TRACE(c.what);
        // After each spoil, the centre no longer holds its name and hears nothing. Rebind must
        // restore the same path, make both folders 0700 again, and hear again.
        c.spoil();
        EXPECT_FALSE(center.HoldsItsName());
        EXPECT_FALSE(reaches());
        problem = "unset";
        EXPECT_TRUE(center.Rebind(&problem));
        EXPECT_EQ(problem, "");
        EXPECT_TRUE(center.HoldsItsName());
        EXPECT_EQ(center.SocketPath(), path);
        EXPECT_EQ(fs::status(runtime).permissions(), fs::perms::owner_all);
        EXPECT_EQ(fs::status(runtime / "notifications").permissions(), fs::perms::owner_all);
        EXPECT_TRUE(reaches());
    }

    // What came before the name went.
    const int before = heard;
    // This notice reaches the old socket before its name is removed. Rebind must deliver it while
    // moving to the new socket, raising heard by one without any ProcessPending call.
    DistributedNotificationCenter().Post(QuitNotice());
    fs::remove(path);
    EXPECT_TRUE(center.Rebind());
    EXPECT_EQ(heard, before + 1);

    // A post of this process's own after the folder went makes it private.
    fs::remove_all(runtime);
    // A post recreates the missing runtime folder as owner-only.
    EXPECT_TRUE(center.Post(QuitNotice()));
    EXPECT_EQ(fs::status(runtime).permissions(), fs::perms::owner_all);

    fs::remove_all(runtime);
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
    // A 0755 folder is refused. Rebind fails, problem names the folder and both modes, and the
    // post creates nothing inside it.
    EXPECT_FALSE(center.Rebind(&problem));
    EXPECT_EQ(problem, "the runtime folder " + runtime.string() +
                           " is open to others (mode 0755); it must be private (mode 0700)");
    EXPECT_FALSE(center.Post(QuitNotice()));
    EXPECT_TRUE(fs::is_empty(runtime));
    DistributedNotificationCenter waiting;
    // A centre with no observers needs no socket, so it holds its name trivially.
    EXPECT_TRUE(waiting.HoldsItsName()) << "nothing to hold";
    int waited = 0;
    // AddObserver fails to get a socket, but the registration is kept. From then on HoldsItsName
    // reports false until a later Rebind binds one.
    EXPECT_FALSE(waiting.AddObserver(&waited, std::nullopt, std::nullopt, [&](const Notification&) { ++waited; }));
    EXPECT_FALSE(waiting.HoldsItsName()) << "an observer waits for a socket";

    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    EXPECT_TRUE(center.Rebind());
    EXPECT_TRUE(waiting.Rebind());
    EXPECT_TRUE(waiting.HoldsItsName());
    EXPECT_TRUE(reaches());
    waiting.ProcessPending();
    // waiting's socket is bound by the time reaches() posts, so it reads that one notice as well.
    EXPECT_EQ(waited, 1);

    // Gone, a centre takes away only a name that is still its own.
    {
        DistributedNotificationCenter leaving;
        ASSERT_TRUE(leaving.AddObserver(&waited, std::nullopt, std::nullopt, [](const Notification&) {}));
        fs::remove(leaving.SocketPath());
        std::ofstream(leaving.SocketPath()) << "x";
    }
    // The destructor left the plain file put at leaving's name. Together with center's and
    // waiting's sockets, that makes 3 entries.
    EXPECT_EQ(std::distance(fs::directory_iterator(runtime / "notifications"), fs::directory_iterator()), 3);
}

TEST(PlatformNotifications, ObserverMayRemoveItselfWhileHearing)
{
    plat::NotificationObservers observers;
    int first;
    int second;
    int calls = 0;
    observers.Add(&first, std::nullopt, std::nullopt, [&](const Notification&) {
        ++calls;
        observers.Remove(&second, std::nullopt, std::nullopt);
    });
    observers.Add(&second, std::nullopt, std::nullopt, [&](const Notification&) { ++calls; });
    // Observers run in the order they were added. Removing second inside first's callback takes
    // effect within the same delivery, so only one call is made and counted.
    EXPECT_EQ(observers.Deliver(QuitNotice()), 1u);
    EXPECT_EQ(calls, 1);
}

TEST(PlatformNotifications, LocalCentreDeliversAtOnceByName)
{
    // Default() is shared across tests, so the observer is removed before the test ends.
    auto& center = plat::LocalNotificationCenter::Default();
    int observer;
    int heard = 0;
    center.AddObserver(&observer, std::string("SessionActive"), [&](const Notification&) { ++heard; });
    // Local posts are delivered synchronously, filtered by name alone. "Other" reaches nobody.
    center.Post(Notification{"SessionActive", std::nullopt, {}});
    center.Post(Notification{"Other", std::nullopt, {}});
    EXPECT_EQ(heard, 1);
    // Removing by observer alone drops its registration, whatever the name.
    center.RemoveObserver(&observer);
    center.Post(Notification{"SessionActive", std::nullopt, {}});
    EXPECT_EQ(heard, 1);
}

TEST(PlatformNotifications, MainLoopDeliversDistributedNotices)
{
    orveltest::TempDir dir;
    DistributedNotificationCenter center((dir.Path() / "notes").string());
    int heard = 0;
    center.AddObserver(this, std::string("Q"), std::nullopt, [&](const Notification&) { ++heard; });
    ASSERT_TRUE(center.Post(QuitNotice()));
    // A local datagram is in the socket when the post returns.
    plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
    EXPECT_EQ(heard, 1);
}

} // namespace
