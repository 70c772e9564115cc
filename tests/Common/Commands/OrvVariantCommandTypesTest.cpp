/*
 * Tests the variant nodes that wrap a CCommand and a CVotes. They cover how each node answers Get,
 * GetDefault, Set, Subscribe and Flush packets through PerformEventCommand, when listeners hear of
 * a change, and what goes to and comes back from a settings map. Small helpers build keystroke
 * commands and read packet text. The vote tests keep a FakeDriverRoot alive so that the
 * monitor-count query made while answering a Get has a reply.
 */
#include "tests/Common/Commands/CommandTestSupport.h"
#include "tests/Common/Foundation/TreeTestSupport.h"
#include "tests/Common/Foundation/ValueNodeTestSupport.h"
#include "tests/Support/DiagCapture.h"

#include "Common/Foundation/OrvStatus.h"
#include "Common/Commands/OrvVariantCommandTypes.h"
#include "Common/Settings/SettingsMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

using namespace orveltest;

namespace {

using CommandNode = COrvVariant<CCommand, ThreadPolicySemaphore>;
using VotesNode = COrvVariant<CVotes, ThreadPolicySemaphore>;

class OrvVariantCommandTypesTest : public ValueNodeTest {};

// Builds a command of type EKeystrokes carrying the given string; tests compare node values
// against commands built the same way.
CCommand Keystroke(const std::string& keys)
{
    CCommand command;
    command.SetType(EKeystrokes);
    command.SetKeystrokeString(keys);
    return command;
}

// Drops the last byte as the string terminator, so a 70-byte answer reads as 69 characters and a
// 1-byte answer as "". An empty packet reads "<no data>" so it can be told apart from empty text.
std::string TextOf(const CEventPacket& packet)
{
    if (packet.DataSize() == 0) {
        return "<no data>";
    }
    return std::string(static_cast<const char*>(packet.Buffer()), packet.DataSize() - 1);
}

// ---- Command nodes --------------------------------------------------------------------

TEST_F(OrvVariantCommandTypesTest, CommandNodeAnswersItsNameAndNothingElseThere)
{
    // Get and GetDefault of the name both answer the node's name; renaming through Set is refused
    // and the name stays.
    CommandNode node(CCommand(), nullptr, "K1", EObjectIDCommand);
    for (ECommand command : {ECommandGet, ECommandGetDefault}) {
        CEventPacket packet = OneKeyPacket(command, EParameterIDName);
        node.PerformEventCommand(packet);
        EXPECT_EQ(packet.Status(), ORVSTATUS_SUCCESS);
        EXPECT_EQ(TextOf(packet), "K1");
    }
    EXPECT_EQ(SetText(node, EParameterIDName, "K9"), ORVSTATUS_METHOD_NOT_IMPLEMENTED);
    EXPECT_EQ(node.GetName(), "K1");
}

TEST_F(OrvVariantCommandTypesTest, CommandSetNotifiesOnlyWhenTheCommandChanged)
{
    CommandNode node(Keystroke("a"), nullptr, "K1", EObjectIDCommand);
    Listener listener(node);

    // Changing "a" to "b" notifies once and marks the node modified.
    EXPECT_EQ(SetText(node, EParameterIDKeystrokeString, "b"), ORVSTATUS_SUCCESS);
    EXPECT_EQ(node.GetVal().GetKeystrokeString(), "b");
    EXPECT_EQ(listener.calls, 1);
    EXPECT_TRUE(node.Modified());

    // Setting the same value again still succeeds but notifies no one.
    EXPECT_EQ(SetText(node, EParameterIDKeystrokeString, "b"), ORVSTATUS_SUCCESS);
    EXPECT_EQ(listener.calls, 1);

    // The command refuses a type of the wrong width: the node stays as it was.
    CEventPacket wide = OneKeyPacket(ECommandSet, EParameterIDFunction);
    // A 16-bit value for the type is refused, because the type travels as 32 bits (as the Get
    // below unpacks it).
    wide.PackData_(uint16_t{3});
    node.PerformEventCommand(wide);
    EXPECT_EQ(wide.Status(), ORVSTATUS_API_BAD_DATA_SIZE);
    EXPECT_EQ(node.GetVal().GetType(), EKeystrokes);
    EXPECT_EQ(listener.calls, 1);

    CEventPacket get = OneKeyPacket(ECommandGet, EParameterIDFunction);
    node.PerformEventCommand(get);
    // Reading the type does not notify.
    EXPECT_EQ(get.UnPackData_<uint32_t>(0), static_cast<uint32_t>(EKeystrokes));
    EXPECT_EQ(listener.calls, 1);
}

TEST_F(OrvVariantCommandTypesTest, CommandNodeTakesSubscribersOnlyThroughSubscribe)
{
    CommandNode node(CCommand(), nullptr, "K1", EObjectIDCommand);
    TestSubscriber subscriber;
    int calls = 0;
    // A subscription sent to the command object's own key is refused: no subscriber is added and
    // the callback never runs. A Get on that key is likewise not implemented.
    CEventPacket subscribe = OneKeyPacket(ECommandSubscribe, EObjectIDCommand, &subscriber);
    subscribe.PackData_(OrvCallback([&calls](COrvGeneric*) -> uint16_t { ++calls; return 0; }));
    node.PerformEventCommand(subscribe);
    EXPECT_EQ(subscribe.Status(), ORVSTATUS_METHOD_NOT_IMPLEMENTED);
    EXPECT_EQ(node.SubscriberCount(), 0u);
    EXPECT_EQ(calls, 0);

    CEventPacket own = OneKeyPacket(ECommandGet, EObjectIDCommand);
    node.PerformEventCommand(own);
    EXPECT_EQ(own.Status(), ORVSTATUS_METHOD_NOT_IMPLEMENTED);
}

TEST_F(OrvVariantCommandTypesTest, CommandSettingsAreTheCommandsOwnMap)
{
    CommandNode node(CCommand(), nullptr, "K1", EObjectIDCommand);
    node.SetVal(Keystroke("cmd+c"));
    // The command is saved as a map of its own under the node's name, holding commandData and
    // commandID.
    EXPECT_EQ(node.ToSettings(false)->GetTraceString(),
              "map[K1:map[commandData:string[cmd+c], commandID:integer[8]]]");

    // An entry that is no map is handed over as nothing: the command stays,
    // and the subscribers still hear of the read.
    Listener listener(node);
    // The entry under K1 is a string, not a map.
    auto notAMap = CSettingsMap::New();
    notAMap->SetKeyAndString("K1", "cmd+v");
    node.FromSettings(notAMap);
    EXPECT_EQ(node.GetVal(), Keystroke("cmd+c"));
    EXPECT_EQ(listener.calls, 1);
}

TEST_F(OrvVariantCommandTypesTest, CommandReadAsDefaultBecomesTheCommandsOwnDefault)
{
    CommandNode node(Keystroke("a"), nullptr, "K1", EObjectIDCommand);
    Listener listener(node);
    auto entry = CSettingsMap::New();
    entry->SetKeyAndString("commandData", "shift+x");
    auto map = CSettingsMap::New();
    map->SetKeyAndObject("K1", entry);
    // The map holds only commandData. Reading it as the default notifies once, leaves the node
    // unmodified, and makes the current value and the default the same keystroke command.
    node.DefaultFromSettings(map);

    EXPECT_EQ(listener.calls, 1);
    EXPECT_FALSE(node.Modified());
    const CCommand value = node.GetVal();
    EXPECT_EQ(value.GetKeystrokeString(), "shift+x");
    EXPECT_EQ(value.GetKeystrokeString(true), "shift+x");
    EXPECT_EQ(value.GetType(true), EKeystrokes);
    EXPECT_EQ(node.GetDefault(), value);

    // Without the name nothing changes.
    node.DefaultFromSettings(CSettingsMap::New());
    EXPECT_EQ(listener.calls, 1);
}

// ---- Vote-table nodes -----------------------------------------------------------------

TEST_F(OrvVariantCommandTypesTest, VoteTableTravelsAsItsText)
{
    FakeDriverRoot root;
    // The root registers itself for this test's lifetime; with one monitor, the display toggle is
    // withdrawn from the answer.
    root.monitors = 1;  // no display toggle with one display
    VotesNode node(CVotes(), nullptr, "Votes", EParameterIDButtonVotes);
    Listener listener(node);

    CEventPacket get = OneKeyPacket(ECommandGet, EParameterIDButtonVotes);
    node.PerformEventCommand(get);
    // 69 vote characters plus the terminator.
    ASSERT_EQ(get.DataSize(), 70u);
    std::string all(69, '1');
    // Every type is allowed except the display toggle, at index 68 minus the type because the
    // highest type comes first.
    all[68 - EDisplayToggle] = '0';
    EXPECT_EQ(TextOf(get), all);
    EXPECT_TRUE(node.GetVal().GetVote(EDisplayToggle));  // only the answer is adjusted

    CEventPacket def = OneKeyPacket(ECommandGetDefault, EParameterIDButtonVotes);
    node.PerformEventCommand(def);
    // GetDefault answers only the terminator, which reads as empty text.
    EXPECT_EQ(def.DataSize(), 1u);
    EXPECT_EQ(TextOf(def), "");

    // Allows only types 0 and 8. The change notifies once, yet never marks the node modified.
    EXPECT_EQ(SetText(node, EParameterIDButtonVotes, VoteText({0, 8})), ORVSTATUS_SUCCESS);
    EXPECT_EQ(listener.calls, 1);
    EXPECT_TRUE(node.GetVal().GetVote(EKeystrokes));
    EXPECT_FALSE(node.GetVal().GetVote(EDisplayToggle));
    EXPECT_FALSE(node.Modified());  // vote tables are never saved
}

TEST_F(OrvVariantCommandTypesTest, VoteTableRefusesWhatIsNoVoteText)
{
    struct Case {
        const char* description;
        bool withText;
        std::string text;
        uint16_t status;
    };
    // Each case sends a Set with no data, with a letter, or with a blank as the 69th character.
    // All are refused, the value stays the default, and no listener hears. Only the dataless case
    // raises the assertion.
    const Case cases[] = {
        {"no data", false, "", ORVSTATUS_PACKET_NO_DATA},
        {"a letter", true, "0101x", ORVSTATUS_API_BAD_PARAMETER},
        {"a blank", true, std::string(68, '1') + " ", ORVSTATUS_API_BAD_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        VotesNode node(CVotes(), nullptr, "Votes", EParameterIDButtonVotes);
        Listener listener(node);
        DiagCapture diag;
        CEventPacket set = OneKeyPacket(ECommandSet, EParameterIDButtonVotes);
        if (c.withText) {
            set.PackString(c.text);
        }
        node.PerformEventCommand(set);
        EXPECT_EQ(set.Status(), c.status);
        // Our own Set without data is our mistake, said.
        EXPECT_EQ(diag.HasAssertion("event_IO.Status() == ORVSTATUS_SUCCESS"), !c.withText);
        EXPECT_EQ(node.GetVal(), CVotes());
        EXPECT_EQ(listener.calls, 0);
    }

    VotesNode node(CVotes(), nullptr, "Votes", EParameterIDButtonVotes);
    // Flush is not implemented for vote tables.
    CEventPacket flush = OneKeyPacket(ECommandFlush, EParameterIDButtonVotes);
    node.PerformEventCommand(flush);
    EXPECT_EQ(flush.Status(), ORVSTATUS_METHOD_NOT_IMPLEMENTED);
    // A packet of this process without a callback or a subscriber is our
    // own fault: said, and refused.
    DiagCapture diag;
    // A Subscribe carrying neither a callback nor a subscriber answers object-not-found and raises
    // exactly these two assertions, in this order.
    CEventPacket subscribe = OneKeyPacket(ECommandSubscribe, EParameterIDButtonVotes);
    node.PerformEventCommand(subscribe);
    EXPECT_EQ(subscribe.Status(), ORVSTATUS_OBJECT_NOT_FOUND);
    EXPECT_TRUE(diag.AssertionsAre({"event_IO.Status() == ORVSTATUS_SUCCESS", "obj_I"}));
}

TEST_F(OrvVariantCommandTypesTest, VoteTableWritesAnEmptyMapAndReadsNothing)
{
    // `few` allows only type 1; neither writing nor reading settings touches it.
    CVotes few;
    few.Deserialize(VoteText({1}));
    VotesNode node(few, nullptr, "Votes", EParameterIDButtonVotes);
    EXPECT_EQ(node.ToSettings(false)->GetTraceString(), "map[Votes:map[]]");

    auto map = CSettingsMap::New();
    map->SetKeyAndString("Votes", VoteText({2}));
    node.FromSettings(map);
    EXPECT_EQ(node.GetVal(), few);
}

} // namespace
