/*
 * Tests CCommand both as a settings object and as the target of event packets. Helpers build a
 * packet with one command and one field key, route it through the command's own ProcessEvent, and
 * read back either the raw data bytes or the zero-terminated text bytes. Cases cover which types
 * are valid and carry data, the settings map written and read back, equality and copying,
 * defaults, the per-field Get/Set/GetDefault handling with its status codes, and the vote text
 * reported for EParameterIDButtonVotes, which depends on the monitor count.
 */
#include "Common/Commands/Command.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Settings/SettingsDouble.h"
#include "Common/Settings/SettingsMap.h"
#include "tests/Common/Commands/CommandTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// A type that these tests show carries the OSC panel ID as its data: GetData returns that field
// for it, and settings write it as commandData.
constexpr ECommandType kPanelType = static_cast<ECommandType>(61);

// A packet addressed to one field of a command.
CEventPacket FieldPacket(ECommand command, EEventIdentifier field)
{
    // The packet has one key and no data; callers pack a value afterwards where a Set needs one.
    CEventPacket packet;
    packet.SetCommand(command);
    packet.AddKey(field);
    return packet;
}

// Routes the packet through the command itself, as a value node does.
CEventPacket Send(CCommand& command, CEventPacket packet)
{
    // The packet is taken and returned by value, so a temporary can be passed and the caller reads
    // Status and data from the copy that ProcessEvent changed.
    command.ProcessEvent(packet);
    return packet;
}

std::vector<unsigned char> Bytes(const CEventPacket& packet)
{
    const auto* data = static_cast<const unsigned char*>(packet.Buffer());
    // Buffer can be null when nothing was packed; that case gives an empty vector rather than
    // reading through a null pointer.
    return data ? std::vector<unsigned char>(data, data + packet.DataSize()) : std::vector<unsigned char>();
}

std::vector<unsigned char> TextBytes(const std::string& text)
{
    std::vector<unsigned char> bytes(text.begin(), text.end());
    // Packed strings end with a zero byte, so the expected bytes add one: "new text" becomes 9
    // bytes.
    bytes.push_back(0);
    return bytes;
}

CCommand Keystrokes(const std::string& keystrokes)
{
    CCommand command;
    command.SetType(EKeystrokes);
    command.SetKeystrokeString(keystrokes);
    return command;
}

} // namespace

TEST(CommandTest, ValidityFollowsTheType)
{
    struct Case {
        ECommandType type;
        bool valid;
        bool actable;
    };
    // A fresh command saves EButtonTypeMax as 69, so 68 is the highest type below it and still
    // valid. EButtonTypeMax, EButtonDefault and negative values are invalid, and ENone is valid
    // but not actable.
    const Case cases[] = {
        {EButtonTypeMax, false, false},
        {ENone, true, false},
        {ELeftClick, true, true},
        {static_cast<ECommandType>(68), true, true},
        {EButtonDefault, false, false},
        {static_cast<ECommandType>(-1), false, false},
    };
    for (const Case& c : cases) {
        CCommand command;
        command.SetType(c.type);
        EXPECT_EQ(command.IsValid(), c.valid) << c.type;
        EXPECT_EQ(command.IsActable(), c.actable) << c.type;
    }

    const CCommand fresh;
    EXPECT_EQ(fresh.GetType(), EButtonTypeMax);
    EXPECT_EQ(fresh.GetType(true), EButtonTypeMax);
    // A default-constructed command has EButtonTypeMax as both current and default type, and its
    // saved map holds only commandID, with no data or name entry.
    EXPECT_EQ(fresh.SaveSettings()->GetTraceString(), "map[commandID:integer[69]]");
}

TEST(CommandTest, DataTextBelongsToFourTypes)
{
    struct Case {
        ECommandType type;
        std::string data;
        bool displayName;
    };
    const Case cases[] = {
        {EKeystrokes, "keys", true},
        {EModifiers, "modifiers", false},
        {ERunApplication, "path", false},
        {kPanelType, "panel", false},
        {ELeftClick, "", false},
        {EButtonTypeMax, "", false},
    };
    for (const Case& c : cases) {
        CCommand command;
        command.SetKeystrokeString("keys");
        command.SetModifierString("modifiers");
        command.SetRunApplicationPath("path");
        command.SetOSCPanelID("panel");
        command.SetDisplayName("name");
        // Every text field is filled before the type is set, so GetData shows which one the type
        // selects. Types other than these four return empty, and only EKeystrokes asks for a
        // display name.
        command.SetType(c.type);
        EXPECT_EQ(command.GetData(), c.data) << c.type;
        EXPECT_EQ(command.ShouldHaveData(), !c.data.empty()) << c.type;
        EXPECT_EQ(command.ShouldHaveDisplayName(), c.displayName) << c.type;
    }
}

TEST(CommandTest, SettingsRoundTripOfEveryDataType)
{
    struct Case {
        ECommandType type;
        std::function<std::string(const CCommand&, bool)> field;
        std::function<void(CCommand&, const std::string&)> setField;
    };
    // The getters take a bool that selects the default value when true; false here reads the
    // current one.
    const Case cases[] = {
        {EKeystrokes, &CCommand::GetKeystrokeString, [](CCommand& c, const std::string& t) { c.SetKeystrokeString(t); }},
        {EModifiers, &CCommand::GetModifierString, [](CCommand& c, const std::string& t) { c.SetModifierString(t); }},
        {ERunApplication, &CCommand::GetRunApplicationPath,
         [](CCommand& c, const std::string& t) { c.SetRunApplicationPath(t); }},
        {kPanelType, &CCommand::GetOSCPanelID, [](CCommand& c, const std::string& t) { c.SetOSCPanelID(t); }},
    };
    for (const Case& c : cases) {
        CCommand command;
        command.SetType(c.type);
        c.setField(command, "&command;c");
        command.SetDisplayName("Copy");
        const auto map = command.SaveSettings();
        // Whichever field the type selects is written as commandData, next to the display name and
        // the numeric type.
        EXPECT_EQ(map->GetTraceString(),
                  "map[commandData:string[&command;c], commandDisplayName:string[Copy], commandID:integer[" +
                      std::to_string(c.type) + "]]");

        CCommand read;
        read.ReadSettings(map);
        // Reading the saved map into a fresh command gives an equal command, with the text back in
        // the field the type selects.
        EXPECT_EQ(read, command) << c.type;
        EXPECT_EQ(c.field(read, false), "&command;c") << c.type;
    }

    // A type without data writes neither an empty name nor data.
    CCommand click;
    click.SetType(ERightClick);
    click.SetKeystrokeString("ignored");
    // ERightClick is saved as 3, and its keystroke text is not written because this type carries
    // no data.
    EXPECT_EQ(click.SaveSettings()->GetTraceString(), "map[commandID:integer[3]]");
}

TEST(CommandTest, ReadSettingsPutsTheDataWhereTheNewTypeSays)
{
    const auto map = Keystrokes("&command;c").SaveSettings();
    map->SetKeyAndInteger("commandID", EModifiers);
    CCommand read = Keystrokes("&shift;");
    // The map holds keystroke text but its type was changed to EModifiers, so reading puts that
    // text in the modifier string and leaves the existing keystroke string "&shift;" alone.
    read.ReadSettings(map);
    EXPECT_EQ(read.GetType(), EModifiers);
    EXPECT_EQ(read.GetModifierString(), "&command;c");
    EXPECT_EQ(read.GetKeystrokeString(), "&shift;");

    // Types without data ignore the entry.
    map->SetKeyAndInteger("commandID", ELeftClick);
    // With ELeftClick only the type changes; the strings read earlier stay as they were.
    read.ReadSettings(map);
    EXPECT_EQ(read.GetType(), ELeftClick);
    EXPECT_EQ(read.GetModifierString(), "&command;c");
    EXPECT_EQ(read.GetKeystrokeString(), "&shift;");
}

TEST(CommandTest, ReadSettingsKeepsWhatItCannotRead)
{
    struct Case {
        const char* what;
        std::function<void(CSettingsMap&)> fill;
        ECommandType type;
        std::string name;
        std::string keys;
    };
    // Each case puts one badly typed or missing entry in an otherwise empty map. The text " 23 "
    // is read as type 23, which the expected result shows is ERunApplication, while letters or a
    // double leave the type, and a number in place of the name or data leaves that text.
    const Case cases[] = {
        {"type as text with blanks", [](CSettingsMap& m) { m.SetKeyAndString("commandID", " 23 "); }, ERunApplication,
         "Name", "&a;"},
        {"type as letters", [](CSettingsMap& m) { m.SetKeyAndString("commandID", "abc"); }, EKeystrokes, "Name", "&a;"},
        {"type as a double", [](CSettingsMap& m) { m.SetKeyAndDouble("commandID", 3.0); }, EKeystrokes, "Name", "&a;"},
        {"name as a number", [](CSettingsMap& m) { m.SetKeyAndInteger("commandDisplayName", 5); }, EKeystrokes, "Name",
         "&a;"},
        {"data as a number", [](CSettingsMap& m) { m.SetKeyAndInteger("commandData", 5); }, EKeystrokes, "Name", "&a;"},
        {"empty map", [](CSettingsMap&) {}, EKeystrokes, "Name", "&a;"},
    };
    for (const Case& c : cases) {
        CCommand command = Keystrokes("&a;");
        command.SetDisplayName("Name");
        auto map = CSettingsMap::New();
        c.fill(*map);
        command.ReadSettings(map);
        EXPECT_EQ(command.GetType(), c.type) << c.what;
        EXPECT_EQ(command.GetDisplayName(), c.name) << c.what;
        EXPECT_EQ(command.GetKeystrokeString(), c.keys) << c.what;
    }

    CCommand command = Keystrokes("&a;");
    // A null map is accepted and leaves the command equal to what it was.
    command.ReadSettings(nullptr);
    EXPECT_EQ(command, Keystrokes("&a;"));
}

TEST(CommandTest, EqualityAndCopiesLookAtTheRightParts)
{
    CCommand a = Keystrokes("&a;");
    CCommand b = Keystrokes("&a;");
    b.SetType(ERightClick, true);
    b.SetKeystrokeString("&b;", true);
    b.SetVote(CVotes().VoteNay(EButtonTypeMax));
    // Equality ignores defaults and votes: b differs from a only in its default type, its default
    // keystrokes and its votes, and still compares equal.
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);

    const std::vector<std::function<void(CCommand&)>> changes = {
        [](CCommand& c) { c.SetType(EModifiers); },
        [](CCommand& c) { c.SetDisplayName("x"); },
        [](CCommand& c) { c.SetKeystrokeString("x"); },
        [](CCommand& c) { c.SetModifierString("x"); },
        [](CCommand& c) { c.SetRunApplicationPath("x"); },
        [](CCommand& c) { c.SetOSCPanelID("x"); },
    };
    // Each change touches one of the six current fields and makes the copy unequal, so operator==
    // looks at the type, the name and all four texts.
    for (size_t i = 0; i < changes.size(); ++i) {
        CCommand changed = a;
        changes[i](changed);
        EXPECT_TRUE(changed != a) << "change " << i;
    }

    // Copies carry the defaults and the votes too.
    CCommand copy(b);
    CCommand assigned;
    assigned = b;
    for (CCommand* c : {&copy, &assigned}) {
        EXPECT_EQ(c->GetType(true), ERightClick);
        EXPECT_EQ(c->GetKeystrokeString(true), "&b;");
        CEventPacket votes = Send(*c, FieldPacket(ECommandGet, EParameterIDButtonVotes));
        // Only EKeystrokes is offered: it is the copy's own type, and the votes carried over from
        // b are the ones set with VoteNay(EButtonTypeMax).
        EXPECT_EQ(votes.UnPackString(""), orveltest::VoteText({EKeystrokes}));
    }
}

TEST(CommandTest, DefaultsResetAndTakeOver)
{
    CCommand command;
    CCommand::CCommandData defaults;
    defaults.mType = ERunApplication;
    defaults.mDisplayName = "Editor";
    defaults.mKeystrokeString = "&k;";
    defaults.mModifierString = "&shift;";
    defaults.mRunApplicationPath = "/Applications/Editor.app";
    defaults.mOSCPanelID = "panel";
    command.SetDefaults(defaults);
    // SetDefaults stores the defaults without touching the current values; the type stays
    // EButtonTypeMax until the Reset calls copy each default in.
    EXPECT_EQ(command.GetType(), EButtonTypeMax);

    command.ResetType();
    command.ResetDisplayName();
    command.ResetKeystrokeString();
    command.ResetModifierString();
    command.ResetRunApplicationPath();
    command.ResetOSCPanelID();
    EXPECT_EQ(command.GetType(), ERunApplication);
    EXPECT_EQ(command.GetDisplayName(), "Editor");
    EXPECT_EQ(command.GetKeystrokeString(), "&k;");
    EXPECT_EQ(command.GetModifierString(), "&shift;");
    EXPECT_EQ(command.GetRunApplicationPath(), "/Applications/Editor.app");
    EXPECT_EQ(command.GetOSCPanelID(), "panel");

    command.SetType(ELeftClick);
    command.SetOSCPanelID("other");
    // TakeDefaultsFromCurrentValues copies every current field into the defaults: the changed type
    // and panel ID, and the display name that ResetDisplayName had set.
    command.TakeDefaultsFromCurrentValues();
    EXPECT_EQ(command.GetType(true), ELeftClick);
    EXPECT_EQ(command.GetOSCPanelID(true), "other");
    EXPECT_EQ(command.GetDisplayName(true), "Editor");
}

TEST(CommandTest, PacketsReachEveryTextField)
{
    struct Field {
        EEventIdentifier id;
        std::function<std::string(const CCommand&, bool)> get;
    };
    const Field fields[] = {
        {EParameterIDModifierType, &CCommand::GetModifierString},
        {EParameterIDKeystrokeString, &CCommand::GetKeystrokeString},
        {EParameterIDRunableString, &CCommand::GetRunApplicationPath},
        {EParameterIDApplicationRunNameString, &CCommand::GetDisplayName},
        {EParameterIDKeyboardShortcutNameString, &CCommand::GetDisplayName},
        {EParameterIDPanelString, &CCommand::GetOSCPanelID},
    };
    for (const Field& f : fields) {
        CCommand command;
        CCommand::CCommandData defaults;
        // Every default text is "default", so the GetDefault and empty-Set checks below read the
        // same for each field.
        defaults.mDisplayName = defaults.mKeystrokeString = defaults.mModifierString = "default";
        defaults.mRunApplicationPath = defaults.mOSCPanelID = "default";
        command.SetDefaults(defaults);

        CEventPacket set = FieldPacket(ECommandSet, f.id);
        set.PackString("new text");
        // The status is preset to a value other than success, to show that a handled Set writes
        // ORVSTATUS_SUCCESS itself.
        set.SetStatus(0x1234);
        set = Send(command, set);
        EXPECT_EQ(set.Status(), ORVSTATUS_SUCCESS) << f.id;
        EXPECT_EQ(f.get(command, false), "new text") << f.id;

        CEventPacket get = Send(command, FieldPacket(ECommandGet, f.id));
        EXPECT_EQ(get.Status(), ORVSTATUS_SUCCESS) << f.id;
        EXPECT_EQ(Bytes(get), TextBytes("new text")) << f.id;

        CEventPacket getDefault = Send(command, FieldPacket(ECommandGetDefault, f.id));
        EXPECT_EQ(Bytes(getDefault), TextBytes("default")) << f.id;

        // A Set without text puts the default back.
        CEventPacket empty = Send(command, FieldPacket(ECommandSet, f.id));
        EXPECT_EQ(empty.Status(), ORVSTATUS_SUCCESS) << f.id;
        EXPECT_EQ(f.get(command, false), "default") << f.id;

        // Create, Destroy, Flush and Subscribe on a text field answer
        // ORVSTATUS_METHOD_NOT_IMPLEMENTED, and their packed text is not stored.
        for (ECommand other : {ECommandCreate, ECommandDestroy, ECommandFlush, ECommandSubscribe}) {
            CEventPacket refused = FieldPacket(other, f.id);
            refused.PackString("ignored");
            refused = Send(command, refused);
            EXPECT_EQ(refused.Status(), ORVSTATUS_METHOD_NOT_IMPLEMENTED) << f.id;
            EXPECT_EQ(f.get(command, false), "default") << f.id;
        }
    }

    // Both name identifiers reach the one display name.
    CCommand command;
    CEventPacket set = FieldPacket(ECommandSet, EParameterIDKeyboardShortcutNameString);
    set.PackString("Undo");
    Send(command, set);
    EXPECT_EQ(Send(command, FieldPacket(ECommandGet, EParameterIDApplicationRunNameString)).UnPackString(""), "Undo");
}

TEST(CommandTest, TypeTravelsAsUnsigned32Bits)
{
    CCommand command;
    command.SetType(ELeftClick, true);
    command.SetType(EKeystrokes);

    // The current type is EKeystrokes and the default ELeftClick, so Get and GetDefault return 8
    // and 1 as four little-endian bytes.
    CEventPacket get = Send(command, FieldPacket(ECommandGet, EParameterIDFunction));
    EXPECT_EQ(Bytes(get), (std::vector<unsigned char>{8, 0, 0, 0}));
    CEventPacket getDefault = Send(command, FieldPacket(ECommandGetDefault, EParameterIDFunction));
    EXPECT_EQ(Bytes(getDefault), (std::vector<unsigned char>{1, 0, 0, 0}));

    CEventPacket set = FieldPacket(ECommandSet, EParameterIDFunction);
    set.PackData_(static_cast<uint32_t>(ERunApplication));
    set = Send(command, set);
    EXPECT_EQ(set.Status(), ORVSTATUS_SUCCESS);
    EXPECT_EQ(command.GetType(), ERunApplication);

    // Missing or wrongly sized data leaves the type.
    CEventPacket missing = Send(command, FieldPacket(ECommandSet, EParameterIDFunction));
    EXPECT_EQ(missing.Status(), ORVSTATUS_PACKET_NO_DATA);
    CEventPacket narrow = FieldPacket(ECommandSet, EParameterIDFunction);
    narrow.PackData_(static_cast<uint16_t>(ELeftClick));
    narrow = Send(command, narrow);
    // A two-byte value is refused with ORVSTATUS_API_BAD_DATA_SIZE, so a Set of the type must pack
    // exactly a uint32_t.
    EXPECT_EQ(narrow.Status(), ORVSTATUS_API_BAD_DATA_SIZE);
    EXPECT_EQ(command.GetType(), ERunApplication);

    CEventPacket destroy = Send(command, FieldPacket(ECommandDestroy, EParameterIDFunction));
    EXPECT_EQ(destroy.Status(), ORVSTATUS_METHOD_NOT_IMPLEMENTED);
    EXPECT_EQ(command.GetType(), ERunApplication);
}

TEST(CommandTest, OtherIdentifiersAreRefused)
{
    CCommand command = Keystrokes("&a;");
    // Identifiers that name no field of a command are refused alike for Get, Set and GetDefault,
    // and the packed "x" changes nothing.
    for (EEventIdentifier id : {EParameterIDNothing, EParameterIDMonitorCount, EObjectIDCommand}) {
        for (ECommand c : {ECommandGet, ECommandSet, ECommandGetDefault}) {
            CEventPacket packet = FieldPacket(c, id);
            packet.PackString("x");
            packet = Send(command, packet);
            EXPECT_EQ(packet.Status(), ORVSTATUS_METHOD_NOT_IMPLEMENTED) << id;
        }
    }
    EXPECT_EQ(command, Keystrokes("&a;"));
    // GetChild returns null even for EParameterIDFunction, which ProcessEvent does answer, so the
    // fields are handled directly and not found as child nodes.
    EXPECT_EQ(command.GetChild(OBJECT_KEY(EParameterIDFunction, nullptr, EAddrModeByIndex)), nullptr);
}

TEST(CommandTest, VotesReportTheOwnTypeAndWithdrawTheDisplayToggle)
{
    // FakeDriverRoot supplies the monitor count that decides whether the display toggle, 31 in the
    // vote text, may be offered.
    orveltest::FakeDriverRoot root;
    root.monitors = 1;

    CCommand command;
    command.SetType(EDisplayToggle);
    // The stored set allows the display toggle and the right click only.
    command.SetVote(CVotes().VoteNay(EButtonTypeMax).VoteAye(EDisplayToggle).VoteAye(ERightClick));

    auto votesText = [&command] {
        CEventPacket packet = Send(command, FieldPacket(ECommandGet, EParameterIDButtonVotes));
        EXPECT_EQ(packet.Status(), ORVSTATUS_SUCCESS);
        // The 70 bytes are a 69-character vote text, the same length the refused Set below packs,
        // plus the terminating zero.
        EXPECT_EQ(packet.DataSize(), 70u);
        return packet.UnPackString("");
    };
    const auto text = orveltest::VoteText;

    // One monitor: withdrawn, even as the command's own type.
    EXPECT_EQ(votesText(), text({3}));
    // The stored set kept it.
    root.monitors = 2;
    // With two monitors the stored aye for the display toggle shows again, so withdrawing it at
    // one monitor did not change the stored set.
    EXPECT_EQ(votesText(), text({3, 31}));

    // The own type is always offered.
    command.SetType(EKeystrokes);
    // EKeystrokes, 8, is added only because it is now the own type; the stored set still holds
    // just 3 and 31.
    EXPECT_EQ(votesText(), text({3, 8, 31}));
    // "No command" is no type to offer: the set stays as stored.
    command.SetType(EButtonTypeMax);
    EXPECT_EQ(votesText(), text({3, 31}));

    // Set and GetDefault of the votes are refused, and the final Get shows that the 69 ones packed
    // here were not stored.
    for (ECommand c : {ECommandSet, ECommandGetDefault}) {
        CEventPacket packet = FieldPacket(c, EParameterIDButtonVotes);
        packet.PackString(std::string(69, '1'));
        EXPECT_EQ(Send(command, packet).Status(), ORVSTATUS_METHOD_NOT_IMPLEMENTED);
    }
    EXPECT_EQ(votesText(), text({3, 31}));
}
