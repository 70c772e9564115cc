/*
 * Tests the container tree. The tree routes event packets by their keys, resolves slash-separated
 * paths, keeps an ordered child list with a live ChildCount node, and writes and reads settings.
 * Most tests build a MiniTree; as the expectations show, its chain runs
 * Driver/TDMgr/TD_1/FilterList/Filter, with CursorSpeed under TDMgr and PenInRange under TD_1.
 * RecordingContainer nodes append the name and key of each perform to a shared log. ChildListTest
 * works on a lone list and counts the notifications from its count node. Broken expectations are
 * read back through DiagCapture, and the quit flag is cleared around each test because containers
 * refuse subscriptions once it is set.
 */
#include "tests/Common/Foundation/TreeTestSupport.h"
#include "tests/Support/DiagCapture.h"

#include "Common/Foundation/AddressingModes.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Settings/SettingsInteger.h"
#include "Common/Settings/SettingsMap.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace orveltest;

namespace {

class ObjectTreeTest : public ::testing::Test {
protected:
    void SetUp() override { COrvObservable::SetQuitInProcess(false); }
    void TearDown() override { COrvObservable::SetQuitInProcess(false); }
};

// ---- Routing ----------------------------------------------------------------

struct KeySpec {
    EEventIdentifier id;
    EAddressingMode mode;
    // When non-null, the key is added with AddKeyString. Otherwise index and mode go to AddKeyInt.
    const char* text;  // string mode
    uint32_t index;    // local-index mode
};

// One routing case: the keys to send, which node should perform and with which key, and the status
// the packet must end with.
struct RouteCase {
    const char* description;
    std::vector<KeySpec> keys;
    const char* performer;  // nullptr: nobody performs
    int32_t performedKey;
    uint16_t status;
};

// A plain identifier key, sent in index mode with index 0.
KeySpec Id(EEventIdentifier id) { return {id, EAddrModeByIndex, nullptr, 0}; }
KeySpec ByName(EEventIdentifier list, const char* name) { return {list, EAddrModeByString, name, 0}; }
KeySpec ByIndex(EEventIdentifier list, uint32_t index) { return {list, EAddrModeByLocalIndex, nullptr, index}; }

TEST_F(ObjectTreeTest, RoutesKeysToTheNodeThatPerforms)
{
    // Whenever a node performs, the status is ORVSTATUS_METHOD_NOT_IMPLEMENTED. When a key cannot
    // be resolved, nobody performs and the status is ORVSTATUS_OBJECT_NOT_FOUND. A parameter key
    // behind a container is performed by that container, with the parameter as its key.
    const RouteCase cases[] = {
        {"no keys: the receiver itself", {}, "Driver", EObjectIDNothing, ORVSTATUS_METHOD_NOT_IMPLEMENTED},
        {"one key names a child", {Id(EObjectIDTDMgr)}, "TDMgr", EObjectIDTDMgr, ORVSTATUS_METHOD_NOT_IMPLEMENTED},
        {"parameter key behind a node", {Id(EObjectIDTDMgr), Id(EParameterIDSaveAllPrefs)}, "TDMgr",
         EParameterIDSaveAllPrefs, ORVSTATUS_METHOD_NOT_IMPLEMENTED},
        {"string mode names a list member", {ByName(EObjectIDTDMgr, "TD_1"), Id(EObjectIDFilterList)},
         "FilterList", EObjectIDFilterList, ORVSTATUS_METHOD_NOT_IMPLEMENTED},
        {"local index names a list member", {ByIndex(EObjectIDTDMgr, 2), Id(EObjectIDFilterList)},
         "FilterList", EObjectIDFilterList, ORVSTATUS_METHOD_NOT_IMPLEMENTED},
        {"unresolved middle key", {Id(EObjectIDTDMgr), Id(EParameterIDSaveAllPrefs), Id(EObjectIDTD)}, nullptr, 0,
         ORVSTATUS_OBJECT_NOT_FOUND},
        {"unresolved first of two", {Id(EParameterIDSaveAllPrefs), Id(EObjectIDTDMgr)}, nullptr, 0,
         ORVSTATUS_OBJECT_NOT_FOUND},
        {"parent key climbs", {Id(EObjectIDTDMgr), Id(EObjectIDTD), Id(EObjectIDParent)}, "TDMgr", EObjectIDParent,
         ORVSTATUS_METHOD_NOT_IMPLEMENTED},
        {"string mode with an unknown name", {ByName(EObjectIDTDMgr, "TD_9"), Id(EObjectIDFilterList)},
         nullptr, 0, ORVSTATUS_OBJECT_NOT_FOUND},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.description);
        std::vector<PerformRecord> log;
        MiniTree tree(&log);
        // A second device with the same identifier: TD_1 is the third child.
        tree.manager->InsertBefore(new RecordingContainer(nullptr, "TD_0", EObjectIDTD, &log), EObjectIDTD);

        CEventPacket packet;
        packet.SetCommand(ECommandGet);
        // Keys with text go in by string; all other keys go in by integer with their mode.
        for (const KeySpec& k : c.keys) {
            if (k.text != nullptr) {
                packet.AddKeyString(k.id, k.text);
            } else {
                packet.AddKeyInt(k.id, k.index, k.mode);
            }
        }
        tree.root.ProcessEvent(packet);

        // A case with no performer expects an empty log; every other case expects exactly one
        // perform.
        if (c.performer == nullptr) {
            EXPECT_TRUE(log.empty());
        } else {
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].node, c.performer);
            EXPECT_EQ(log[0].key, c.performedKey);
        }
        EXPECT_EQ(packet.Status(), c.status);
        // Whatever the outcome, routing must leave the packet's key cursor back at 0.
        EXPECT_EQ(packet.CurrentKeyIndex(), 0);
    }
}

TEST_F(ObjectTreeTest, RoutingReachesValueNodesAndParametersBehindThem)
{
    MiniTree tree;
    // Sets the value first, so the get below has something to read back.
    tree.penInRange->SetVal(true);

    CEventPacket get;
    get.SetCommand(ECommandGet);
    // The string key picks the device by name. The parameter key then reaches the value node,
    // which answers with its bool.
    get.AddKeyString(EObjectIDTDMgr, "TD_1").AddKey(EParameterIDPenInRange);
    tree.root.ProcessEvent(get);
    EXPECT_EQ(get.Status(), ORVSTATUS_SUCCESS);
    EXPECT_TRUE(get.UnPackData_<bool>(false));

    // A key behind a value node names nothing (a value node has no
    // parameters): refused, and the node neither answers nor changes. From
    // a peer that is all; a packet of this process routed so is our fault.
    // Likewise a key of no parameter under a container.
    for (const bool remote : {true, false}) {
        SCOPED_TRACE(remote ? "from a peer" : "from this process");
        DiagCapture diag;
        for (ECommand command : {ECommandGet, ECommandSet}) {
            CEventPacket param;
            param.SetCommand(command).SetRemote(remote);
            // CursorSpeed is a value node, so the SaveAllPrefs key behind it names nothing.
            param.AddKey(EObjectIDTDMgr).AddKey(EParameterIDCursorSpeed).AddKey(EParameterIDSaveAllPrefs);
            param.PackData_<double>(0.75);
            tree.root.ProcessEvent(param);
            EXPECT_EQ(param.Status(), ORVSTATUS_OBJECT_NOT_FOUND);
            // The packed 0.75 is still the packet's data, so the node neither answered the get nor
            // took the set.
            EXPECT_DOUBLE_EQ(param.UnPackData_<double>(0.0), 0.75);
        }
        CEventPacket nothing;
        nothing.SetCommand(ECommandGet).SetRemote(remote);
        // EParameterIDNothing names no parameter the container holds.
        nothing.AddKey(EObjectIDTDMgr).AddKey(EParameterIDNothing).AddKey(EParameterIDCursorSpeed);
        tree.root.ProcessEvent(nothing);
        EXPECT_EQ(nothing.Status(), ORVSTATUS_OBJECT_NOT_FOUND);
        EXPECT_DOUBLE_EQ(tree.cursorSpeed->GetVal(), 0.25);
        // Packets from a peer are refused silently. The packets of this process raise the
        // identifier assertion twice in all.
        EXPECT_TRUE(diag.AssertionsAre(remote ? std::vector<std::string>{}
                                       : std::vector<std::string>(2, "IsID(event_IO.CurrentKey()->Identifier())")));
    }
}

TEST_F(ObjectTreeTest, CursorIsRestoredWhenPerformingThrows)
{
    MiniTree tree;
    // With mThrow set, the filter list throws when it performs.
    tree.filterList->mThrow = true;
    CEventPacket packet;
    packet.SetCommand(ECommandGet);
    packet.AddKey(EObjectIDTDMgr).AddKey(EObjectIDTD).AddKey(EObjectIDFilterList);
    // The exception leaves ProcessEvent, and the cursor is still back at 0.
    EXPECT_THROW(tree.root.ProcessEvent(packet), std::runtime_error);
    EXPECT_EQ(packet.CurrentKeyIndex(), 0);

    // The same packet routes again once the node behaves.
    tree.filterList->mThrow = false;
    tree.root.ProcessEvent(packet);
    EXPECT_EQ(packet.Status(), ORVSTATUS_METHOD_NOT_IMPLEMENTED);
    EXPECT_EQ(packet.CurrentKeyIndex(), 0);
}

TEST_F(ObjectTreeTest, EmptyKeyNeverResolvesEvenToAChildWithIdentifierZero)
{
    std::vector<PerformRecord> log;
    RecordingContainer root(nullptr, "Root", EObjectIDDriver, &log);
    DiagCapture diag;
    // Adding a child whose identifier is EObjectIDNothing raises an assertion.
    root.AddChild(new RecordingContainer(&root, "Zero", EObjectIDNothing, &log));
    EXPECT_TRUE(diag.HasAssertion("!child_I->IsID(EObjectIDNothing)"));

    OBJECT_KEY empty;
    // A default-constructed key finds no child, not even the one whose identifier is
    // EObjectIDNothing.
    EXPECT_EQ(root.GetChild(empty), nullptr);

    CEventPacket packet;
    packet.SetCommand(ECommandGet);
    // With no keys at all, the receiver itself performs.
    root.ProcessEvent(packet);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].node, "Root");
}

// ---- Paths ------------------------------------------------------------------

TEST_F(ObjectTreeTest, FindChildByPathLooksAtTheFirstComponentOnly)
{
    MiniTree tree;
    RecordingContainer& list = *tree.filterList;
    // The count node can be found by EParameterIDCount, and, as the table below shows, by the name
    // "ChildCount".
    COrvObservable* childCount = list.FindChildX(EParameterIDCount);
    ASSERT_NE(childCount, nullptr);

    const struct {
        const char* path;
        COrvObservable* expected;
    } cases[] = {
        {"..", tree.device},
        {"../PenInRange", tree.device},
        {"Filter", tree.filter},
        {"Filter/Anything/More", tree.filter},
        {"filter", nullptr},                 // names are case-sensitive
        {"/Filter", nullptr},                // a leading "/" belongs to the first component
        {"ChildCount", childCount},
        {"ChildCount/Value", nullptr},       // only the whole path names the count node
        {"this", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Only the first component is matched. "Filter/Anything/More" still finds Filter,
        // "../PenInRange" stops at the parent, and "this" is not the name of any child.
        EXPECT_EQ(list.FindChildX(std::string(c.path)), c.expected);
    }
    // The root has no parent, so ".." resolves to nothing.
    EXPECT_EQ(tree.root.FindChildX(std::string("..")), nullptr);
    EXPECT_EQ(childCount->GetName(), "ChildCount");
}

TEST_F(ObjectTreeTest, PathRemainderStripsOneComponent)
{
    // The first component runs to the first "/" after position 0, so "/a/b" gives "/a" with
    // remainder "b". A path with no later "/" is its own remainder ("X", "/"), and a trailing "/"
    // leaves an empty remainder.
    const struct {
        const char* path;
        const char* first;
        const char* rest;
    } cases[] = {
        {"this/../PenInRange", "this", "../PenInRange"},
        {"X", "X", "X"},
        {"/", "/", "/"},
        {"/a/b", "/a", "b"},
        {"a/", "a", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(COrvContainer::FirstPathComponent(c.path), c.first);
        EXPECT_EQ(COrvContainer::PathRemainder(c.path), c.rest);
    }
}

TEST_F(ObjectTreeTest, RequestDataFollowsRelativePaths)
{
    MiniTree tree;
    // Paths are resolved from Filter. "this" starts there and each ".." climbs one level, so
    // "this/../../PenInRange" goes Filter to FilterList to TD_1 and finds PenInRange there. Five
    // ".." climb past the root and give null.
    const struct {
        const char* path;
        COrvObservable* expected;
    } cases[] = {
        {"this/../../PenInRange", tree.penInRange},
        {"this/../../../CursorSpeed", tree.cursorSpeed},
        {"this/..", tree.filterList},
        {"this/../..", tree.device},          // ".." last ends at that ancestor
        {"this/../../../../..", nullptr},     // past the root
        {"this/../Filter", tree.filter},
        {"this/../../ChildCount", tree.device->FindChildX(EParameterIDCount)},
        {"this/../../Missing", nullptr},
        {"Filter", tree.filter},               // a node's own name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(tree.filter->RequestDataX(c.path), c.expected);
    }
    // The typed request returns the node when its class matches.
    EXPECT_EQ(tree.device->RequestDataT<BoolNode>("this/PenInRange"), tree.penInRange);
}

TEST_F(ObjectTreeTest, SubscribeByPathReachesTheValueNode)
{
    MiniTree tree;
    TestSubscriber filter;
    int calls = 0;
    auto cb = [&calls](COrvGeneric*) -> uint16_t { ++calls; return 0; };

    // Subscribing calls the callback once straight away, and again on each change of value.
    EXPECT_TRUE(tree.filter->Subscribe(cb, &filter, "this/../../PenInRange"));
    EXPECT_EQ(calls, 1);
    tree.penInRange->SetVal(true);
    EXPECT_EQ(calls, 2);

    // A single component names a direct child.
    EXPECT_TRUE(tree.device->Subscribe(cb, &filter, "PenInRange"));
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(tree.penInRange->SubscriberCount(), 1u);

    DiagCapture diag;
    // Paths that end at a container, "this" or two levels up from Filter, are refused with "Bad
    // subscription".
    EXPECT_FALSE(tree.device->Subscribe(cb, &filter, "this"));
    EXPECT_TRUE(diag.HasAssertion("\"Bad subscription\""));
    diag.Clear();
    EXPECT_FALSE(tree.filter->Subscribe(cb, &filter, "this/../.."));
    EXPECT_TRUE(diag.HasAssertion("\"Bad subscription\""));

    // Unsubscribing through a path that finds nothing returns false.
    EXPECT_FALSE(tree.device->Unsubscribe(&filter, "this/Missing"));
    EXPECT_TRUE(tree.filter->Unsubscribe(&filter, "this/../../PenInRange"));
    EXPECT_EQ(tree.penInRange->SubscriberCount(), 0u);

    // After quit, containers refuse before looking anything up.
    COrvObservable::SetQuitInProcess(true);
    diag.Clear();
    EXPECT_FALSE(tree.device->Subscribe(cb, &filter, "this/Missing"));
    EXPECT_FALSE(diag.HasAssertion("\"Bad subscription\""));
}

TEST_F(ObjectTreeTest, SetDataByPathAndOnAContainer)
{
    MiniTree tree;
    auto map = CSettingsMap::New();
    // The map is keyed by the value node's name.
    map->SetKeyAndBool("PenInRange", true);
    tree.filter->SetData(map, "this/../../PenInRange");
    EXPECT_TRUE(tree.penInRange->GetVal());

    DiagCapture diag;
    // Setting data on a container raises the assertion and leaves the tree unchanged.
    tree.device->SetData(map, "TD_1");
    EXPECT_TRUE(diag.HasAssertion("\"CANNOT SET VAL ON CONTAINER\""));
    EXPECT_EQ(tree.device->RequestDataX("TD_1"), tree.device);
    tree.device->SetData(map, "this/Missing");  // nothing to do, nothing breaks
}

// ---- Child list -------------------------------------------------------------

class ChildListTest : public ObjectTreeTest {
protected:
    // The count node exists as soon as the list is constructed.
    ChildListTest() : list(nullptr, "List", EObjectIDFilterList, nullptr)
    {
        count = list.FindChildT<IntNode>(EParameterIDCount);
        // Subscribing fires the callback once, so countCalls is reset to count only the later
        // changes.
        count->Subscribe([this](COrvGeneric*) -> uint16_t { ++countCalls; return 0; }, &watcher, "");
        countCalls = 0;
    }
    // The callback captures this, so it is unsubscribed before the fixture is destroyed.
    ~ChildListTest() override { count->Unsubscribe(&watcher, ""); }

    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (int i = 0; i < list.GetChildCount(); ++i) {
            names.push_back(list.GetChildX(i)->GetName());
        }
        return names;
    }

    // Nodes start without a parent; the list becomes their parent through AddChild or an insert.
    static RecordingContainer* Node(const char* name, EEventIdentifier id)
    {
        return new RecordingContainer(nullptr, name, id, nullptr);
    }

    RecordingContainer list;
    IntNode* count;
    TestSubscriber watcher;
    int countCalls = 0;
};

TEST_F(ChildListTest, InsertionsKeepOrderAndCountAndActOnTheFirstMatch)
{
    auto* a = Node("A", EObjectIDTablet);
    EXPECT_TRUE(list.AddChild(a));
    EXPECT_EQ(a->GetParent(), &list);
    EXPECT_TRUE(list.AddChild(Node("B", EObjectIDBattery)));
    EXPECT_TRUE(list.AddChild(Node("B2", EObjectIDBattery)));  // shares B's identifier
    // InsertAfter and InsertBefore act on the first child with the identifier, which is B, never
    // B2.
    EXPECT_TRUE(list.InsertAfter(Node("C", EObjectIDContext), EObjectIDBattery));
    EXPECT_TRUE(list.InsertBefore(Node("D", EObjectIDUser), EObjectIDBattery));
    EXPECT_TRUE(list.InsertAfter(Node("E", EObjectIDUser), EObjectIDApplication));  // unknown: appends
    EXPECT_EQ(Names(), (std::vector<std::string>{"A", "D", "B", "C", "B2", "E"}));
    // Each of the six insertions set the count and notified the watcher once.
    EXPECT_EQ(count->GetVal(), 6);
    EXPECT_EQ(countCalls, 6);

    EXPECT_EQ(list.FindChildX(EObjectIDBattery)->GetName(), "B");

    DiagCapture diag;
    auto* stray = Node("F", EObjectIDUser);
    // Inserting before an absent target is refused. The node is left without a parent and the
    // count untouched, so the test deletes it itself.
    EXPECT_FALSE(list.InsertBefore(stray, EObjectIDApplication));
    EXPECT_TRUE(diag.HasAssertion("\"InsertBefore failed -- target not found\""));
    EXPECT_EQ(stray->GetParent(), nullptr);
    EXPECT_EQ(countCalls, 6);
    delete stray;

    // Only the first match, B, is removed; B2 stays.
    list.DeleteChild(EObjectIDBattery);
    EXPECT_EQ(Names(), (std::vector<std::string>{"A", "D", "C", "B2", "E"}));
    list.DeleteChild(EObjectIDApplication);  // none: only the count is set again
    // Each DeleteChild call sets the count, found or not: 6 + 2 = 8.
    EXPECT_EQ(countCalls, 8);

    list.RemoveChild_(a);
    list.RemoveChild_(nullptr);
    EXPECT_EQ(count->GetVal(), 4);
    // Each RemoveChild_ call sets the count, including the call with nullptr: 8 + 2 = 10. The
    // count itself falls from 5 to 4.
    EXPECT_EQ(countCalls, 10);
    EXPECT_EQ(a->GetParent(), &list);  // not told, not deleted
    delete a;

    std::vector<COrvObservable*> taken;
    for (int i = 0; i < list.GetChildCount(); ++i) {
        taken.push_back(list.GetChildX(i));
    }
    list.ClearChildren();
    EXPECT_EQ(list.GetChildCount(), 0);
    EXPECT_EQ(count->GetVal(), 0);
    for (COrvObservable* node : taken) {
        delete node;  // ClearChildren hands them to the caller
    }
}

// Lookups by identifier answer the first child in list order with that
// identifier after every kind of change, checked against a plain list.
TEST_F(ChildListTest, LookupByIdentifierFollowsEveryChangeOfTheList)
{
    // Random picks from this short list make targets sometimes absent and sometimes shared by
    // several children.
    const EEventIdentifier ids[] = {EObjectIDTablet, EObjectIDBattery, EObjectIDContext, EObjectIDUser,
                                    static_cast<EEventIdentifier>(-7)};
    std::vector<COrvObservable*> model;
    // Reference check: for each identifier, FindChildX must return the first entry in the model
    // that has it.
    auto expectLookupsAgree = [&](int step) {
        ASSERT_EQ(list.GetChildCount(), static_cast<int>(model.size())) << "step " << step;
        for (EEventIdentifier id : ids) {
            COrvObservable* first = nullptr;
            for (COrvObservable* node : model) {
                if (node->IsID(id)) {
                    first = node;
                    break;
                }
            }
            EXPECT_EQ(list.FindChildX(id), first) << "step " << step << ", identifier " << id;
        }
    };
    // Returns the position of the first match, or model.size() when there is none.
    auto indexOf = [&](EEventIdentifier id) {
        size_t at = 0;
        while (at < model.size() && !model[at]->IsID(id)) {
            ++at;
        }
        return at;
    };

    // A linear congruential generator with a fixed seed, so every run performs the same 300 steps.
    unsigned seed = 12345;
    auto next = [&seed](unsigned range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % range;
    };
    std::vector<COrvObservable*> removed;
    for (int step = 0; step < 300; ++step) {
        const EEventIdentifier id = ids[next(5)];
        const EEventIdentifier target = ids[next(5)];
        auto* node = Node(("N" + std::to_string(step)).c_str(), id);
        // next(5) picks the operation: 0 and 1 append, 2 inserts after, 3 inserts before, and 4
        // removes.
        switch (next(5)) {
        case 0:
        case 1:
            list.AddChild(node);
            model.push_back(node);
            break;
        case 2: {
            const size_t at = indexOf(target);
            list.InsertAfter(node, target);
            // InsertAfter with no match appends, which the model mirrors by inserting at the end.
            model.insert(model.begin() + static_cast<std::ptrdiff_t>(at == model.size() ? at : at + 1), node);
            break;
        }
        case 3: {
            const size_t at = indexOf(target);
            // With no match, InsertBefore refuses and the node stays the test's to delete.
            if (at == model.size()) {
                DiagCapture quiet;
                EXPECT_FALSE(list.InsertBefore(node, target));
                EXPECT_TRUE(quiet.HasAssertion("\"InsertBefore failed -- target not found\""));
                delete node;
            } else {
                list.InsertBefore(node, target);
                model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), node);
            }
            break;
        }
        default:
            // The fresh node is not used on the removal branch.
            delete node;
            if (!model.empty() && next(2) == 0) {
                const size_t at = next(static_cast<unsigned>(model.size()));
                // RemoveChild_ does not delete the node, so it is kept and deleted after the loop.
                list.RemoveChild_(model[at]);
                removed.push_back(model[at]);
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
            } else {
                const size_t at = indexOf(target);
                // DeleteChild drops only the first match, if there is one.
                list.DeleteChild(target);
                if (at != model.size()) {
                    model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
                }
            }
            break;
        }
        expectLookupsAgree(step);
    }
    for (COrvObservable* node : removed) {
        delete node;
    }
}

TEST_F(ChildListTest, AddingRefusesEverySecondOwner)
{
    RecordingContainer other(nullptr, "Other", EObjectIDUser, nullptr);
    auto* owned = Node("Owned", EObjectIDTablet);
    other.AddChild(owned);
    auto* member = Node("Member", EObjectIDBattery);
    list.AddChild(member);
    auto* inner = Node("Inner", EObjectIDContext);
    member->AddChild(inner);
    // Resets the counter so that only the refused adds below are counted; none of them may notify.
    countCalls = 0;

    DiagCapture diag;
    EXPECT_FALSE(list.AddChild(nullptr));
    EXPECT_TRUE(diag.HasAssertion("child_I"));
    EXPECT_FALSE(list.AddChild(&list));
    EXPECT_TRUE(diag.HasAssertion("!IsSelfOrAncestor(child_I)"));
    // list is member's parent, so adding it under member would close a loop.
    EXPECT_FALSE(member->AddChild(&list));           // an ancestor would make a loop
    // A child already in the list is refused, raising both the duplicate-child and the
    // duplicate-name assertions.
    EXPECT_FALSE(list.AddChild(member));              // already listed
    EXPECT_TRUE(diag.HasAssertion("!IsChild(child_I)"));
    EXPECT_TRUE(diag.HasAssertion("!FindChildX(child_I->GetName())"));
    EXPECT_FALSE(list.AddChild(owned));               // another container's child
    EXPECT_TRUE(diag.HasAssertion("!child_I->GetParent() || (child_I->GetParent() == this)"));
    EXPECT_FALSE(list.InsertAfter(owned, EObjectIDBattery));
    EXPECT_FALSE(list.InsertAfter(member, EObjectIDBattery));
    EXPECT_FALSE(list.InsertBefore(inner, EObjectIDBattery));
    // None of the refused calls changed any list, parent or count.
    EXPECT_EQ(list.GetChildCount(), 1);
    EXPECT_EQ(member->GetChildCount(), 1);
    EXPECT_EQ(owned->GetParent(), &other);
    EXPECT_EQ(countCalls, 0);

    // Broken expectations that carry no ownership hazard still add.
    diag.Clear();
    // A duplicate name or an empty name raises its assertion, but the child is still added,
    // bringing the count to 3.
    EXPECT_TRUE(list.AddChild(Node("Member", EObjectIDUser)));
    EXPECT_TRUE(diag.HasAssertion("!FindChildX(child_I->GetName())"));
    EXPECT_TRUE(list.AddChild(Node("", EObjectIDUser)));
    EXPECT_TRUE(diag.HasAssertion("!child_I->GetName().empty()"));
    EXPECT_EQ(list.GetChildCount(), 3);
}

TEST_F(ChildListTest, LookupsByIdentifierAndIndex)
{
    list.AddChild(Node("A", EObjectIDTablet));
    EXPECT_EQ(list.GetChildX(0)->GetName(), "A");
    EXPECT_EQ(list.GetChildX(1), nullptr);
    // An index out of range, even the largest unsigned value, gives null.
    EXPECT_EQ(list.GetChildX(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(list.FindChildX(EObjectIDParent), nullptr);  // the root's parent
    EXPECT_EQ(list.GetChildX(0)->RequestDataX("A"), list.GetChildX(0));

    DiagCapture diag;
    // Looking up either "nothing" identifier is refused with its own assertion.
    EXPECT_EQ(list.FindChildX(EObjectIDNothing), nullptr);
    EXPECT_TRUE(diag.HasAssertion("id_I != EObjectIDNothing"));
    EXPECT_EQ(list.FindChildX(EParameterIDNothing), nullptr);
    EXPECT_TRUE(diag.HasAssertion("id_I != EParameterIDNothing"));

    // Typed lookups: the right class, null for nothing, "dataT" for a mismatch.
    diag.Clear();
    EXPECT_NE(list.FindChildT<COrvContainer>(EObjectIDTablet), nullptr);
    EXPECT_NE(list.GetChildT<COrvObservable>(0), nullptr);
    // An absent identifier gives null without "dataT". A present child of the wrong class gives
    // null and raises it.
    EXPECT_EQ(list.FindChildT<COrvContainer>(EObjectIDUser), nullptr);
    EXPECT_FALSE(diag.HasAssertion("dataT"));
    EXPECT_EQ(list.FindChildT<BoolNode>("A"), nullptr);
    EXPECT_TRUE(diag.HasAssertion("dataT"));
}

TEST_F(ChildListTest, DeleteChildTellsSubscribersButTeardownTellsNobody)
{
    TestSubscriber subscriber;
    std::vector<COrvGeneric*> heard;
    auto cb = [&heard](COrvGeneric* node) -> uint16_t { heard.push_back(node); return 0; };

    // The node is given list as its parent when constructed, and is then added.
    auto* deleted = new BoolNode(false, &list, "Deleted", EParameterIDPenInRange);
    list.AddChild(deleted);
    deleted->Subscribe(cb, &subscriber, "");
    heard.clear();
    DiagCapture diag;
    // Deleting a node that still has subscribers raises "mCallbacks.empty()" and calls each
    // callback once with a null node.
    list.DeleteChild(EParameterIDPenInRange);
    EXPECT_TRUE(diag.HasAssertion("mCallbacks.empty()"));
    EXPECT_EQ(heard, std::vector<COrvGeneric*>{nullptr});

    heard.clear();
    {
        // When owner goes out of scope, its subscribed child is destroyed without any callback.
        RecordingContainer owner(nullptr, "Owner", EObjectIDUser, nullptr);
        auto* kept = new BoolNode(false, &owner, "Kept", EParameterIDPenInRange);
        owner.AddChild(kept);
        kept->Subscribe(cb, &subscriber, "");
        heard.clear();
    }
    EXPECT_TRUE(heard.empty());
}

TEST_F(ChildListTest, PathAccessGetsThePathItsNodeIsIn)
{
    MiniTree tree;
    // The path joins the names from the root down with "/"; the root's path is just its own name.
    EXPECT_EQ(tree.filter->GetPath(), "Driver/TDMgr/TD_1/FilterList/Filter");
    EXPECT_EQ(tree.root.GetPath(), "Driver");
}

// ---- Settings ---------------------------------------------------------------

TEST_F(ObjectTreeTest, ContainerSettingsNestByContainerName)
{
    MiniTree tree;
    tree.penInRange->SetVal(true);
    // With false, plain values are keyed by name, inside one nested map per container.
    auto form = tree.manager->ToSettings(false);
    ASSERT_TRUE(form);
    auto manager = form->ObjectForKey<CSettingsMap>("TDMgr");
    ASSERT_TRUE(manager);
    EXPECT_DOUBLE_EQ(manager->DoubleForKeyWithDefault("CursorSpeed", 0), 0.25);
    auto device = manager->ObjectForKey<CSettingsMap>("TD_1");
    ASSERT_TRUE(device);
    EXPECT_TRUE(device->BoolForKeyWithDefault("PenInRange", false));
    // Containers without values write nothing, and the count is never saved.
    EXPECT_FALSE(device->IsKeyPresent("FilterList"));
    EXPECT_FALSE(device->IsKeyPresent("ChildCount"));
    EXPECT_EQ(tree.filterList->ToSettings(false)->ObjectCount(), 0u);

    // With true, each value becomes a map holding "Value" and "Default".
    auto verbose = tree.device->ToSettings(true)->ObjectForKey<CSettingsMap>("TD_1");
    ASSERT_TRUE(verbose);
    auto entry = verbose->ObjectForKey<CSettingsMap>("PenInRange");
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->BoolForKeyWithDefault("Value", false));
    EXPECT_FALSE(entry->BoolForKeyWithDefault("Default", true));
    // Setting a value away from its default marks the manager as modified.
    EXPECT_TRUE(tree.manager->Modified());
}

TEST_F(ObjectTreeTest, FromSettingsDescendsByNameButDefaultsDoNot)
{
    MiniTree tree;
    // {TD_1: {PenInRange: true}} reaches the node through its container.
    tree.penInRange->SetVal(true);
    // Takes TD_1's settings with PenInRange true, resets the value, then reads the settings back.
    auto changed = tree.device->ToSettings(false);
    tree.penInRange->SetVal(false);
    tree.device->FromSettings(changed);
    EXPECT_TRUE(tree.penInRange->GetVal());

    // An entry under the container's name that is no map changes nothing.
    auto notMap = CSettingsMap::New();
    notMap->SetKeyAndInteger("TD_1", 5);
    notMap->SetKeyAndBool("PenInRange", false);
    // The device ignores the integer under TD_1 and does not read PenInRange at the top level. A
    // null map is ignored as well.
    tree.device->FromSettings(notMap);
    tree.device->FromSettings(nullptr);
    EXPECT_TRUE(tree.penInRange->GetVal());

    // Defaults are looked up flat, by value name, anywhere below.
    auto defaults = CSettingsMap::New();
    defaults->SetKeyAndDouble("CursorSpeed", 2.5);
    defaults->SetKeyAndBool("PenInRange", false);
    // The manager finds CursorSpeed and PenInRange by name at any depth below it.
    tree.manager->DefaultFromSettings(defaults);
    EXPECT_DOUBLE_EQ(tree.cursorSpeed->GetDefault(), 2.5);
    EXPECT_FALSE(tree.penInRange->GetDefault());
    // Afterwards PenInRange holds the new default, false, and the manager reports no modification.
    EXPECT_FALSE(tree.penInRange->GetVal());
    EXPECT_FALSE(tree.manager->Modified());
}

} // namespace
