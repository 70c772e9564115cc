/*
 * Tests SKeystroke, EModifier and META_CHAR as values, the process-wide CKeystrokeManager
 * instance, and the portable manager through RecordingKeystrokeManager. The recording manager
 * keeps each list it is asked to send in its sent member, so tests read what was sent instead of
 * events. Keystroke strings use entities such as "&command;" and "&tab;": decoding turns them into
 * SKeystroke lists, and encoding turns keystrokes into the neutral "<S><C>" text. Modifier
 * counting is also tested, where a counted modifier is pressed on its first press and released on
 * its last release. Assertion reports are caught by DiagCapture and compared as text.
 */
#include "Common/Commands/Keystroke.h"
#include "tests/Common/Commands/KeystrokeTestSupport.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using orveltest::RecordingKeystrokeManager;

namespace {

constexpr const char* kCommandAssertion = "!(modifiers & eCommand)";

// A keystroke that gives only a character, with no virtual key code.
SKeystroke Char(uint32_t c, EModifier m = eModifierNone)
{
    return SKeystroke(m, c, kNoVirtualKeyCode, 0);
}

// A keystroke with neither character nor key code, such as a lone modifier press.
SKeystroke ModifiersOnly(EModifier m)
{
    return SKeystroke(m, 0, kNoVirtualKeyCode, 0);
}

} // namespace

TEST(Keystroke, ValidityAndEquality)
{
    const SKeystroke empty;
    EXPECT_EQ(empty, SKeystroke(eModifierNone, 0, kNoVirtualKeyCode, 0));
    // Only the all-empty keystroke is invalid; a modifier, a character or key code 0 on its own is
    // enough to make one valid.
    EXPECT_FALSE(empty.IsValid());
    EXPECT_TRUE(SKeystroke(eModifierShift, 0, kNoVirtualKeyCode, 0).IsValid());
    EXPECT_TRUE(SKeystroke(eModifierNone, 'a', kNoVirtualKeyCode, 0).IsValid());
    EXPECT_TRUE(SKeystroke(eModifierNone, 0, 0, 0).IsValid());

    const SKeystroke k(eModifierCommand, 'c', 8, 0);
    // Equality covers all four fields, the last one included.
    EXPECT_NE(k, SKeystroke(eModifierCommand, 'c', 8, 0x1234));
    EXPECT_NE(k, SKeystroke(eModifierCommand, 'C', 8, 0));
    EXPECT_NE(k, SKeystroke(eModifierCommand, 'c', 9, 0));
    EXPECT_NE(k, SKeystroke(eModifierControl, 'c', 8, 0));
}

TEST(Keystroke, ModifierOperatorsWorkOnTheWholeWord)
{
    EModifier m = eModifierCommand | eModifierShift;
    EXPECT_EQ(static_cast<uint32_t>(m), 0x22u);
    m |= eModifierLegacyHigh;
    m &= ~eModifierShift;
    // 0x22 with shift removed and the legacy high bit added gives 0x8020, so the operators keep
    // bits outside the named ones.
    EXPECT_EQ(static_cast<uint32_t>(m), 0x8020u);
    EXPECT_EQ(m & eModifierCommand, eModifierCommand);
    EXPECT_EQ(static_cast<uint32_t>(~eModifierNone), 0xFFFFFFFFu);
}

TEST(Keystroke, MetaCharIsModifiersThenKeyThenCharacter)
{
    META_CHAR key;
    EXPECT_EQ(key, META_CHAR());
    // The top byte is the character (0x63, 'c'), the next byte is the key code (0x08), and the low
    // 16 bits are the modifiers (0x0014).
    key.FromUINT32(0x63080014);
    EXPECT_EQ(key.mModifiers, 0x0014);
    EXPECT_EQ(key.mKeyCode, 0x08);
    EXPECT_EQ(key.mCharacter, 'c');
    META_CHAR other;
    other.FromUINT32(0x63090014);
    EXPECT_NE(key, other);
}

TEST(KeystrokeManagerInstanceDeathTest, NeedsItsPlatform)
{
    // With no platform seam installed, SharedInstance aborts with that message instead of
    // returning an instance.
    EXPECT_DEATH(
        {
            CKeystrokeManager::DisposeInstance();
            CKeystrokeManager::PlatformSeam::Install(nullptr);
            CKeystrokeManager::SharedInstance();
        },
        "platform seam installed at start");
}

TEST(KeystrokeManagerInstance, OnePerProcessUntilDisposed)
{
    orveltest::ScopedRecordingKeystrokeManager scoped;
    CKeystrokeManager* first = CKeystrokeManager::SharedInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CKeystrokeManager::SharedInstance(), first);
    // The show-desktop command maps to key 0x67 with no modifiers.
    EXPECT_EQ(CKeystrokeManager::GetKeystrokeForCommand(EShowDesktop), SKeystroke(eModifierNone, 0, 0x67, 0));
    CKeystrokeManager::DisposeInstance();
    // A second dispose is harmless, and the next SharedInstance builds a new instance.
    CKeystrokeManager::DisposeInstance();
    EXPECT_NE(CKeystrokeManager::SharedInstance(), nullptr);
}

TEST(PortableKeystrokeManager, LegacyCommandIsNotMapped)
{
    RecordingKeystrokeManager manager;
    orveltest::DiagCapture diag;
    // Of eCommand | eShift only shift is kept, and the command bit is dropped with an assertion
    // report.
    EXPECT_EQ(manager.EModifierFromLegacyEModifiersType(static_cast<EModifiersType>(eCommand | eShift)),
              eModifierShift);
    // The portable manager has no command modifier; the bit it leaves is
    // dropped without a word.
    EXPECT_TRUE(diag.AssertionsAre({kCommandAssertion}));
}

TEST(PortableKeystrokeManager, EncodesKeyNameElseCharacter)
{
    RecordingKeystrokeManager manager;
    struct Case {
        SKeystroke keystroke;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{eModifierShift, 0, 0x30, 0}, "<S><tab>"},
        {{eModifierShift, 'x', 0x30, 0}, "<S><tab>"},
        {{eModifierCommand, 'c', kNoVirtualKeyCode, 0}, "<C>c"},
        {{eModifierNone, 0x20AC, 0x99, 0}, "\xE2\x82\xAC"},
        {{eModifierNone, 0x1F600, kNoVirtualKeyCode, 0}, "\xF0\x9F\x98\x80"},
        {{eModifierCommand, 0, kNoVirtualKeyCode, 0}, "<C>"},
        {{eModifierNone, 0x110000, kNoVirtualKeyCode, 0}, ""},
        {{eModifierNone, 0xFFFFFFFF, kNoVirtualKeyCode, 0}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(manager.EncodeKeystroke(c.keystroke), c.text);
    }
    EXPECT_EQ(manager.EncodeKeystrokes({}), "");
    EXPECT_EQ(manager.EncodeKeystrokes({Char('a'), {eModifierShift, 0, 0x30, 0}}), "a<S><tab>");
    // Modifier tags come out in a fixed order, shift before command, whatever order the entities
    // had.
    EXPECT_EQ(manager.NeutralKeystrokes("&command;&shift;z&tab;", 0), "<S><C>z<tab>");
}

// Modifier entities collect onto the next key stroke; what is left at the
// end is a key stroke of its own; malformed text never fails.
TEST(PortableKeystrokeManager, DecodesKeystrokeStrings)
{
    struct Case {
        std::string text;
        SKeystrokeList expected;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"&shift;", {ModifiersOnly(eModifierShift)}},
        {"ab", {Char('a'), Char('b')}},
        {"&command;c", {Char('c', eModifierCommand)}},
        {"&command;&shift;z", {Char('z', eModifierCommand | eModifierShift)}},
        {"&shift;&tab;", {SKeystroke(eModifierShift, 0, 0x30, 0)}},
        {"&shift;a&command;", {Char('a', eModifierShift), ModifiersOnly(eModifierCommand)}},
        // an unterminated entity ends decoding, pending modifiers too
        {"a&b", {Char('a')}},
        {"&command;&b", {}},
        // an entity of no known kind
        {"&nothing;", {SKeystroke()}},
        {"&control;&nothing;", {ModifiersOnly(eModifierControl)}},
        // bytes that begin no character are skipped
        {"a\x80" "b", {Char('a'), Char('b')}},
        {"\x80\x80", {}},
        {"\xC3(", {Char('(')}},
        {"&shift;\xFF" "a", {Char('a', eModifierShift)}},
        {"\xC3", {}},
        // surrogates and values past Unicode are no characters
        {"\xED\xA0\x80" "a", {Char('a')}},
        {"\xF4\x90\x80\x80", {}},
    };
    RecordingKeystrokeManager manager;
    for (const Case& c : cases) {
        EXPECT_EQ(manager.DecodeKeystrokeString(c.text, 0), c.expected) << c.text;
    }
    // The second argument is stored in the fourth field of each decoded keystroke.
    EXPECT_EQ(manager.DecodeKeystrokeString("a", 7), (SKeystrokeList{SKeystroke(eModifierNone, 'a', kNoVirtualKeyCode, 7)}));
}

TEST(PortableKeystrokeManager, LegacyModifiersFromCurrentOnes)
{
    struct Case {
        uint32_t modifiers;
        uint32_t legacy;
    };
    const Case cases[] = {
        {eModifierNone, eNoModifier},
        {eModifierControl, eControl},
        {eModifierShift, eShift},
        {eModifierAlt, eAlt},
        {eModifierWin, eCommand},
        {eModifierOption, eOption},
        {eModifierCommand, eCommand},
        {eModifierWin | eModifierCommand, eCommand},
        {eModifierClick, eClick},
        {eModifierRightClick, eRightClick},
        {eModifierMiddleClick, eMiddleClick},
        {eModifierLegacyHigh, 0xF000},
    };
    RecordingKeystrokeManager manager;
    orveltest::DiagCapture diag;
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<uint32_t>(manager.LegacyEModifiersTypeFromEModifier(static_cast<EModifier>(c.modifiers))),
                  c.legacy)
            << std::hex << c.modifiers;
    }
    EXPECT_TRUE(diag.Assertions().empty());

    // Fn has no legacy bit: it is dropped with an assertion report, while shift is kept.
    EXPECT_EQ(manager.LegacyEModifiersTypeFromEModifier(eModifierFn | eModifierShift), eShift);
    EXPECT_TRUE(diag.AssertionsAre({"eModifierNone == modifiers"}));

    EXPECT_EQ(manager.LegacyEModifiersTypeFromKEString("&command;&shift;"), eCommand | eShift);
    // The pressed bit gives no text; shift comes before control in the output.
    EXPECT_EQ(manager.KEStringFromLegacyEModifiersType(static_cast<EModifiersType>(eShift | eControl | ePressed)),
              "<S><^>");
}

TEST(PortableKeystrokeManager, SendsListsButNeverEmptyOnes)
{
    using Sent = RecordingKeystrokeManager::Sent;
    RecordingKeystrokeManager manager;
    const SKeystroke a = Char('a');
    manager.SendKey(a, eKeystrokePostStroke);
    manager.SendKeyRepeatedly(a, 3, eKeystrokePostPress);
    // Zero repeats, an empty list and an empty string send nothing, so only three lists are
    // recorded.
    manager.SendKeyRepeatedly(a, 0, eKeystrokePostPress);
    manager.SendKeys(SKeystrokeList(), eKeystrokePostStroke);
    manager.SendKeys("", eKeystrokePostStroke, 0);
    manager.SendKeys("&shift;b", eKeystrokePostRelease, 0);
    EXPECT_EQ(manager.sent, (std::vector<Sent>{{{a}, eKeystrokePostStroke},
                                               {{a, a, a}, eKeystrokePostPress},
                                               {{Char('b', eModifierShift)}, eKeystrokePostRelease}}));
}

TEST(PortableKeystrokeManager, CountedModifiersPressOnceAndReleaseOnce)
{
    using Sent = RecordingKeystrokeManager::Sent;
    RecordingKeystrokeManager manager;
    manager.DoModifersWithCount(eModifierShift, true);
    manager.DoModifersWithCount(eModifierShift, true);
    manager.DoModifersWithCount(eModifierShift, false);
    EXPECT_EQ(manager.sent, (std::vector<Sent>{{{ModifiersOnly(eModifierShift)}, eKeystrokePostPress}}));
    manager.DoModifersWithCount(eModifierShift, false);
    EXPECT_EQ(manager.sent.size(), 2u);
    EXPECT_EQ(manager.sent.back(), (Sent{{ModifiersOnly(eModifierShift)}, eKeystrokePostRelease}));

    // Only what is not yet down is pressed; bits that are not counted go
    // along with the ones that are.
    manager.sent.clear();
    manager.DoModifersWithCount(eModifierControl, true);
    manager.DoModifersWithCount(eModifierControl | eModifierShift | eModifierFn, true);
    manager.DoModifersWithCount(eModifierFn, true);
    EXPECT_EQ(manager.sent, (std::vector<Sent>{{{ModifiersOnly(eModifierControl)}, eKeystrokePostPress},
                                               {{ModifiersOnly(eModifierShift | eModifierFn)}, eKeystrokePostPress}}));

    // The legacy form takes the press from its pressed bit.
    manager.sent.clear();
    manager.DoModifersWithCount(static_cast<EModifiersType>(eAlt | ePressed));
    manager.DoModifersWithCount(eAlt);
    EXPECT_EQ(manager.sent, (std::vector<Sent>{{{ModifiersOnly(eModifierAlt)}, eKeystrokePostPress},
                                               {{ModifiersOnly(eModifierAlt)}, eKeystrokePostRelease}}));
}

// A release without a press is reported and still posted, and the counter
// stays at 0 so the next press and release pair up again.
TEST(PortableKeystrokeManager, UnbalancedReleaseStopsAtZero)
{
    using Sent = RecordingKeystrokeManager::Sent;
    const Sent press{{ModifiersOnly(eModifierOption)}, eKeystrokePostPress};
    const Sent release{{ModifiersOnly(eModifierOption)}, eKeystrokePostRelease};
    RecordingKeystrokeManager manager;
    orveltest::DiagCapture diag;
    // The release is sent and reported, but the count stays at 0, so the press and release that
    // follow pair up.
    manager.DoModifersWithCount(eModifierOption, false);
    EXPECT_TRUE(diag.AssertionsAre({"mOptionCount >= 0"}));
    manager.DoModifersWithCount(eModifierOption, true);
    manager.DoModifersWithCount(eModifierOption, false);
    EXPECT_EQ(manager.sent, (std::vector<Sent>{release, press, release}));

    diag.Clear();
    // Each counter that would go negative reports its own assertion.
    manager.DoModifersWithCount(eModifierClick | eModifierWin, false);
    EXPECT_TRUE(diag.AssertionsAre({"mLClickCount >= 0", "mWindowsCount >= 0"}));
}

TEST(PortableKeystrokeManager, LegacyPackedKeys)
{
    RecordingKeystrokeManager manager;
    META_CHAR key;
    key.FromUINT32(0x61000004); // shift, key byte 0, 'a'
    EXPECT_EQ(manager.MetaCharToSKeystroke(key), SKeystroke(eModifierShift, 'a', 0, 0));

    META_CHAR h;
    h.FromUINT32(0x68000000);
    META_CHAR i;
    i.FromUINT32(0x69000000);
    EXPECT_EQ(CKeystrokeManager::ExtractFlatStringFromMetaChars({h, i}), "hi");
    EXPECT_EQ(CKeystrokeManager::ExtractFlatStringFromMetaChars({}), "");
    META_CHAR withKey;
    withKey.FromUINT32(0x69010000);
    EXPECT_EQ(CKeystrokeManager::ExtractFlatStringFromMetaChars({h, withKey}), "");
    EXPECT_EQ(CKeystrokeManager::ExtractFlatStringFromMetaChars({h, key}), "");
}
