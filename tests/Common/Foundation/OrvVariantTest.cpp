/*
 * Tests the typed observable node template, through its Bool, Int, Double and String node types
 * and direct instantiations, covering subscription, reading and writing settings, packet command
 * handling and locking. Each test builds nodes on the stack and subscribes the fixture's three
 * TestSubscriber objects through Recorder, so the shared CallLog shows who heard which node and in
 * what order. DiagCapture gathers assertions and syslog lines so tests can require a broken
 * expectation, or a log line for bad stored data. The fixture clears the process-wide quit flag
 * around every test because the driver-quit test leaves it set.
 */
#include "tests/Common/Foundation/TreeTestSupport.h"
#include "tests/Support/DiagCapture.h"

#include "Common/Foundation/NotificationManager.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Settings/SettingsMap.h"
#include "Common/Settings/SettingsNULL.h"
#include "Common/Settings/SettingsObject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using namespace orveltest;

// A value that owns storage: it may only be handed over inside the process.
struct LocalCurve {
    // Only inequality is defined; it compares the two point lists element by element.
    std::vector<double> points;
    bool operator!=(const LocalCurve& other) const { return points != other.points; }
};

// WriteEntry writes nothing and ReadEntry hands back the current value, so settings never change a
// curve node; kInProcessOnly comes from the defaults base, and the later static_assert requires it
// to be true.
template <>
struct OrvVariantTraits<LocalCurve> : OrvVariantTraitsDefaults<LocalCurve> {
    static void WriteEntry(CSettingsMap&, const std::string&, const LocalCurve&) {}
    static LocalCurve ReadEntry(const CSettingsMap&, const std::string&, const LocalCurve& current) { return current; }
};

namespace {

class OrvVariantTest : public ::testing::Test {
protected:
    // A quit left set by an earlier test would make every node refuse subscribers, so the flag is
    // cleared before and after each test.
    void SetUp() override { COrvObservable::SetQuitInProcess(false); }
    void TearDown() override { COrvObservable::SetQuitInProcess(false); }

    // Nodes register with the manager's driver-quit notification when they get their first
    // subscriber and unregister after their last, so this count shows that registration.
    static size_t QuitSubscribers()
    {
        return CNotificationManager::GetInstance()->SubscriberCount(eNotifyDriverQuit);
    }

    // The expectations show that each call of the returned callback appends a pair of this
    // subscriber and the object the node passed.
    OrvCallback Recorder(COrvGeneric* who) { return log.For(who); }

    using Heard = CallLog::Call;
    CallLog log;
    // A reference to the log's own vector, so clearing heard also clears what later calls append
    // to.
    std::vector<Heard>& heard = log.calls;
    // Elements of one array have ascending addresses, which the ordering tests rely on: subs[0] <
    // subs[1] < subs[2].
    TestSubscriber subs[3];
};

// ---- Subscription -----------------------------------------------------------

TEST_F(OrvVariantTest, SubscribeCallsOnceAtOnceAndEverySetNotifies)
{
    IntNode node(5, nullptr, "Rate", EParameterIDCount);
    const size_t before = QuitSubscribers();
    // Subscribe calls the new callback at once, so one entry is heard before any set.
    EXPECT_TRUE(node.Subscribe(Recorder(&subs[0]), &subs[0], ""));
    EXPECT_EQ(heard, (std::vector<Heard>{{&subs[0], &node}}));
    // The count rises by one with the first subscriber only.
    EXPECT_EQ(QuitSubscribers(), before + 1);  // registered with its first subscriber

    // SetVal notifies even when the value is unchanged, so the two sets plus the first call give
    // three entries.
    node.SetVal(5);  // unchanged, still heard
    node.SetVal(6);
    EXPECT_EQ(heard.size(), 3u);
    EXPECT_EQ(node.GetVal(), 6);

    // The same subscriber again: one entry, holding the second callback.
    heard.clear();
    int second = 0;
    // The same subscriber with a path equal to the node's name replaces its callback: second is
    // called at once (1) and on the next set (2), while the recorder is never called again.
    EXPECT_TRUE(node.Subscribe([&second](COrvGeneric*) -> uint16_t { ++second; return 0; }, &subs[0], "Rate"));
    EXPECT_EQ(second, 1);
    node.SetVal(7);
    EXPECT_EQ(second, 2);
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(node.SubscriberCount(), 1u);

    // Removing a subscriber that never subscribed returns false and leaves the node unchanged.
    EXPECT_FALSE(node.Unsubscribe(&subs[1], ""));
    EXPECT_TRUE(node.Unsubscribe(&subs[0], ""));
    // After the last subscriber leaves, the quit registration is dropped, and the next set calls
    // nobody.
    EXPECT_EQ(QuitSubscribers(), before);  // unregistered with its last
    node.SetVal(8);
    EXPECT_EQ(second, 2);
}

TEST_F(OrvVariantTest, SubscribersAreCalledInAscendingPointerOrder)
{
    // Subscribed in the order 2, 0, 1 but delivered by ascending subscriber address, so the order
    // of subscribing does not matter.
    BoolNode node(false, nullptr, "TouchEnabled", EParameterIDTouchEnabled);
    node.Subscribe(Recorder(&subs[2]), &subs[2], "");
    node.Subscribe(Recorder(&subs[0]), &subs[0], "");
    node.Subscribe(Recorder(&subs[1]), &subs[1], "");
    heard.clear();
    node.SetVal(true);
    EXPECT_EQ(heard, (std::vector<Heard>{{&subs[0], &node}, {&subs[1], &node}, {&subs[2], &node}}));
    for (auto& s : subs) {
        node.Unsubscribe(&s, "");
    }
}

TEST_F(OrvVariantTest, RefusedSubscriptionsAndBrokenExpectations)
{
    const size_t before = QuitSubscribers();
    DiagCapture diag;
    BoolNode node(false, nullptr, "TouchEnabled", EParameterIDTouchEnabled);
    // An empty callback is refused outright: nothing is stored and nothing registers for quit.
    EXPECT_FALSE(node.Subscribe(OrvCallback(), &subs[0], ""));
    EXPECT_EQ(QuitSubscribers(), before);
    EXPECT_EQ(node.SubscriberCount(), 0u);

    // A path that is neither empty nor the node's name is still accepted, but it raises the
    // assertion checked next.
    EXPECT_TRUE(node.Subscribe(Recorder(&subs[0]), &subs[0], "Other"));
    EXPECT_TRUE(diag.HasAssertion("path_I.empty() || (path_I == GetName())"));
    EXPECT_TRUE(node.Unsubscribe(&subs[0], ""));

    // A node without a name does not notify, but takes subscribers.
    diag.Clear();
    heard.clear();
    // With an empty name, NotifyOn is false, and subscribing raises two assertions, one from the
    // node and one from its quit registration, yet still succeeds.
    BoolNode unnamed(false, nullptr, "", EParameterIDTouchEnabled);
    EXPECT_FALSE(unnamed.NotifyOn());
    EXPECT_TRUE(unnamed.Subscribe(Recorder(&subs[0]), &subs[0], ""));
    EXPECT_TRUE(diag.HasAssertion("!GetName().empty()"));
    EXPECT_TRUE(diag.HasAssertion("!wObs->GetName().empty()"));   // as the process's quit subscriber
    unnamed.SetVal(true);
    // The subscribe call and the set together leave exactly one entry.
    EXPECT_EQ(heard.size(), 1u);
    unnamed.Unsubscribe(&subs[0], "");

    diag.Clear();
    // A leaf answers any path with itself, raising the path assertion when the path is not its
    // name.
    EXPECT_EQ(node.RequestDataX("Anything"), &node);
    EXPECT_TRUE(diag.HasAssertion("path_I.empty() || (path_I == GetName())"));
    // A default-constructed key finds no child on a leaf.
    EXPECT_EQ(node.GetChild(OBJECT_KEY()), nullptr);
}

TEST_F(OrvVariantTest, CallbacksMayChangeSubscriptionsWhileBeingNotified)
{
    IntNode node(0, nullptr, "Rate", EParameterIDCount);
    TestSubscriber& first = subs[0];
    TestSubscriber& second = subs[1];
    TestSubscriber& late = subs[2];
    int firstCalls = 0, secondCalls = 0, lateCalls = 0;

    // The first removes itself and the second, then subscribes a newcomer.
    node.Subscribe(
        [&](COrvGeneric*) -> uint16_t {
            // The first call comes from Subscribe itself; the second, during SetVal(1), removes
            // both subscribers and adds late, whose callback runs once right away.
            if (++firstCalls == 2) {
                node.Unsubscribe(&first, "");
                node.Unsubscribe(&second, "");
                node.Subscribe([&](COrvGeneric*) -> uint16_t { ++lateCalls; return 0; }, &late, "");
            }
            return 0;
        },
        &first, "");
    // Its one call happens here at subscription; first has the lower address, so during SetVal(1)
    // it runs first and removes second before its turn.
    node.Subscribe([&](COrvGeneric*) -> uint16_t { ++secondCalls; return 0; }, &second, "");
    node.SetVal(1);
    EXPECT_EQ(firstCalls, 2);
    EXPECT_EQ(secondCalls, 1);  // removed during the delivery: skipped
    // A subscriber added during a delivery is not called by that delivery.
    EXPECT_EQ(lateCalls, 1);    // its own first call, not this delivery
    // Only late remains, so this set raises lateCalls to 2 and leaves firstCalls at 2.
    node.SetVal(2);
    EXPECT_EQ(firstCalls, 2);
    EXPECT_EQ(lateCalls, 2);

    // A callback that replaces itself and sets the node again (nested).
    int replaced = 0;
    // Replaces late's counting callback; its own immediate call sees the value 2 and does nothing.
    node.Subscribe(
        [&](COrvGeneric*) -> uint16_t {
            // When the value is 3, the callback swaps in a counting callback (its immediate call
            // gives replaced = 1) and sets 4, whose nested delivery gives replaced = 2.
            if (node.GetVal() == 3) {
                node.Subscribe([&](COrvGeneric*) -> uint16_t { ++replaced; return 0; }, &late, "");
                node.SetVal(4);
            }
            return 0;
        },
        &late, "");
    node.SetVal(3);
    EXPECT_EQ(node.GetVal(), 4);
    EXPECT_EQ(replaced, 2);  // its first call, then the nested set
    node.Unsubscribe(&late, "");
}

TEST_F(OrvVariantTest, DestructionTellsRemainingSubscribersWhenNotifying)
{
    const size_t before = QuitSubscribers();
    DiagCapture diag;
    {
        // Destroyed with two subscribers left: the node asserts that its callback list should be
        // empty, then calls each remaining subscriber with a null node, in ascending address
        // order.
        BoolNode node(false, nullptr, "Connected", EParameterIDTouchEnabled);
        node.Subscribe(Recorder(&subs[1]), &subs[1], "");
        node.Subscribe(Recorder(&subs[0]), &subs[0], "");
        heard.clear();
    }
    EXPECT_TRUE(diag.HasAssertion("mCallbacks.empty()"));
    EXPECT_EQ(heard, (std::vector<Heard>{{&subs[0], nullptr}, {&subs[1], nullptr}}));
    // The destructor also drops the node's quit registration.
    EXPECT_EQ(QuitSubscribers(), before);

    heard.clear();
    {
        BoolNode node(false, nullptr, "Connected", EParameterIDTouchEnabled);
        node.Subscribe(Recorder(&subs[0]), &subs[0], "");
        heard.clear();
        // With notifying off, destruction calls nobody, even though a subscriber remains.
        node.SetNotifyState(false);
    }
    EXPECT_TRUE(heard.empty());
}

TEST_F(OrvVariantTest, DriverQuitSilencesEveryNode)
{
    // Allocated on the heap so the test controls when it is destroyed, after the quit.
    auto* node = new BoolNode(false, nullptr, "Connected", EParameterIDTouchEnabled);
    node->Subscribe(Recorder(&subs[0]), &subs[0], "");
    heard.clear();

    // A driver quit sets the process quit flag and drops every subscriber of the node.
    CNotificationManager::GetInstance()->Notify(eNotifyDriverQuit, nullptr);
    EXPECT_TRUE(COrvObservable::GetQuitInProcess());
    EXPECT_EQ(node->SubscriberCount(), 0u);

    DiagCapture diag;
    // After a quit, Subscribe is refused and Unsubscribe finds nothing, but SetVal still stores
    // the value.
    EXPECT_FALSE(node->Subscribe(Recorder(&subs[1]), &subs[1], ""));
    node->SetVal(true);
    EXPECT_TRUE(node->GetVal());
    EXPECT_FALSE(node->Unsubscribe(&subs[0], ""));
    delete node;
    // Destroying it after a quit calls no one and raises no assertion about leftover callbacks.
    EXPECT_TRUE(heard.empty());
    EXPECT_FALSE(diag.HasAssertion("mCallbacks.empty()"));

    // The quit took the bus with it: the next user gets a fresh one, said.
    diag.Clear();
    // The quit also ended the manager; asking for it again creates a new one and raises the
    // assertion whose text is checked here.
    CNotificationManager::GetInstance();
    EXPECT_TRUE(diag.HasAssertion("\"mSelf != AlreadyQuit\""));
}

// ---- Settings forms ---------------------------------------------------------

TEST_F(OrvVariantTest, PlainAndVerboseSettingsForms)
{
    BoolNode flag(true, nullptr, "TouchEnabled", EParameterIDTouchEnabled);
    IntNode number(-3, nullptr, "Rate", EParameterIDCount);
    DoubleNode speed(1.5, nullptr, "CursorSpeed", EParameterIDCursorSpeed);
    StringNode text("", nullptr, "DisplayID", EParameterIDDisplayID);
    flag.SetVal(false);
    speed.SetVal(2.0);

    // The plain form writes a single entry under the node's name; the flag has been set to false,
    // so the default true is not what comes back.
    EXPECT_FALSE(flag.ToSettings(false)->BoolForKeyWithDefault("TouchEnabled", true));
    EXPECT_EQ(number.ToSettings(false)->IntegerForKeyWithDefault("Rate", int64_t{0}), -3);
    EXPECT_DOUBLE_EQ(speed.ToSettings(false)->DoubleForKeyWithDefault("CursorSpeed", 0), 2.0);
    // An empty string writes no entry in either form.
    EXPECT_EQ(text.ToSettings(false)->ObjectCount(), 0u);  // an empty text writes nothing
    EXPECT_EQ(text.ToSettings(true)->ObjectCount(), 0u);

    // The verbose form writes a map under the name, holding Value (2.0, as set) and Default (1.5,
    // from the constructor).
    auto verbose = speed.ToSettings(true)->ObjectForKey<CSettingsMap>("CursorSpeed");
    ASSERT_TRUE(verbose);
    EXPECT_DOUBLE_EQ(verbose->DoubleForKeyWithDefault("Value", 0), 2.0);
    EXPECT_DOUBLE_EQ(verbose->DoubleForKeyWithDefault("Default", 0), 1.5);

    text.SetVal("abc");
    auto textVerbose = text.ToSettings(true)->ObjectForKey<CSettingsMap>("DisplayID");
    ASSERT_TRUE(textVerbose);
    EXPECT_EQ(textVerbose->StringForKeyWithDefault("Value", ""), "abc");
    // The text's default is the empty string, so its verbose map holds Value but no Default key.
    EXPECT_FALSE(textVerbose->IsKeyPresent("Default"));
}

TEST_F(OrvVariantTest, ReadingEntriesByTheirKind)
{
    struct Case {
        const char* description;
        std::function<void(CSettingsMap&)> entry;
        bool flag;
        int number;
        double speed;
    };
    // Starting from flag=false, number=7, speed=1.0 under the same key "V".
    const Case cases[] = {
        {"string text 1", [](CSettingsMap& m) { m.SetKeyAndString("V", "1"); }, true, 1, 1.0},
        {"string text abc", [](CSettingsMap& m) { m.SetKeyAndString("V", "abc"); }, false, 7, 1.0},
        {"string text padded", [](CSettingsMap& m) { m.SetKeyAndString("V", " 1.5 "); }, true, 7, 1.0},
        {"bool entry", [](CSettingsMap& m) { m.SetKeyAndBool("V", true); }, true, 7, 1.0},
        {"integer entry", [](CSettingsMap& m) { m.SetKeyAndInteger("V", 2); }, false, 2, 2.0},
        {"double entry", [](CSettingsMap& m) { m.SetKeyAndDouble("V", 2.5); }, false, 7, 2.5},
        {"keystroke text", [](CSettingsMap& m) { m.SetKeyAndKEString("V", "1"); }, false, 7, 1.0},
    };
    // Each node type reads the same entry by its own rules: a string "1" gives true and 1, a bool
    // entry changes only the flag, an integer entry also feeds the double, a double feeds only the
    // double, and keystroke text changes nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        BoolNode flag(false, nullptr, "V", EParameterIDTouchEnabled);
        IntNode number(7, nullptr, "V", EParameterIDCount);
        DoubleNode speed(1.0, nullptr, "V", EParameterIDCursorSpeed);
        auto map = CSettingsMap::New();
        c.entry(*map);
        flag.FromSettings(map);
        number.FromSettings(map);
        speed.FromSettings(map);
        EXPECT_EQ(flag.GetVal(), c.flag);
        EXPECT_EQ(number.GetVal(), c.number);
        EXPECT_DOUBLE_EQ(speed.GetVal(), c.speed);
    }

    // 0xFFFF in an unsigned short is written as 65535, not as -1.
    COrvVariant<unsigned short, ThreadPolicyUnsafeAccess> wide(0xFFFF, nullptr, "V", EParameterIDCount);
    EXPECT_EQ(wide.ToSettings(false)->IntegerForKeyWithDefault("V", int64_t{0}), 65535);
}

// A stored number that does not fit the node's type is not cut to another
// value: the node takes its default and one line says so.
TEST_F(OrvVariantTest, NumbersThatDoNotFitTheTypeGiveTheDefaultAndOneLine)
{
    // A 32-bit enum class, so its range is 0 to 4294967295: 65536 and 70000 fit it, while 2^32
    // does not.
    enum class ESmall : uint32_t { eOne = 1 };
    struct Case {
        const char* description;
        std::function<void(CSettingsMap&)> entry;
        uint16_t level;     // a 16-bit level, default 1, set to 9 first
        int8_t offset;      // default -1, set to 3 first
        ESmall kind;        // default eOne, set to 5 first
        const char* line;   // "" when the value fits
    };
    // Builders for the two common entry kinds, so each case row needs only the value.
    const auto integer = [](int64_t value) { return [value](CSettingsMap& m) { m.SetKeyAndInteger("V", value); }; };
    const auto text = [](const char* value) { return [value](CSettingsMap& m) { m.SetKeyAndString("V", value); }; };
    const Case cases[] = {
        {"the wrapping example", integer(99999999999), 1, -1, ESmall{1}, "The saved value 99999999999 of V"},
        {"negative for unsigned", integer(-7), 1, -7, ESmall{1}, "The saved value -7 of V does not fit (0 to 65535)"},
        {"one past the top", integer(65536), 1, -1, ESmall{65536}, "The saved value 65536 of V"},
        {"top of 16 bits", integer(65535), 65535, -1, ESmall{65535}, "The saved value 65535 of V"},
        {"the lowest int8", integer(-128), 1, -128, ESmall{1}, "The saved value -128 of V does not fit (0 to"},
        {"zero", integer(0), 0, 0, ESmall{0}, ""},
        {"past 32 bits", integer(int64_t{1} << 32), 1, -1, ESmall{1}, "The saved value 4294967296 of V"},
        {"text past 16 bits", text("70000"), 1, -1, ESmall{70000}, "The saved value 70000 of V"},
        // Every other form that holds no integer: the default, never a
        // number read loosely from it, nor the current value kept quietly.
        {"text that is no number", text("abc"), 1, -1, ESmall{1}, "The saved value \"abc\" of V does not fit (0 to"},
        {"text past 64 bits", text("18446744073709551619"), 1, -1, ESmall{1},
         "The saved value 18446744073709551619 of V does not fit (0 to 65535); its default 1 is used."},
        {"text below 64 bits", text("-9223372036854775809"), 1, -1, ESmall{1},
         "The saved value -9223372036854775809 of V"},
        {"text between blanks", text("  2  "), 1, -1, ESmall{1}, "The saved value \"  2  \" of V"},
        {"hexadecimal text", text("0x10"), 1, -1, ESmall{1}, "The saved value \"0x10\" of V"},
        {"text with junk after", text("2abc"), 1, -1, ESmall{1}, "The saved value \"2abc\" of V"},
        {"text of a fraction", text("2.5"), 1, -1, ESmall{1}, "The saved value 2.5 of V"},
        {"a double", [](CSettingsMap& m) { m.SetKeyAndDouble("V", 2.5); }, 1, -1, ESmall{1},
         "The saved value 2.5 of V"},
        {"a double without a fraction", [](CSettingsMap& m) { m.SetKeyAndDouble("V", 3.0); }, 1, -1, ESmall{1},
         "The saved value 3.0 of V does not fit (0 to 65535); its default 1 is used."},
        {"text with a line break", text("1\n2"), 1, -1, ESmall{1}, "The saved value \"1\\x0a2\" of V"},
        {"a flag holds no number", [](CSettingsMap& m) { m.SetKeyAndBool("V", true); }, 9, 3, ESmall{5}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        DiagCapture diag;
        COrvVariant<uint16_t, ThreadPolicyUnsafeAccess> level(1, nullptr, "V", EParameterIDCount);
        COrvVariant<int8_t, ThreadPolicyUnsafeAccess> offset(-1, nullptr, "V", EParameterIDCount);
        COrvVariant<ESmall, ThreadPolicyUnsafeAccess> kind(ESmall::eOne, nullptr, "V", EParameterIDCount);
        // Values differing from the defaults, so a row shows whether reading kept the value or
        // fell back to the default.
        level.SetVal(9);
        offset.SetVal(3);
        kind.SetVal(ESmall{5});
        auto map = CSettingsMap::New();
        c.entry(*map);
        level.FromSettings(map);
        offset.FromSettings(map);
        kind.FromSettings(map);
        EXPECT_EQ(level.GetVal(), c.level);
        EXPECT_EQ(offset.GetVal(), c.offset);
        EXPECT_EQ(kind.GetVal(), c.kind);
        const std::vector<std::string> lines = diag.SyslogMessages();
        // A non-empty line must be the start of some logged line; checking only a prefix lets one
        // row's text cover every node that logs for it.
        if (*c.line != 0) {
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                    [&c](const std::string& l) { return l.find(c.line) == 0; }))
                << (lines.empty() ? "no line" : lines.front());
        } else {
            EXPECT_TRUE(lines.empty()) << lines.front();
        }
        // Every logged line, whichever node wrote it, must say that the value does not fit and
        // which default is used.
        for (const std::string& l : lines) {
            EXPECT_NE(l.find("does not fit"), std::string::npos) << l;
            EXPECT_NE(l.find("is used."), std::string::npos) << l;
        }
        // Bad stored data only logs a line; it never raises an assertion.
        EXPECT_TRUE(diag.Assertions().empty());
    }

    // A file's defaults that do not fit leave the node's own default.
    DiagCapture diag;
    COrvVariant<uint16_t, ThreadPolicyUnsafeAccess> level(1, nullptr, "V", EParameterIDCount);
    auto map = CSettingsMap::New();
    map->SetKeyAndInteger("V", -7);
    // Reading defaults from a file that holds a value out of range leaves both the value and the
    // default at 1, with exactly one line.
    level.DefaultFromSettings(map);
    EXPECT_EQ(level.GetVal(), 1);
    EXPECT_EQ(level.GetDefault(), 1);
    EXPECT_EQ(diag.SyslogMessages(),
              std::vector<std::string>{"The saved value -7 of V does not fit (0 to 65535); its default 1 is used."});
}

// Each stored form a preference file can hold a number in, read by that
// form's own reader into a node: a number not written exactly as one of the
// node's kind gives the default and one line, whatever the form.
TEST_F(OrvVariantTest, EveryStoredFormOfANumberIsReadStrictly)
{
    using Bytes = std::vector<unsigned char>;
    // Each builder wraps a single value under the key V in one stored format, so every row tests
    // the same key through a different reader.
    const auto xml = [](const std::string& element) {
        return CSettingsMap::ReadFromXMLBuffer("<root type=\"map\">" + element + "</root>");
    };
    const auto plist = [](const std::string& element) {
        return CSettingsMap::CastToMap(
            CSettingsObject::ReadFromXMLBuffer("<plist version=\"1.0\"><dict><key>V</key>" + element + "</dict></plist>"));
    };
    const auto json = [](const std::string& value) {
        return CSettingsMap::CastToMap(CSettingsObject::ReadFromJSONBuffer("{\"V\": " + value + "}"));
    };
    // The archive of a map {"V": item}.
    const auto binary = [](const Bytes& item) {
        // The leading bytes, ending in the key V, are the same for every row; each case supplies
        // only the item, followed by two closing zero bytes.
        Bytes archive = {0x02, 0x04, 0x4F, 0x72, 0x76, 0x6D, 0x60, 0x80, 0x0C, 0x01, 'V'};
        archive.insert(archive.end(), item.begin(), item.end());
        archive.insert(archive.end(), {0x00, 0x00});
        return CSettingsMap::CastToMap(CSettingsObject::ReadFromASN1Binary(archive));
    };
    struct Case {
        const char* what;
        CSettingsMapPtr map;
        // The row's real flag picks which node reads the map: the double node or the 16-bit one.
        bool real;      // a double node (default 0.5, set to 2 first), else a 16-bit one (default 1, set to 9)
        double value;
        std::string line;   // "" when it is taken
    };
    // Closing text for each rejection reason; each row's expected line is the quoted or bare
    // stored value followed by one of these.
    const std::string level = " of V does not fit (0 to 65535); its default 1 is used.";
    const std::string speed = " of V does not fit (a finite number); its default 0.5 is used.";
    const std::string past = " of V does not fit (a number past what a double holds; it takes a finite number); its "
                             "default 0.5 is used.";
    // 2^53+1 = 9007199254740993 has no exact double, since the nearest double is 9007199254740992,
    // so even the integer form is refused for a double node.
    const std::string whole =
        " of V does not fit (a whole number past 53 bits, which it cannot hold exactly); its default 0.5 is used.";
    // Integers are taken by a double node, but a whole-valued double such as 3.000000 is refused
    // by an integer node, and text with padding, a hex prefix or trailing junk is refused by both.
    const Case cases[] = {
        {"XML integer", xml("<V type=\"integer\">3</V>"), false, 3, ""},
        {"XML integer 2^63", xml("<V type=\"integer\">9223372036854775808</V>"), false, 1,
         "The saved value 9223372036854775808" + level},
        {"XML integer 2^64+3", xml("<V type=\"integer\">18446744073709551619</V>"), false, 1,
         "The saved value 18446744073709551619" + level},
        {"XML integer -2^63-1", xml("<V type=\"integer\">-9223372036854775809</V>"), false, 1,
         "The saved value -9223372036854775809" + level},
        {"XML integer between blanks", xml("<V type=\"integer\">  2  </V>"), false, 1,
         "The saved value \"  2  \"" + level},
        {"XML double for an integer", xml("<V type=\"double\">2.5</V>"), false, 1, "The saved value 2.5" + level},
        {"XML whole double for an integer", xml("<V type=\"double\">3.000000</V>"), false, 1,
         "The saved value 3.000000" + level},
        {"XML text in hexadecimal", xml("<V>0x10</V>"), false, 1, "The saved value \"0x10\"" + level},
        {"XML text between blanks", xml("<V>  2  </V>"), false, 1, "The saved value \"  2  \"" + level},
        {"XML double", xml("<V type=\"double\">-0.25</V>"), true, -0.25, ""},
        {"XML integer for a double", xml("<V type=\"integer\">3</V>"), true, 3, ""},
        {"XML double 1e400", xml("<V type=\"double\">1e400</V>"), true, 0.5, "The saved value 1e400" + past},
        {"XML double -1e400", xml("<V type=\"double\">-1e400</V>"), true, 0.5, "The saved value -1e400" + past},
        {"XML double inf", xml("<V type=\"double\">inf</V>"), true, 0.5, "The saved value inf" + past},
        {"XML double 2^53+1", xml("<V type=\"double\">9007199254740993</V>"), true, 0.5,
         "The saved value 9007199254740993" + whole},
        {"XML integer 2^53+1 for a double", xml("<V type=\"integer\">9007199254740993</V>"), true, 0.5,
         "The saved value 9007199254740993" + whole},
        {"XML double in hexadecimal", xml("<V type=\"double\">0x10</V>"), true, 0.5,
         "The saved value \"0x10\"" + speed},
        {"XML text with junk", xml("<V>2.5abc</V>"), true, 0.5, "The saved value \"2.5abc\"" + speed},
        {"XML text between blanks, double", xml("<V>  2  </V>"), true, 0.5, "The saved value \"  2  \"" + speed},
        {"property list integer", plist("<integer>2</integer>"), false, 2, ""},
        {"property list integer 2^64-1", plist("<integer>18446744073709551615</integer>"), false, 1,
         "The saved value 18446744073709551615" + level},
        {"property list real for an integer", plist("<real>7.0</real>"), false, 1, "The saved value 7.0" + level},
        {"property list real -1e400", plist("<real>-1e400</real>"), true, 0.5, "The saved value -1e400" + past},
        {"property list text between blanks", plist("<string> 2 </string>"), true, 0.5,
         "The saved value \" 2 \"" + speed},
        {"JSON integer", json("2"), false, 2, ""},
        {"JSON integer 2^64+3", json("18446744073709551619"), false, 1, "The saved value 18446744073709551619" + level},
        {"JSON double for an integer", json("3.0"), false, 1, "The saved value 3.0" + level},
        {"JSON double 1e400", json("1e400"), true, 0.5, "The saved value 1e400" + past},
        {"JSON text between blanks", json("\"  2  \""), false, 1, "The saved value \"  2  \"" + level},
        {"binary integer", binary({0x02, 0x01, 0x02}), false, 2, ""},
        {"binary integer of 9 bytes past 64 bits", binary({0x02, 0x09, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x03}), false, 1,
         "The saved value 18446744073709551619" + level},
        {"binary infinity", binary({0x41, 0x08, 0x7F, 0xF0, 0, 0, 0, 0, 0, 0}), true, 0.5,
         "The saved value inf" + past},
        {"binary text with junk", binary({0x0C, 0x04, '1', 'e', '3', 'x'}), true, 0.5,
         "The saved value \"1e3x\"" + speed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.map);
        DiagCapture diag;
        double value = 0;
        if (c.real) {
            DoubleNode node(0.5, nullptr, "V", EParameterIDCursorSpeed);
            node.SetVal(2.0);
            node.FromSettings(c.map);
            value = node.GetVal();
        } else {
            COrvVariant<uint16_t, ThreadPolicyUnsafeAccess> node(1, nullptr, "V", EParameterIDCount);
            node.SetVal(9);
            node.FromSettings(c.map);
            value = node.GetVal();
        }
        // Exact comparison holds because every accepted or default value here is exactly
        // representable.
        EXPECT_EQ(value, c.value);
        // Either no line or exactly this one line; no form may log twice.
        EXPECT_EQ(diag.SyslogMessages(), c.line.empty() ? std::vector<std::string>() : std::vector<std::string>{c.line});
        EXPECT_TRUE(diag.Assertions().empty());
    }
}

TEST_F(OrvVariantTest, FromSettingsNotifiesOnlyWhenTheEntryIsThere)
{
    IntNode node(7, nullptr, "Rate", EParameterIDCount);
    node.Subscribe(Recorder(&subs[0]), &subs[0], "");
    heard.clear();

    auto absent = CSettingsMap::New();
    absent->SetKeyAndInteger("Other", 1);
    auto nullEntry = CSettingsMap::New();
    nullEntry->SetKeyAndObject("Rate", nullptr);
    // A missing key, a null entry and a null map all leave the node silent; DefaultFromSettings
    // with a missing key is silent too.
    node.FromSettings(absent);
    node.FromSettings(nullEntry);
    node.FromSettings(nullptr);
    node.DefaultFromSettings(absent);
    EXPECT_TRUE(heard.empty());
    EXPECT_FALSE(node.SettingPresent(nullEntry));

    auto unreadable = CSettingsMap::New();
    unreadable->SetKeyAndDouble("Rate", 2.5);
    // The double 2.5 fails the integer node's check, yet the entry counts as present, so the value
    // (7, the default) is stored again and subscribers hear it once.
    node.FromSettings(unreadable);  // present but unreadable: stored again, heard
    EXPECT_EQ(node.GetVal(), 7);
    EXPECT_EQ(heard.size(), 1u);

    auto present = CSettingsMap::New();
    present->SetKeyAndInteger("Rate", 9);
    // A present entry read as the default sets both the default and the value to 9, so the node is
    // not modified, and subscribers hear it once.
    node.DefaultFromSettings(present);
    EXPECT_EQ(node.GetVal(), 9);
    EXPECT_EQ(node.GetDefault(), 9);
    EXPECT_FALSE(node.Modified());
    EXPECT_EQ(heard.size(), 2u);

    node.SetVal(3);
    EXPECT_TRUE(node.Modified());
    // Null data restores the default 9 and notifies again, bringing the count from 3 (after
    // SetVal(3)) to 4.
    node.SetData(nullptr, "Rate");  // back to the default
    EXPECT_EQ(node.GetVal(), 9);
    EXPECT_EQ(heard.size(), 4u);

    node.Unsubscribe(&subs[0], "");

    DoubleNode nan(0.0, nullptr, "X", EParameterIDCursorSpeed);
    // A NaN value counts as modified against the default 0.0.
    nan.SetVal(std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(nan.Modified());
}

// ---- Template packet handler ------------------------------------------------

struct PacketCase {
    const char* description;
    int32_t command;
    std::function<void(CEventPacket&)> data;
    uint16_t status;
    // The node starts at 5 over a default of 3, so an unchanged value is 5 and a get-default
    // answer is 3.
    int value;   // value afterwards
    int calls;   // subscriber calls
    // Expected assertion texts; bad data in a packet from inside this process counts as a broken
    // expectation.
    std::vector<std::string> assertions;  // a bad packet of this process is our own fault
};

TEST_F(OrvVariantTest, TemplatePacketHandler)
{
    const int32_t answer = 42;
    // Raised whenever a local packet fails, alongside its failure status.
    const std::vector<std::string> badData{"event_IO.Status() == ORVSTATUS_SUCCESS"};
    // The set case packs an int32; the int16 and double payloads fail on size, and commands the
    // node does not handle report not implemented without asserting.
    const PacketCase cases[] = {
        {"get", ECommandGet, nullptr, ORVSTATUS_SUCCESS, 5, 0, {}},
        {"get default", ECommandGetDefault, nullptr, ORVSTATUS_SUCCESS, 5, 0, {}},
        {"set", ECommandSet, [&](CEventPacket& p) { p.PackData_(answer); }, ORVSTATUS_SUCCESS, 42, 1, {}},
        {"set without data", ECommandSet, nullptr, ORVSTATUS_PACKET_NO_DATA, 5, 0, badData},
        {"set with short data", ECommandSet, [](CEventPacket& p) { p.PackData_(int16_t{9}); },
         ORVSTATUS_API_BAD_DATA_SIZE, 5, 0, badData},
        {"set with long data", ECommandSet, [](CEventPacket& p) { p.PackData_(2.0); }, ORVSTATUS_API_BAD_DATA_SIZE,
         5, 0, badData},
        {"flush", ECommandFlush, nullptr, ORVSTATUS_METHOD_NOT_IMPLEMENTED, 5, 0, {}},
        {"do nothing", ECommandDoNothing, nullptr, ORVSTATUS_METHOD_NOT_IMPLEMENTED, 5, 0, {}},
        {"negative command", -1, nullptr, ORVSTATUS_METHOD_NOT_IMPLEMENTED, 5, 0, {}},
        {"subscribe without callback", ECommandSubscribe, nullptr, ORVSTATUS_OBJECT_NOT_FOUND, 5, 0,
         {"event_IO.Status() == ORVSTATUS_SUCCESS", "obj_I"}},
        {"unsubscribe unknown", ECommandUnsubscribe, nullptr, ORVSTATUS_OBJECT_NOT_FOUND, 5, 0, {"obj_I"}},
    };
    for (const PacketCase& c : cases) {
        SCOPED_TRACE(c.description);
        IntNode node(3, nullptr, "Rate", EParameterIDCount);
        node.SetVal(5);
        int calls = 0;
        node.Subscribe([&calls](COrvGeneric*) -> uint16_t { ++calls; return 0; }, &subs[0], "");
        // Subscribe has already called the callback once; this reset leaves only the calls the
        // packet causes.
        calls = 0;

        CEventPacket packet = OneKeyPacket(static_cast<ECommand>(c.command), EParameterIDCount);
        if (c.data) {
            c.data(packet);
        }
        // Created after setup, so it captures only what the packet handler raises.
        DiagCapture diag;
        node.PerformEventCommand(packet);
        EXPECT_TRUE(diag.AssertionsAre(c.assertions));
        EXPECT_EQ(packet.Status(), c.status);
        EXPECT_EQ(node.GetVal(), c.value);
        EXPECT_EQ(calls, c.calls);
        // A get answers the current value and a get-default answers the constructor value.
        if (c.command == ECommandGet) {
            EXPECT_EQ(packet.UnPackData_<int32_t>(0), 5);
        }
        if (c.command == ECommandGetDefault) {
            EXPECT_EQ(packet.UnPackData_<int32_t>(0), 3);
        }
        node.Unsubscribe(&subs[0], "");
    }
}

TEST_F(OrvVariantTest, SubscribeAndUnsubscribeByPacketStayInsideTheProcess)
{
    StringNode node("abc", nullptr, "DisplayID", EParameterIDDisplayID);
    int calls = 0;
    CEventPacket subscribe = OneKeyPacket(ECommandSubscribe, EParameterIDDisplayID, &subs[0]);
    subscribe.PackData_(OrvCallback([&calls](COrvGeneric*) -> uint16_t { ++calls; return 0; }));

    // The remote copy of a subscribe packet is refused as object not found, and its callback is
    // never called.
    CEventPacket remote = AsRemote(subscribe);
    node.PerformEventCommand(remote);
    EXPECT_EQ(remote.Status(), ORVSTATUS_OBJECT_NOT_FOUND);
    EXPECT_EQ(node.SubscriberCount(), 0u);
    EXPECT_EQ(calls, 0);

    // The local packet subscribes, and its callback runs once right away.
    node.PerformEventCommand(subscribe);
    EXPECT_EQ(subscribe.Status(), ORVSTATUS_SUCCESS);
    EXPECT_EQ(calls, 1);

    // A remote peer cannot drop a component's subscription either.
    CEventPacket unsubscribe = OneKeyPacket(ECommandUnsubscribe, EParameterIDDisplayID, &subs[0]);
    CEventPacket remoteUnsubscribe = AsRemote(unsubscribe);
    // The remote unsubscribe leaves the local subscription in place; only the local packet removes
    // it.
    node.PerformEventCommand(remoteUnsubscribe);
    EXPECT_EQ(remoteUnsubscribe.Status(), ORVSTATUS_OBJECT_NOT_FOUND);
    EXPECT_EQ(node.SubscriberCount(), 1u);
    node.PerformEventCommand(unsubscribe);
    EXPECT_EQ(unsubscribe.Status(), ORVSTATUS_SUCCESS);
    EXPECT_EQ(node.SubscriberCount(), 0u);

    // Text travels as characters and a NUL.
    CEventPacket set = OneKeyPacket(ECommandSet, EParameterIDDisplayID);
    set.PackData_(std::string("xyz"));
    // A string set from a remote copy is accepted and applied whole.
    set = AsRemote(set);
    node.PerformEventCommand(set);
    EXPECT_EQ(set.Status(), ORVSTATUS_SUCCESS);
    EXPECT_EQ(node.GetVal(), "xyz");
}

TEST_F(OrvVariantTest, InProcessValuesNeverCrossTheProcessBoundary)
{
    using CurveNode = COrvVariant<LocalCurve, ThreadPolicySemaphore>;
    // A compile-time check that the traits mark the curve as in-process only.
    static_assert(OrvVariantTraits<LocalCurve>::kInProcessOnly);
    CurveNode node(LocalCurve{{1.0, 2.0}}, nullptr, "Curve", EParameterIDCursorSpeed);

    // Each value-carrying command from outside the process is denied and leaves the packet with no
    // local value and no data.
    for (ECommand command : {ECommandGet, ECommandGetDefault, ECommandSet}) {
        SCOPED_TRACE(static_cast<int>(command));
        CEventPacket remote = AsRemote(OneKeyPacket(command, EParameterIDCursorSpeed));
        node.PerformEventCommand(remote);
        EXPECT_EQ(remote.Status(), ORVSTATUS_RESOURCE_ACCESS_DENIED);
        EXPECT_FALSE(remote.HasLocalValue());
        EXPECT_EQ(remote.DataSize(), 0u);
    }

    // Inside the process the value is handed over as an independent copy.
    CEventPacket set = OneKeyPacket(ECommandSet, EParameterIDCursorSpeed);
    set.PackData_(LocalCurve{{3.0}});
    // The local set stores the packed curve, replacing the constructor's two points with one.
    node.PerformEventCommand(set);
    EXPECT_EQ(set.Status(), ORVSTATUS_SUCCESS);
    EXPECT_EQ(node.GetVal().points, std::vector<double>{3.0});

    CEventPacket get = OneKeyPacket(ECommandGet, EParameterIDCursorSpeed);
    node.PerformEventCommand(get);
    LocalCurve out;
    // The value comes back out through the local-value path.
    EXPECT_TRUE(get.TryUnPackData_(out));
    EXPECT_EQ(out.points, std::vector<double>{3.0});
}

TEST_F(OrvVariantTest, GuardedNodeIsReadWhileWrittenFromAnotherThread)
{
    // A node guarded by a semaphore, read on this thread while another thread rewrites it.
    COrvVariant<std::string, ThreadPolicySemaphore> node("aaaa", nullptr, "Text", EParameterIDDisplayID);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            // Alternates 64 b's and 8 a's, neither equal to the initial four a's, so a torn read
            // would match none of the three allowed strings.
            node.SetVal(i % 2 ? std::string(64, 'b') : std::string(8, 'a'));
        }
        done = true;
    });
    bool whole = true;
    while (!done) {
        const std::string v = node.GetVal();
        // Each read must be one whole value: the initial one or either value being written.
        whole = whole && (v == std::string(64, 'b') || v == std::string(8, 'a') || v == "aaaa");
    }
    writer.join();
    EXPECT_TRUE(whole);
}

// Tells, at each request and release, what the node being watched holds.
class CWatchingSemaphore : public COrvSemaphore {
public:
    // Called while the mutex is held, after a request and before a release, so whatever it reads
    // sees the node exactly as it stands under the lock.
    static inline std::function<void(const char*)> sOnLock;
    uint16_t RequestSemaphore() override
    {
        mMutex.lock();
        sOnLock("request");
        return ORVSTATUS_SUCCESS;
    }
    uint16_t ReleaseSemaphore() override
    {
        sOnLock("release");
        mMutex.unlock();
        return ORVSTATUS_SUCCESS;
    }

private:
    // Recursive, so the thread that holds it can request it again without deadlocking.
    std::recursive_mutex mMutex;
};

// Values read without the lock are still stored under it: the new value
// appears only between the request and the release.
template <class T>
void ExpectStoredUnderTheNodeLock(T initial, T next)
{
    // Installed only around construction, so this node alone gets a watching semaphore and every
    // later node gets the usual one again.
    const auto previous = COrvSemaphore::PlatformSeam::Get();
    COrvSemaphore::PlatformSeam::Install(
        [](const char*) -> std::shared_ptr<COrvSemaphore> { return std::make_shared<CWatchingSemaphore>(); });
    COrvVariant<T, ThreadPolicySemaphore> node(initial, nullptr, "Held", EParameterIDDisplayID);
    COrvSemaphore::PlatformSeam::Install(previous);
    std::vector<std::pair<std::string, T>> seen;
    // Records the kind of step and the node's value at each request and each release.
    CWatchingSemaphore::sOnLock = [&](const char* what) { seen.emplace_back(what, node.GetVal()); };
    node.SetValNoNotify(next);
    // Replaced before seen is destroyed, which happens before the node is, so any lock use during
    // the node's destruction cannot touch the destroyed vector.
    CWatchingSemaphore::sOnLock = [](const char*) {};
    // Exactly one request showing the old value and one release showing the new one proves the
    // value was written while the lock was held.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, T>>{{"request", initial}, {"release", next}}));
}

TEST_F(OrvVariantTest, OneStepValuesAreStoredUnderTheNodeLock)
{
    // Set before any watching semaphore exists, because calling an empty std::function throws.
    CWatchingSemaphore::sOnLock = [](const char*) {};
    ExpectStoredUnderTheNodeLock<int>(1, 2);
    // Run for int and for double, two types stored in a single step.
    ExpectStoredUnderTheNodeLock<double>(0.5, 1.5);
}

} // namespace
