/*
 * Checks how CMacKeystrokeManager turns keystrokes into entity text and back: the raw
 * "&vk=…:cc=…:kb=…;" form, named key codes and modifiers, legacy modifier sets, free-form
 * keystroke strings, command shortcuts that depend on the AppKit version, and default key strings.
 * The fixture disposes the shared keystroke manager before and after each test, so each test
 * starts without a shared instance and leaves none behind. It also saves the global AppKit version
 * number and puts it back afterwards, because some tests overwrite it with
 * plat::SetAppKitVersionNumber.
 */
#include "Mac/Common/MacKeystrokeManager.h"
#include "Platform/SystemInfo.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The argument order is modifiers, character, key code, layout. Character strokes carry
// kNoVirtualKeyCode, which is what the decoder gives for plain text, so the expected values
// compare equal.
SKeystroke CharStroke(uint32_t c, EModifier m = eModifierNone)
{
    return SKeystroke(m, c, kNoVirtualKeyCode, 0);
}

// Key-code strokes carry character 0 and layout 0, matching what named key entities decode to.
SKeystroke KeyStroke(uint32_t code, EModifier m = eModifierNone)
{
    return SKeystroke(m, 0, code, 0);
}

class MacKeystrokeManager : public testing::Test {
protected:
    void SetUp() override
    {
        CKeystrokeManager::DisposeInstance();
        // Saved here because SystemKeystrokesOfCommands and FnIsAddedFromMacOS1012 change this
        // process-wide value and TearDown must restore it.
        mAppKit = plat::AppKitVersionNumber();
    }
    void TearDown() override
    {
        CKeystrokeManager::DisposeInstance();
        plat::SetAppKitVersionNumber(mAppKit);
    }

    // Used directly, apart from the shared instance, so these tests do not depend on what
    // SharedInstance builds.
    CMacKeystrokeManager manager;
    double mAppKit = 0;
};

} // namespace

TEST_F(MacKeystrokeManager, IsWhatTheSharedInstanceMakes)
{
    CKeystrokeManager* shared = CKeystrokeManager::SharedInstance();
    ASSERT_NE(shared, nullptr);
    // Besides being non-null, the shared instance must have the Mac subclass as its dynamic type.
    EXPECT_NE(dynamic_cast<CMacKeystrokeManager*>(shared), nullptr);
}

// The form written into preferences: modifiers in a fixed order, then the
// raw key with key code, character and layout in lower-case hex.
TEST_F(MacKeystrokeManager, EncodesKeystrokesInRawForm)
{
    struct Case {
        SKeystroke keystroke;
        std::string text;
    };
    // Modifiers are written in the fixed order command, option, shift, control, click, rclick,
    // mclick, fn, whatever their bit order. eModifierWin is written as &command;, and combining it
    // with command still gives one entity. eModifierAlt and eModifierLegacyHigh write nothing.
    // kNoVirtualKeyCode prints as ffffffff, and the layout prints as up to 16 hex digits.
    const std::vector<Case> cases = {
        {{eModifierCommand, 'c', kNoVirtualKeyCode, 0}, "&command;&vk=ffffffff:cc=63:kb=0;"},
        {{eModifierShift, 0, 0x30, 0}, "&shift;&vk=30:cc=0:kb=0;"},
        {{eModifierCommand | eModifierShift, 'z', kNoVirtualKeyCode, 0}, "&command;&shift;&vk=ffffffff:cc=7a:kb=0;"},
        {{eModifierCommand, 0, 0, 0}, "&command;&vk=0:cc=0:kb=0;"},
        {{eModifierNone, 0, 0, 0}, "&vk=0:cc=0:kb=0;"},
        {{static_cast<EModifier>(0x3FF), 0, 0, 0},
         "&command;&option;&shift;&control;&click;&rclick;&mclick;&fn;&vk=0:cc=0:kb=0;"},
        {{eModifierWin, 0, 0, 0}, "&command;&vk=0:cc=0:kb=0;"},
        {{eModifierWin | eModifierCommand, 0, 0, 0}, "&command;&vk=0:cc=0:kb=0;"},
        {{eModifierAlt | eModifierLegacyHigh, 0, 0, 0}, "&vk=0:cc=0:kb=0;"},
        {{eModifierNone, 0x20AC, 0x24, 0}, "&vk=24:cc=20ac:kb=0;"},
        {{eModifierNone, 0, 0x57, 0xFEDCBA9876543210}, "&vk=57:cc=0:kb=fedcba9876543210;"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(manager.EncodeKeystroke(c.keystroke), c.text);
    }
}

TEST_F(MacKeystrokeManager, KeyCodesAndModifiersByName)
{
    // Each key code is looked up in a name table. Code 0x00, the out-of-table 0x124 and
    // kNoVirtualKeyCode all give an empty string, not an error.
    EXPECT_EQ(manager.EncodeKeyCode(0x24, 0), "&enter;");
    EXPECT_EQ(manager.EncodeKeyCode(0x35, 0), "&esc;");
    EXPECT_EQ(manager.EncodeKeyCode(0x57, 0), "&kp5;");
    EXPECT_EQ(manager.EncodeKeyCode(0x4C, 0), "&kpenter;");
    EXPECT_EQ(manager.EncodeKeyCode(0x00, 0), "");
    EXPECT_EQ(manager.EncodeKeyCode(0x124, 0), "");
    EXPECT_EQ(manager.EncodeKeyCode(kNoVirtualKeyCode, 0), "");
    EXPECT_EQ(manager.EncodeModifiers(0), "");
    // Order follows the fixed modifier order, not the order of the bits passed in.
    EXPECT_EQ(manager.EncodeModifiers(eModifierControl | eModifierOption), "&option;&control;");
}

TEST_F(MacKeystrokeManager, LegacyModifierConversion)
{
    struct Case {
        uint32_t legacy;
        uint32_t modifiers;
    };
    // ePressed maps to no modifier, even when it is combined with others. The last row expects
    // every bit of 0x1FF except eModifierWin.
    const Case cases[] = {
        {eNoModifier, eModifierNone},
        {eAlt, eModifierAlt},
        {eControl, eModifierControl},
        {eShift, eModifierShift},
        {eOption, eModifierOption},
        {eCommand, eModifierCommand},
        {eClick, eModifierClick},
        {ePressed, eModifierNone},
        {eRightClick, eModifierRightClick},
        {eMiddleClick, eModifierMiddleClick},
        {ePressed | eCommand | eShift | eControl, eModifierCommand | eModifierShift | eModifierControl},
        {0x3BF, 0x1FF ^ eModifierWin},
    };
    // Collects diagnostics raised during the loop; none of these conversions may assert.
    orveltest::DiagCapture diag;
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<uint32_t>(manager.EModifierFromLegacyEModifiersType(static_cast<EModifiersType>(c.legacy))),
                  c.modifiers)
            << std::hex << c.legacy;
    }
    EXPECT_TRUE(diag.Assertions().empty());
    // eAlt becomes eModifierAlt, which writes no entity, so only eOption yields &option;.
    EXPECT_EQ(manager.KEStringFromLegacyEModifiersType(static_cast<EModifiersType>(eCommand | eAlt | eOption)),
              "&command;&option;");
}

// Legacy sets come from old files and packed preference strings: bits that
// no modifier had are theirs, dropped without a word.
TEST_F(MacKeystrokeManager, UnknownLegacyBitsAreDroppedWithoutAWord)
{
    // A fresh capture on each pass checks that an unknown bit raises no record of any kind, not
    // only no assertion, while the known shift bit survives.
    for (uint32_t unknown : {0x40u, 0x400u, 0xF000u}) {
        orveltest::DiagCapture diag;
        EXPECT_EQ(manager.EModifierFromLegacyEModifiersType(static_cast<EModifiersType>(unknown | eShift)),
                  eModifierShift);
        EXPECT_TRUE(diag.Records().empty()) << std::hex << unknown;
    }
}

TEST_F(MacKeystrokeManager, ModifierEntitiesAreFoundAnywhere)
{
    EXPECT_EQ(manager.DecodeModifierString(""), eModifierNone);
    // &alt; and &windows; are aliases, read as option and command.
    EXPECT_EQ(manager.DecodeModifierString("&alt;"), eModifierOption);
    EXPECT_EQ(manager.DecodeModifierString("&windows;"), eModifierCommand);
    // Entities are found anywhere in the text, and stray characters around them are ignored.
    EXPECT_EQ(manager.DecodeModifierString("x&fn;y&mclick;&rclick;&click;"),
              eModifierFn | eModifierMiddleClick | eModifierRightClick | eModifierClick);
    // Entity names are case-sensitive, so a capitalized name matches nothing.
    EXPECT_EQ(manager.DecodeModifierString("&Shift;"), eModifierNone);
    EXPECT_EQ(manager.LegacyEModifiersTypeFromKEString("&command;&control;"), eCommand | eControl);
}

// Decoding with the entity vocabulary of this platform, and the canonical
// text that writing back gives.
TEST_F(MacKeystrokeManager, DecodesAndWritesBackKeystrokeStrings)
{
    struct Case {
        std::string text;
        SKeystrokeList decoded;
        std::string neutral;
    };
    // Modifiers with no key give one stroke with kNoVirtualKeyCode. An unknown entity gives an
    // empty stroke, or a modifier-only stroke when modifiers came before it. A '&' with no closing
    // ';' ends decoding, and "&command;&b" drops even the modifier. A stray byte that is not valid
    // UTF-8 is skipped, while a multi-byte UTF-8 sequence decodes to one character stroke. Raw
    // entities keep their layout.
    const std::vector<Case> cases = {
        {"", {}, ""},
        {"&command;c", {CharStroke('c', eModifierCommand)}, "&command;&vk=ffffffff:cc=63:kb=0;"},
        {"&command;&shift;z", {CharStroke('z', eModifierCommand | eModifierShift)},
         "&command;&shift;&vk=ffffffff:cc=7a:kb=0;"},
        {"&shift;&tab;", {KeyStroke(0x30, eModifierShift)}, "&shift;&vk=30:cc=0:kb=0;"},
        {"&shift;", {KeyStroke(kNoVirtualKeyCode, eModifierShift)}, "&shift;&vk=ffffffff:cc=0:kb=0;"},
        {"&command;", {KeyStroke(kNoVirtualKeyCode, eModifierCommand)}, "&command;&vk=ffffffff:cc=0:kb=0;"},
        {"ab", {CharStroke('a'), CharStroke('b')}, "&vk=ffffffff:cc=61:kb=0;&vk=ffffffff:cc=62:kb=0;"},
        {"\xE2\x82\xAC", {CharStroke(0x20AC)}, "&vk=ffffffff:cc=20ac:kb=0;"},
        {"&kp5;", {KeyStroke(0x57)}, "&vk=57:cc=0:kb=0;"},
        {"&KP5;", {SKeystroke()}, "&vk=ffffffff:cc=0:kb=0;"},
        {"&alt;&windows;&f11;", {KeyStroke(0x67, eModifierOption | eModifierCommand)}, "&command;&option;&vk=67:cc=0:kb=0;"},
        {"a&b", {CharStroke('a')}, "&vk=ffffffff:cc=61:kb=0;"},
        {"&command;&b", {}, ""},
        {"&control;&nothing;", {KeyStroke(kNoVirtualKeyCode, eModifierControl)}, "&control;&vk=ffffffff:cc=0:kb=0;"},
        {"a\x80" "b", {CharStroke('a'), CharStroke('b')}, "&vk=ffffffff:cc=61:kb=0;&vk=ffffffff:cc=62:kb=0;"},
        {"&shift;&vk=7b:cc=0:kb=1f;", {SKeystroke(eModifierShift, 0, 0x7B, 0x1F)}, "&shift;&vk=7b:cc=0:kb=1f;"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(manager.DecodeKeystrokeString(c.text, 0), c.decoded) << c.text;
        // NeutralKeystrokes decodes and then re-encodes, so it writes modifiers in canonical
        // order: "&alt;&windows;" comes back as "&command;&option;".
        EXPECT_EQ(manager.NeutralKeystrokes(c.text, 0), c.neutral) << c.text;
        // The canonical form is its own canonical form.
        EXPECT_EQ(manager.NeutralKeystrokes(c.neutral, 0), c.neutral) << c.text;
    }
}

// Raw keys come from preference files, gesture files and peers: each field
// is read on its own, and anything but 1 to 8 (16 for the layout) hex digits
// keeps the empty key stroke's value.
TEST_F(MacKeystrokeManager, RawKeyEntitiesAreReadByHand)
{
    struct Case {
        std::string text;
        SKeystroke expected;
    };
    // Upper-case hex is accepted. Fields that are missing keep their defaults. Too many digits,
    // non-hex digits, a 0x prefix, a sign or a leading space reject only that field. For example,
    // nine digits for vk leave kNoVirtualKeyCode but still read cc and kb. A kb with no cc before
    // it is not read. Surrogates d800 to dfff and values above 10ffff leave the character at 0.
    // Text after the kb field is ignored.
    const std::vector<Case> cases = {
        {"&vk=24:cc=20AC:kb=0;", {eModifierNone, 0x20AC, 0x24, 0}},
        {"&vk=ffffffff:cc=10ffff:kb=ffffffffffffffff;", {eModifierNone, 0x10FFFF, kNoVirtualKeyCode, ~0ull}},
        {"&vk=30;", KeyStroke(0x30)},
        {"&vk=30:cc=41;", {eModifierNone, 'A', 0x30, 0}},
        {"&vk=;", SKeystroke()},
        {"&vk=123456789:cc=41:kb=1;", {eModifierNone, 'A', kNoVirtualKeyCode, 1}},
        {"&vk=12:cc=123456789:kb=1;", {eModifierNone, 0, 0x12, 1}},
        {"&vk=12:cc=41:kb=12345678901234567;", {eModifierNone, 'A', 0x12, 0}},
        {"&vk=zz:cc=41:kb=1;", {eModifierNone, 'A', kNoVirtualKeyCode, 1}},
        {"&vk=0x12:cc=41;", CharStroke('A')},
        {"&vk=-1:cc=41;", CharStroke('A')},
        {"&vk= 12:cc=41;", CharStroke('A')},
        {"&vk=12:kb=5;", KeyStroke(0x12)},
        {"&vk=12:cc=d800:kb=0;", KeyStroke(0x12)},
        {"&vk=12:cc=dfff:kb=0;", KeyStroke(0x12)},
        {"&vk=12:cc=110000:kb=0;", KeyStroke(0x12)},
        {"&vk=12:cc=41:kb=0:extra;", {eModifierNone, 'A', 0x12, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(manager.DecodeKeystrokeEntity(c.text, 0), c.expected) << c.text;
        // The string decoder must treat a single raw entity exactly as DecodeKeystrokeEntity does.
        const SKeystrokeList list = manager.DecodeKeystrokeString(c.text, 0);
        ASSERT_EQ(list.size(), 1u) << c.text;
        EXPECT_EQ(list[0], c.expected) << c.text;
    }
    // Input that is not a well-formed raw entity, including a lone '&' or empty text, gives the
    // default keystroke rather than failing.
    EXPECT_EQ(manager.DecodeKeystrokeEntity("&", 0), SKeystroke());
    EXPECT_EQ(manager.DecodeKeystrokeEntity("", 0), SKeystroke());
    EXPECT_EQ(manager.DecodeKeystrokeEntity("\xED\xA0\x80", 0), SKeystroke());
}

TEST_F(MacKeystrokeManager, RawKeysRoundTrip)
{
    // Includes the extremes: all-ones layout, character 0x10FFFF, and 0xFFFFFFFE, which is the
    // largest key code that is not kNoVirtualKeyCode.
    const SKeystroke cases[] = {
        {eModifierNone, 0, 0, 0},
        {eModifierCommand | eModifierFn, 0x1F600, 0x7E, 0xABCDEF0123456789},
        {eModifierShift | eModifierClick | eModifierRightClick | eModifierMiddleClick, 'x', kNoVirtualKeyCode, 1},
        {eModifierOption | eModifierControl, 0x10FFFF, 0xFFFFFFFE, ~0ull},
    };
    for (const SKeystroke& k : cases) {
        const std::string text = manager.EncodeKeystroke(k);
        EXPECT_EQ(manager.DecodeKeystrokeString(text, 0), SKeystrokeList{k}) << text;
    }
}

TEST_F(MacKeystrokeManager, SystemKeystrokesOfCommands)
{
    plat::SetAppKitVersionNumber(1504);
    EXPECT_EQ(manager.KeystrokeForCommand(EShowDesktop), KeyStroke(0x67));
    EXPECT_EQ(manager.KeystrokeForCommand(EShowAllWindows), KeyStroke(0x65));
    EXPECT_EQ(manager.KeystrokeForCommand(EShowAllAppWindows), KeyStroke(0x6D));
    EXPECT_EQ(manager.KeystrokeForCommand(EShowNextFullScreenApp), KeyStroke(0x7B, eModifierControl));
    EXPECT_EQ(manager.KeystrokeForCommand(EShowPreviousFullScreenApp), KeyStroke(0x7C, eModifierControl));
    EXPECT_EQ(manager.KeystrokeForCommand(EShowDictionary), KeyStroke(0x02, eModifierCommand | eModifierControl));
    // Command 59 and EKeystrokes have no system shortcut, so the stroke returned is not valid.
    EXPECT_FALSE(manager.KeystrokeForCommand(static_cast<ECommandType>(59)).IsValid());
    EXPECT_FALSE(manager.KeystrokeForCommand(EKeystrokes).IsValid());

    plat::SetAppKitVersionNumber(1038); // 10.6
    // At the older AppKit version, application windows share key 0x65 with all windows.
    EXPECT_EQ(manager.KeystrokeForCommand(EShowAllAppWindows), KeyStroke(0x65));
}

TEST_F(MacKeystrokeManager, FnIsAddedFromMacOS1012)
{
    plat::SetAppKitVersionNumber(1504);
    // Fn is added only to these four key codes and only at the newer version. 0x7E, and F11 under
    // 1348, stay unchanged.
    for (uint32_t code : {0x67u, 0x6Fu, 0x7Bu, 0x7Cu}) {
        SKeystroke k = KeyStroke(code, eModifierControl);
        manager.AddFnKeyForMacOS(k);
        EXPECT_EQ(k, KeyStroke(code, eModifierControl | eModifierFn)) << code;
    }
    SKeystroke other = KeyStroke(0x7E);
    manager.AddFnKeyForMacOS(other);
    EXPECT_EQ(other, KeyStroke(0x7E));

    plat::SetAppKitVersionNumber(1348); // 10.11
    SKeystroke f11 = KeyStroke(0x67);
    manager.AddFnKeyForMacOS(f11);
    EXPECT_EQ(f11, KeyStroke(0x67));
}

TEST_F(MacKeystrokeManager, DefaultKeystrokeStrings)
{
    orveltest::DiagCapture diag;
    // eDefaultKeyNone gives an empty string quietly, while the numbered keys give their stored
    // strings.
    EXPECT_EQ(manager.DefaultKEStringForKey(eDefaultKeyNone), "");
    EXPECT_EQ(manager.DefaultKEStringForKey(static_cast<EDefaultKeyID>(8)), "&command;c");
    EXPECT_EQ(manager.DefaultKEStringForKey(static_cast<EDefaultKeyID>(105)), "&command;&shift;&option;e");
    EXPECT_EQ(manager.DefaultKEStringForKey(static_cast<EDefaultKeyID>(203)), "&command;y");
    EXPECT_TRUE(diag.Assertions().empty());
    EXPECT_EQ(manager.DefaultKEStringForKey(static_cast<EDefaultKeyID>(18)), "");
    EXPECT_TRUE(diag.AssertionsAre({"\"Key String Currently not defined\""}));
}

TEST_F(MacKeystrokeManager, NothingNeedsFixingAndNoKeyHasAUserName)
{
    SKeystrokeList list{KeyStroke(1)};
    // Returns false and leaves the list untouched.
    EXPECT_FALSE(manager.FixupWindowsVKeys(list));
    EXPECT_EQ(list, SKeystrokeList{KeyStroke(1)});
    // Gives no user name even for 0x24, which EncodeKeyCode names &enter;.
    EXPECT_EQ(manager.VirtualKeyCodeToCPLUserString(0x24), "");
}
