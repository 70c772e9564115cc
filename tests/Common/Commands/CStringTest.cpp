#include "Common/Commands/CString.h"
#include "Common/Foundation/OrvNotice.h"
#include "Common/Foundation/OrvStatus.h"
#include "tests/Common/Commands/KeystrokeTestSupport.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

// The old packed form of the given words, ending with a zero group: six
// printable characters per word, five 6-bit fields and one 2-bit field of
// the byte-reversed word.
std::string Packed(std::initializer_list<uint32_t> words)
{
    std::string text;
    for (const uint32_t word : words) {
        const uint32_t raw = __builtin_bswap32(word);
        for (int i = 0; i < 5; ++i) {
            text.push_back(static_cast<char>(33 + ((raw >> (6 * i)) & 0x3F)));
        }
        text.push_back(static_cast<char>(33 + (raw >> 30)));
    }
    return text + "!!!!!!";
}

// Four bytes in memory order as a little-endian word.
constexpr uint32_t Word(char a, char b, char c, char d)
{
    return static_cast<uint8_t>(a) | (static_cast<uint8_t>(b) << 8) | (static_cast<uint8_t>(c) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

class CStringTest : public testing::Test {
protected:
    orveltest::ScopedRecordingKeystrokeManager mKeystrokes;
};

} // namespace

TEST_F(CStringTest, PreferenceForms)
{
    struct Case {
        std::string pref;
        std::string flat;
        std::string keystrokes;
        std::string written;
    };
    const Case cases[] = {
        {"[]", "", "", "[]"},
        {"", "", "", "[]"},
        {"hello", "hello", "", "hello"},
        {"[&command;c]", "", "&command;c", "[&command;c]"},
        {"[", "[", "", "["},
        {"x]", "x]", "", "x]"},
        {"!!!!!!", "!!!!!!", "", "!!!!!!"}, // six characters are not a packed form
    };
    for (const Case& c : cases) {
        CString text;
        text.DecodePrefString(c.pref);
        EXPECT_EQ(text.GetFlatString(), c.flat) << c.pref;
        EXPECT_EQ(text.GetToKEString(), c.keystrokes) << c.pref;
        EXPECT_EQ(text.flat(), !c.flat.empty()) << c.pref;
        EXPECT_EQ(text.empty(), c.flat.empty() && c.keystrokes.empty()) << c.pref;
        EXPECT_EQ(text.EncodePrefString(), c.written) << c.pref;
    }
}

TEST_F(CStringTest, KeystrokesGoThroughTheKeystrokeManager)
{
    CString text;
    text.DecodePrefString("[&command;c&shift;&tab;]");
    EXPECT_EQ(text.GetToKeystrokes(), (SKeystrokeList{SKeystroke(eModifierCommand, 'c', kNoVirtualKeyCode, 0),
                                                      SKeystroke(eModifierShift, 0, 0x30, 0)}));
    text.FixupWindowsVKeys(); // nothing to fix here
    EXPECT_EQ(text.GetToKEString(), "&command;c&shift;&tab;");

    text.SetFromKeystroke(SKeystroke(eModifierShift, 'a', kNoVirtualKeyCode, 0));
    EXPECT_EQ(text.GetToKEString(), "<S>a");
    text.SetFromKeystrokes({});
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.Init(), ORVSTATUS_SUCCESS);
}

TEST_F(CStringTest, FlatTextHasALimit)
{
    orveltest::DiagCapture diag;
    CString text;
    EXPECT_EQ(text.SetFlatString(std::string(384, 'x')), ORVSTATUS_SUCCESS);
    EXPECT_EQ(text.SetFlatString(std::string(385, 'y')), ORVSTATUS_INTERNAL_UNEXPECTED);
    EXPECT_EQ(text.GetFlatString(), std::string(384, 'x'));
    EXPECT_TRUE(diag.AssertionsAre({"\"Past end of string\""}));

    // A flat text over key strokes is reported, and wins when written.
    diag.Clear();
    text.Init();
    text.SetFromKEString("&shift;");
    EXPECT_EQ(text.SetFlatString("plain"), ORVSTATUS_SUCCESS);
    EXPECT_TRUE(diag.AssertionsAre({"mKEString.empty()"}));
    EXPECT_EQ(text.EncodePrefString(), "plain");

    // A stored text past the limit is the file's: left out, never
    // asserted, and said once for each setting, naming it and its file
    // where the reader knows them.
    OrvNotice::ForgetSaid();
    diag.Clear();
    const std::string file = "/Users/tester/Library/Preferences/com.orvel.touch.prefs";
    for (const CString::Origin& origin :
         {CString::Origin{}, CString::Origin{}, CString::Origin{"Keystroke", file}, CString::Origin{"RunName", file},
          CString::Origin{"Keystroke", file}, CString::Origin{"Keystroke", "other.prefs"}}) {
        CString stored;
        stored.DecodePrefString(std::string(385, 'z'), origin);
        EXPECT_TRUE(stored.empty());
        EXPECT_EQ(stored.EncodePrefString(), "[]");
    }
    EXPECT_TRUE(diag.Assertions().empty());
    EXPECT_EQ(diag.SyslogMessages(),
              (std::vector<std::string>{
                  "A text in the preferences is longer than 384 characters; it is left out.",
                  "The text of \"Keystroke\" in \"" + file + "\" is longer than 384 characters; it is left out.",
                  "The text of \"RunName\" in \"" + file + "\" is longer than 384 characters; it is left out.",
                  "The text of \"Keystroke\" in \"other.prefs\" is longer than 384 characters; it is left out.",
              }));
}

TEST_F(CStringTest, PackedFormsOfOldPreferences)
{
    struct Case {
        const char* what;
        std::string pref;
        std::string flat;
        std::string keystrokes;
    };
    const Case cases[] = {
        // shift (its two bytes exchanged), key byte 0, 'a': a key stroke
        {"key stroke", Packed({0x61000400}), "", "<S>a"},
        {"plain keys", Packed({Word(0, 0, 0, 'h'), Word(0, 0, 0, 'i')}), "\"hi\"", ""},
        {"text", Packed({Word('a', 'b', 'c', 'd'), Word('e', 'f', 0, 'g')}), "\"abcdef\"", ""},
        // the text ends with the values even without a zero byte
        {"text to the end", Packed({Word('a', 'b', 'c', 'd')}), "\"abcd\"", ""},
        {"quoted text", Packed({Word('"', 'a', 'b', '"')}), "\"ab\"", ""},
        {"zero groups skipped", Packed({0, Word('a', 'b', 'c', 'd'), 0}), "\"abcd\"", ""},
        {"not UTF-8", Packed({Word('\xFF', '\xFE', 'a', 'b')}), "", ""},
    };
    for (const Case& c : cases) {
        CString text;
        text.DecodePrefString(c.pref);
        EXPECT_EQ(text.GetFlatString(), c.flat) << c.what;
        EXPECT_EQ(text.GetToKEString(), c.keystrokes) << c.what;
    }

    // Nothing but zero groups changes nothing.
    CString kept;
    kept.SetFromKEString("&shift;");
    kept.DecodePrefString("!!!!!!!!!!!!");
    EXPECT_EQ(kept.GetToKEString(), "&shift;");
}
