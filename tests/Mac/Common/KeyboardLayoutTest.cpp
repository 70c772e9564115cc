/*
 * Tests CKeyboardLayout against keyboard layout data, which comes either from fixture files made
 * current through plat::LoadCurrentKeyboardLayout or from byte images built with
 * plat::KeyboardLayoutBuilder and handed over with SetUnicodeKeyboardResource. Conversions search
 * a layout for a character or string and return a key code plus the modifiers that type it, merged
 * with any modifiers asked for. Translations go the other way, from key and modifiers to UTF-8
 * text. Built images are patched or cut short to check that bad counts, offsets and sizes give
 * empty results. All tests share the process-wide current layout and keyboard type, so the
 * fixture's TearDown restores both after each one.
 */
#include "Mac/Common/KeyboardLayout.h"
#include "Platform/KeyboardLayouts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Passed as the key code when only text is given, so the layout has to search for a key. Test
// KeypadAndLayoutIndependentKeysPassThrough shows that a real key code is returned as it is.
constexpr unsigned kNoKey = 0xFFFFFFFF;
constexpr unsigned kCmd = CKeyboardLayout::kCommandKey;
constexpr unsigned kShift = CKeyboardLayout::kShiftKey;
constexpr unsigned kOption = CKeyboardLayout::kOptionKey;
constexpr unsigned kControl = CKeyboardLayout::kControlKey;

// Fixture files live beside the platform tests, reached from the directory given by
// ORVEL_TEST_FIXTURES at build time.
std::string KeyboardFixture(const std::string& name)
{
    return std::string(ORVEL_TEST_FIXTURES) + "/../../Platform/fixtures/keyboard-layouts/" + name;
}

// A conversion result. The defaulted == lets EXPECT_EQ compare it, also inside std::optional, and
// operator<< prints it when a comparison fails.
struct Converted {
    unsigned keyCode;
    unsigned modifiers;
    bool operator==(const Converted&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Converted& c)
{
    return out << "key " << c.keyCode << " modifiers 0x" << std::hex << c.modifiers;
}

// Wraps ConvertCharKeystroke so that a failed search becomes std::nullopt, and a result can be
// checked in a single EXPECT_EQ.
std::optional<Converted> Convert(const CKeyboardLayout& layout, char32_t c, unsigned modifiers = 0)
{
    Converted out{};
    if (!layout.ConvertCharKeystroke(kNoKey, c, modifiers, &out.keyCode, &out.modifiers)) {
        return std::nullopt;
    }
    return out;
}

// Same as Convert, but for a whole UTF-8 string. This is the only way to look up a key whose
// output is a sequence or lies beyond 16 bits.
std::optional<Converted> ConvertText(const CKeyboardLayout& layout, const std::string& text, unsigned modifiers = 0)
{
    Converted out{};
    if (!layout.ConvertKeystroke(kNoKey, text, modifiers, &out.keyCode, &out.modifiers)) {
        return std::nullopt;
    }
    return out;
}

// Layout data is shared and const, so each CKeyboardLayout given the same image reads the same
// bytes.
plat::KeyboardLayoutData Shared(std::vector<uint8_t> bytes)
{
    return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

// Writes little-endian. bytes.at throws std::out_of_range rather than writing past the end when
// the offset is wrong.
void Patch16(std::vector<uint8_t>& bytes, size_t at, uint16_t value)
{
    bytes.at(at) = static_cast<uint8_t>(value & 0xFF);
    bytes.at(at + 1) = static_cast<uint8_t>(value >> 8);
}

void Patch32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    // Low half first, so the four bytes end up little-endian, as the layout data is read.
    Patch16(bytes, at, static_cast<uint16_t>(value & 0xFFFF));
    Patch16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}

class KeyboardLayout : public testing::Test {
protected:
    // Puts back the layout and the keyboard type (40, the type DiagnosticDumps reports) that the
    // tests change, so no test sees another's state.
    void TearDown() override
    {
        plat::SetCurrentKeyboardLayout(nullptr);
        plat::SetKeyboardType(40);
    }

    // The fixture made current, read the way the event poster reads it.
    std::unique_ptr<CKeyboardLayout> Load(const std::string& name)
    {
        std::string error;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions
        // returning void; a failed load still returns a layout, and the test's own checks then
        // fail.
        EXPECT_TRUE(plat::LoadCurrentKeyboardLayout(KeyboardFixture(name), &error)) << error;
        return CKeyboardLayout::NewCurrentKeyboardLayout();
    }
};

} // namespace

TEST_F(KeyboardLayout, FindsTheKeyAndModifiersForACharacter)
{
    const auto us = Load("us.keylayout");
    ASSERT_TRUE(us->HasUnicodeData());
    const struct {
        char32_t character;
        unsigned modifiers;
        std::optional<Converted> expected;
    } cases[] = {
        {U'a', 0, Converted{0, 0}},
        {U'A', 0, Converted{0, kShift}},           // capital: shift added
        {U'!', 0, Converted{18, kShift}},
        {U'A', kControl, Converted{0, kShift | kControl}},
        {U'\u00E5', 0, Converted{0, kOption}},      // option only
        {U'\u00C5', 0, Converted{0, kOption | kShift}},
        {U'\x02', 0, Converted{11, kControl}},
        {U'\x03', 0, Converted{8, kControl}},      // keypad enter is skipped
        {U'\u00B6', 0, Converted{35, kControl | kOption}}, // control-option only
        {U'c', kCmd, Converted{8, kCmd}},            // command types the same here
        {U'\r', 0, Converted{36, 0}},
        {U'\u00E9', 0, std::nullopt},               // no key types it
        {U'\U0001F600', 0, std::nullopt},           // beyond 16 bits: never cut down
    };
    // The character is printed as a number on failure, since char32_t has no readable stream
    // output.
    for (const auto& c : cases) {
        EXPECT_EQ(Convert(*us, c.character, c.modifiers), c.expected) << static_cast<uint32_t>(c.character);
    }
}

TEST_F(KeyboardLayout, DeadKeysSequencesAndCommandArrangement)
{
    const auto layout = Load("dead-key.keylayout");
    // c and i change places, but under command the keys keep their US
    // letters: "&command;c" is the key command finds.
    EXPECT_EQ(Convert(*layout, U'c'), (Converted{34, 0}));
    // Command gives key 8, the key that types 'c' in us.keylayout, instead of the swapped key 34
    // used without command.
    EXPECT_EQ(Convert(*layout, U'c', kCmd), (Converted{8, kCmd}));
    EXPECT_EQ(Convert(*layout, U'i', kCmd | kShift), (Converted{34, kCmd | kShift}));
    // The dead key on its own gives its terminator; e is a state record too.
    EXPECT_EQ(layout->TranslateKeystroke(14, kOption), "\u00B4");
    // The search finds the dead key's terminator on the same key and modifiers that
    // TranslateKeystroke produced, giving a round trip.
    EXPECT_EQ(Convert(*layout, U'\u00B4'), (Converted{14, kOption}));
    EXPECT_EQ(Convert(*layout, U'e'), (Converted{14, 0}));
    EXPECT_EQ(layout->TranslateKeystroke(14, kCmd), "e");
    // Sequences, one with a surrogate pair.
    EXPECT_EQ(layout->TranslateKeystroke(10, 0), "ij");
    EXPECT_EQ(layout->TranslateKeystroke(10, kShift), "\U0001F600");
    EXPECT_EQ(ConvertText(*layout, "ij"), (Converted{10, 0}));
    EXPECT_EQ(ConvertText(*layout, "\U0001F600"), (Converted{10, kShift}));
    EXPECT_EQ(Convert(*layout, U'\U0001F600'), std::nullopt);
}

TEST_F(KeyboardLayout, KeypadAndLayoutIndependentKeysPassThrough)
{
    const auto us = Load("us.keylayout");
    // Each of these keys is returned with its modifiers whatever the text says, even text that no
    // key types.
    for (const unsigned key : {0x53u, 0x41u, 0x24u, 0x7Eu, 0x35u}) {
        Converted out{};
        ASSERT_TRUE(us->ConvertKeystroke(key, "nothing types this", kCmd | kShift, &out.keyCode, &out.modifiers));
        EXPECT_EQ(out, (Converted{key, kCmd | kShift}));
    }
    // The search skips the keypad: its digits are found on the main row.
    EXPECT_EQ(Convert(*us, U'1'), (Converted{18, 0}));

    // 0x51 and 0x5C are inside the keypad range, 0x5A is outside it, and -1 is rejected rather
    // than wrapping to a large key code.
    EXPECT_TRUE(CKeyboardLayout::IsOnNumericKeypad(0x51));
    EXPECT_TRUE(CKeyboardLayout::IsOnNumericKeypad(0x5C));
    EXPECT_FALSE(CKeyboardLayout::IsOnNumericKeypad(0x5A));
    EXPECT_FALSE(CKeyboardLayout::IsOnNumericKeypad(-1));
    EXPECT_TRUE(CKeyboardLayout::IsLayoutIndependentKey(36));
    EXPECT_TRUE(CKeyboardLayout::IsLayoutIndependentKey(48));
    EXPECT_TRUE(CKeyboardLayout::IsLayoutIndependentKey(126));
    // Codes close to or between the independent ones, checked so that a range test that is too
    // wide would fail.
    for (const int key : {35, 37, 47, 50, 52, 54, 65, 71, 75, 78, 81, 89, 91, 95, 102, 104, 108, 110, 112, 127}) {
        EXPECT_FALSE(CKeyboardLayout::IsLayoutIndependentKey(key)) << key;
    }
}

TEST_F(KeyboardLayout, TablesForModifiersAndOutputsThatTypeNothing)
{
    const auto us = Load("us.keylayout");
    // The map covers indexes 0 to 31; 32 takes the default table.
    EXPECT_EQ(us->TranslateKeystroke(0, 31 << 8), "\x01");
    EXPECT_EQ(us->GetKeytableIndexForModifiers(32 << 8), us->GetKeytableIndexForModifiers(0));
    // Index 32 is past the map, so the default table is used and key 0 types "a", as with no
    // modifiers.
    EXPECT_EQ(us->TranslateKeystroke(0, 32 << 8), "a");
    // 0xFFFE and 0xFFFF are outputs that type nothing, while 0xFFFD is still returned as text.
    EXPECT_EQ(us->GetStringForKeyOutput(0xFFFE), "");
    EXPECT_EQ(us->GetStringForKeyOutput(0xFFFF), "");
    EXPECT_EQ(us->GetStringForKeyOutput(0xFFFD), "\xEF\xBF\xBD");
    EXPECT_EQ(us->TranslateKeystroke(52, 0), "");  // a key without output
    EXPECT_EQ(us->TranslateKeystroke(128, 0), ""); // past the table
    // An empty string matches the first key whose output is empty, here key 52.
    EXPECT_EQ(us->GetKeycodeForStringWithModifiers("", 0), 52);
}

TEST_F(KeyboardLayout, WithoutUnicodeDataNothingTranslates)
{
    // An empty image has no header at all, so HasUnicodeData is false and every lookup fails or
    // comes back empty.
    plat::SetCurrentKeyboardLayout(Shared({}));
    const auto empty = CKeyboardLayout::NewCurrentKeyboardLayout();
    EXPECT_FALSE(empty->HasUnicodeData());
    EXPECT_EQ(Convert(*empty, U'a'), std::nullopt);
    EXPECT_EQ(empty->TranslateKeystroke(0, 0), "");
    EXPECT_EQ(empty->GetKeycodeForStringWithModifiers("a", 0), -1);
    // Keys that need no layout still pass.
    Converted out{};
    // Key 0x24 (36, the key that types '\r' in us.keylayout) is layout independent, so it converts
    // even without data.
    EXPECT_TRUE(empty->ConvertKeystroke(0x24, "", kCmd, &out.keyCode, &out.modifiers));
    EXPECT_EQ(out, (Converted{0x24, kCmd}));

    CKeyboardLayout legacyOnly;
    // Only legacy data is set, and translation still reads nothing from it.
    legacyOnly.SetLegacyKeyboardResource(&legacyOnly, 4);
    EXPECT_EQ(legacyOnly.TranslateKeystroke(0, 0), "");
}

// The last keyboard-type header whose range holds the (reduced) type wins;
// header 0 when none does.
TEST_F(KeyboardLayout, KeyboardTypeChoosesTheHeader)
{
    plat::KeyboardLayoutBuilder builder;
    // Each header gets its own table whose key 0 types a different letter, so the output shows
    // which header was chosen. The ranges overlap on purpose: 204 lies in both 204-204 and
    // 200-206.
    for (const auto& [first, last, c] : {std::tuple{0u, 0u, u'x'}, {204u, 204u, u'y'}, {200u, 206u, u'z'},
                                          {205u, 205u, u'w'}}) {
        auto& keyboard = builder.AddKeyboard(first, last, 1);
        const uint16_t table = keyboard.AddTable();
        keyboard.SetModifierTable(0, table);
        keyboard.SetKey(table, 0, c);
    }
    const auto data = Shared(builder.Build());
    const struct {
        uint8_t type;
        const char* text;
    } cases[] = {
        {40, "z"},  // (40 - 30) % 3 = 1: 204, last in 204 and 200-206
        {41, "w"},  // 205
        {42, "z"},  // 206
        {31, "z"},  // 204
        {193, "z"}, // 204
        {0, "x"},
        {2, "x"},   // no range: header 0
        {194, "x"}, // not reduced
        {205, "w"},
    };
    for (const auto& c : cases) {
        // The type is set before the resource is given, and a new layout is built per case, so
        // each case reads the type just set.
        plat::SetKeyboardType(c.type);
        CKeyboardLayout layout;
        layout.SetUnicodeKeyboardResource(data);
        EXPECT_EQ(layout.TranslateKeystroke(0, 0), c.text) << int(c.type);
    }
}

// Indexes, counts and offsets that point outside the data give no output.
TEST_F(KeyboardLayout, OutOfRangeReferencesGiveNoOutput)
{
    plat::KeyboardLayoutBuilder builder;
    auto& keyboard = builder.AddKeyboard(0, 255, 8);
    const uint16_t table = keyboard.AddTable();
    keyboard.SetModifierTable(0, table);
    const uint16_t state = keyboard.AddTerminator(u'^');
    // Key 0 reaches a state record whose next state is a real terminator, so it types that
    // terminator.
    keyboard.SetKey(table, 0, keyboard.AddStateRecord(0xFFFF, state));
    keyboard.SetKey(table, 1, plat::kKeyOutputStateIndex | 5);     // no record 5
    keyboard.SetKey(table, 2, keyboard.AddStateRecord(0xFFFF, 7)); // no terminator 7
    keyboard.SetKey(table, 3, keyboard.AddSequence(u"ab"));
    keyboard.SetKey(table, 4, plat::kKeyOutputSequenceIndex | 9);  // no sequence 9: the value itself
    // The state record's output points to sequence 0, so key 5 types that sequence ("ab") just as
    // key 3 does.
    keyboard.SetKey(table, 5, keyboard.AddStateRecord(plat::kKeyOutputSequenceIndex, 0));
    keyboard.SetKey(table, 6, keyboard.AddSequence(u"\xD800x"));    // lone surrogate
    const std::vector<uint8_t> good = builder.Build();

    CKeyboardLayout layout;
    layout.SetUnicodeKeyboardResource(Shared(good));
    EXPECT_EQ(layout.TranslateKeystroke(0, 0), "^");
    EXPECT_EQ(layout.TranslateKeystroke(1, 0), "");
    EXPECT_EQ(layout.TranslateKeystroke(2, 0), "");
    EXPECT_EQ(layout.TranslateKeystroke(3, 0), "ab");
    EXPECT_EQ(layout.TranslateKeystroke(4, 0), "\xE8\x80\x89");
    EXPECT_EQ(layout.TranslateKeystroke(5, 0), "ab");
    // The lone surrogate is replaced and the character after it is kept.
    EXPECT_EQ(layout.TranslateKeystroke(6, 0), "\xEF\xBF\xBDx");
    EXPECT_EQ(layout.TranslateKeystroke(8, 0), "");
    EXPECT_EQ(layout.GetDeadkeyStringAtIndex(1000), "");
    EXPECT_EQ(layout.GetStringSequenceAtIndex(1000), "");

    // Offset of the first keyboard header record in a built image. The fields patched below sit at
    // fixed offsets from it.
    const uint32_t record = 12;
    struct Corruption {
        const char* what;
        size_t at;
        uint32_t value;
        bool wide;
    };
    // Each entry overwrites one field of a fresh copy of the good image. Field 0 is 16 bits wide
    // and the rest are 32.
    const Corruption corruptions[] = {
        {"header format", 0, 0x1001, false},
        {"no headers", 8, 0, true},
        {"too many headers", 8, 0xFFFFFFFF, true},
        {"map past the end", record + 8, 0xFFFFFFF0, true},
        {"table index past the end", record + 12, 0xFFFFFFF0, true},
        {"states past the end", record + 16, 0xFFFFFFF0, true},
        {"terminators past the end", record + 20, 0xFFFFFFF0, true},
        {"sequences past the end", record + 24, 0xFFFFFFF0, true},
    };
    for (const Corruption& c : corruptions) {
        std::vector<uint8_t> bytes = good;
        if (c.wide) {
            Patch32(bytes, c.at, c.value);
        } else {
            Patch16(bytes, c.at, static_cast<uint16_t>(c.value));
        }
        CKeyboardLayout corrupt;
        corrupt.SetUnicodeKeyboardResource(Shared(bytes));
        // Every key is translated only to make sure no corrupt field leads to a read outside the
        // data; the result is ignored.
        for (unsigned key = 0; key < 10; ++key) {
            (void)corrupt.TranslateKeystroke(key, 0);
        }
        // The 'z' search must fail for every corruption, whether the layout was rejected or only
        // found nothing.
        EXPECT_EQ(ConvertText(corrupt, "z"), std::nullopt) << c.what;
    }

    // Counts and offsets inside the structures.
    std::vector<uint8_t> bytes = good;
    uint32_t tableIndex = 0;
    // Reads the stored offset of the table index so the test can patch fields inside that
    // structure.
    std::memcpy(&tableIndex, &bytes[record + 12], 4);
    // A huge table count and a table 0 offset past the end together must still give no output for
    // key 0.
    Patch32(bytes, tableIndex + 4, 0x7FFFFFFF);  // table count
    Patch32(bytes, tableIndex + 8, 0xFFFFFFF0);  // table 0 offset
    CKeyboardLayout badTables;
    badTables.SetUnicodeKeyboardResource(Shared(bytes));
    EXPECT_EQ(badTables.TranslateKeystroke(0, 0), "");

    bytes = good;
    uint32_t sequences = 0;
    std::memcpy(&sequences, &bytes[record + 24], 4);
    // Sequence entries are 16 bits wide: the count is at +2 and the first offset at +4 from the
    // start of the sequence list.
    Patch16(bytes, sequences + 2, 0xFFFF); // sequence count
    Patch16(bytes, sequences + 4, 0xFFF0); // first offset past the end
    CKeyboardLayout badSequences;
    badSequences.SetUnicodeKeyboardResource(Shared(bytes));
    EXPECT_EQ(badSequences.TranslateKeystroke(3, 0), "");
}

// Every cut of a real layout reads as a smaller layout or as none at all.
TEST_F(KeyboardLayout, TruncatedLayoutsAreReadSafely)
{
    const std::vector<uint8_t> full = plat::BuildDeadKeyKeyboardLayout();
    // Sizes 0, 3, 6 and so on up to the full length. There is no expectation: each truncated image
    // only has to survive every lookup.
    for (size_t size = 0; size <= full.size(); size += 3) {
        CKeyboardLayout layout;
        layout.SetUnicodeKeyboardResource(Shared(std::vector<uint8_t>(full.begin(), full.begin() + size)));
        for (unsigned key = 0; key < 128; key += 5) {
            (void)layout.TranslateKeystroke(key, kOption);
            (void)layout.TranslateKeystroke(key, kShift);
        }
        (void)layout.TranslateKeystroke(10, 0);
        (void)layout.TranslateKeystroke(14, 0);
        (void)layout.TranslateKeystroke(14, kOption);
    }
}

TEST_F(KeyboardLayout, DiagnosticDumps)
{
    const auto us = Load("us.keylayout");
    std::ostringstream table;
    us->PrintKeytable(0, table);
    // rfind with position 0 only matches at the start, so this checks that the dump begins with
    // the table heading.
    EXPECT_EQ(table.str().rfind("==================== Key to Char Table 0", 0), 0u);
    EXPECT_NE(table.str().find("keycode =   0 / 0x00; char[0] = 0x61; chars = \"a\"\n"), std::string::npos);

    std::ostringstream types;
    us->PrintKeyboardTypeRanges(types);
    EXPECT_EQ(types.str(), "Current keyboard type: 40\nFirst = 0 Last = 255\n");

    std::ostringstream map;
    us->PrintTableToModifiersMap(map);
    EXPECT_EQ(map.str().rfind("Modifier keys associated with key-to-character tables:\nTable 0\n-------\n(none)\n", 0),
              0u);
    EXPECT_EQ(CKeyboardLayout::GetModifierStringForMask(0), "(none)");
    // Every name bit from 0x1F00 is printed, in the order command, shift, caps-lock, option,
    // control, each followed by a space.
    EXPECT_EQ(CKeyboardLayout::GetModifierStringForMask(0x1F00), "command shift caps-lock option control ");
}

// The kept layout is the one in force: the same object while nothing
// changes, a new one once the layout or the keyboard type changes.
TEST_F(KeyboardLayout, TheKeptLayoutFollowsTheCurrentOne)
{
    const auto us = Load("us.keylayout");
    // CurrentKeyboardLayout returns a kept object, compared by pointer below, unlike
    // NewCurrentKeyboardLayout which builds a new one each time.
    const auto kept = CKeyboardLayout::CurrentKeyboardLayout();
    ASSERT_TRUE(kept && kept->HasUnicodeData());
    EXPECT_EQ(CKeyboardLayout::CurrentKeyboardLayout(), kept);
    EXPECT_EQ(Convert(*kept, U'A'), Convert(*us, U'A'));

    const auto deadKey = Load("dead-key.keylayout");
    const auto afterSwitch = CKeyboardLayout::CurrentKeyboardLayout();
    EXPECT_NE(afterSwitch, kept);
    EXPECT_EQ(Convert(*afterSwitch, U'\u00E9'), Convert(*deadKey, U'\u00E9'));

    // Changing only the keyboard type is enough to replace the kept layout.
    plat::SetKeyboardType(41);
    EXPECT_NE(CKeyboardLayout::CurrentKeyboardLayout(), afterSwitch);
}
