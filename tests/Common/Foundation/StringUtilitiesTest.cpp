/*
 * Checks the StringUtilities helpers and the Mac platform string helpers against tables of inputs
 * with exact expected outputs. The areas covered are Base64 without padding, ASCII-only case
 * folding and trimming, case-blind search and replacement, prefix and suffix tests, tokenizing,
 * identifier texts, UTF-8 encode, decode and validate, and the clock text. Most tables are walked
 * by one loop that checks the narrow overload, often both its copying and in-place forms, and a
 * few wide calls follow. Random inputs come from fixed seeds, so every run sees the same bytes.
 * DiagCapture records the assertions the code raises, so a test can require a named one or none.
 */
#include "Common/Foundation/StringUtilities.h"

#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <cctype>

#include <random>
#include <string>
#include <vector>

namespace su = StringUtilities;

namespace {

// Takes int literals so a case can mix character constants and hex bytes in one list. Each value
// is cast to uint8_t, so only its low byte is kept.
std::vector<uint8_t> ByteVector(std::initializer_list<int> values)
{
    std::vector<uint8_t> out;
    for (const int v : values) {
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

} // namespace

// ---- Base64 ----

TEST(StringUtilitiesBase64, EncodesWithoutPadding)
{
    struct Case {
        std::vector<uint8_t> bytes;
        std::string text;
    };
    // Text length is the bit count divided by six and rounded up, with no '=' added: 1 byte gives
    // 2 characters, 2 give 3, 3 give 4, 4 give 6. The last three rows cover all-zero bits, the two
    // non-alphanumeric alphabet characters '/' and '+', and six bytes that give eight characters.
    const Case cases[] = {
        {{}, ""},
        {ByteVector({'M'}), "TQ"},
        {ByteVector({'M', 'a'}), "TWE"},
        {ByteVector({'M', 'a', 'n'}), "TWFu"},
        {ByteVector({'M', 'a', 'n', 'y'}), "TWFueQ"},
        {ByteVector({0x00, 0x00, 0x00}), "AAAA"},
        {ByteVector({0xFF, 0xFF, 0xFF}), "////"},
        {ByteVector({0xFB, 0xEF, 0xBE}), "++++"},
        {ByteVector({0x00, 0x10, 0x83, 0x10, 0x51, 0x87}), "ABCDEFGH"},
    };
    // Each row is checked both ways, so decoding must give back exactly the encoded bytes, and the
    // empty input must give empty text and empty bytes.
    for (const auto& c : cases) {
        EXPECT_EQ(su::GetBase64(c.bytes), c.text);
        EXPECT_EQ(su::GetBytesFromBase64(c.text), c.bytes) << c.text;
    }
}

TEST(StringUtilitiesBase64, AnyInvalidCharacterGivesEmptyResult)
{
    // Padding is refused like any other character outside the alphabet, and
    // one bad character discards everything decoded before it.
    const char* invalid[] = {"TQ==", "TWE=", "=", "TWFu TWFu", " TWFu", "TWFu\n", "TW-u",
                             "TWFu_", "TWFu.", "TWFu\xC3\xA9"};
    // Each text holds at least one character outside the alphabet, whether in the middle, first,
    // last, or as part of a multi-byte UTF-8 sequence.
    for (const char* text : invalid) {
        EXPECT_TRUE(su::GetBytesFromBase64(text).empty()) << text;
    }
    // The explicit length 5 keeps the trailing NUL inside the string, so the decoder sees it as a
    // character to refuse rather than as the end of the text.
    EXPECT_TRUE(su::GetBytesFromBase64(std::string("TWFu\0", 5)).empty());
}

TEST(StringUtilitiesBase64, TrailingCharacterGroups)
{
    EXPECT_TRUE(su::GetBytesFromBase64("").empty());
    // A lone last character is checked but carries no whole byte.
    EXPECT_EQ(su::GetBytesFromBase64("TWFuT"), ByteVector({'M', 'a', 'n'}));
    // A single valid character carries only 6 bits, fewer than one byte, so nothing is decoded and
    // the result is empty without being an error.
    EXPECT_TRUE(su::GetBytesFromBase64("Q").empty());
    // "TWFu" alone decodes to three bytes, but the '=' after it empties the whole result.
    EXPECT_TRUE(su::GetBytesFromBase64("TWFu=").empty());
    // Unused low bits of the last character are ignored.
    EXPECT_EQ(su::GetBytesFromBase64("TR"), ByteVector({'M'}));
}

TEST(StringUtilitiesBase64, RandomBytesRoundTrip)
{
    // The fixed seed makes every run test the same bytes for each length from 0 to 64, which
    // covers every remainder of the length mod 3 many times.
    std::mt19937 rng(1234);
    for (std::size_t length = 0; length <= 64; ++length) {
        std::vector<uint8_t> bytes(length);
        for (auto& b : bytes) {
            b = static_cast<uint8_t>(rng());
        }
        const std::string text = su::GetBase64(bytes);
        // Integer form of ceil(4n/3): for n = 5, 40 bits need 7 characters, and (5 * 4 + 2) / 3 =
        // 22 / 3 = 7.
        EXPECT_EQ(text.size(), (length * 4 + 2) / 3);
        EXPECT_EQ(text.find('='), std::string::npos);
        EXPECT_EQ(su::GetBytesFromBase64(text), bytes);
    }
}

// ---- Case-blind comparison and trimming ----

TEST(StringUtilitiesCase, IEqualsFoldsAsciiOnly)
{
    // IEquals compares length first, then each character after folding only 'A'..'Z' onto
    // 'a'..'z'.
    EXPECT_TRUE(su::IEquals("DeviceName", "dEVICEnAME"));
    EXPECT_TRUE(su::IEquals("", ""));
    EXPECT_FALSE(su::IEquals("abc", "abcd"));
    EXPECT_FALSE(su::IEquals("abc", "abd"));
    // Letters outside ASCII never fold, whatever the process locale.
    EXPECT_FALSE(su::IEquals("\xC3\xA9", "\xC3\x89"));   // é / É
    // The wide overload folds only ASCII as well, so U+00E9 and U+00C9 stay different.
    EXPECT_FALSE(su::IEquals(L"\u00E9", L"\u00C9"));
    // The 'ß' is the same on both sides and needs no folding, so only the ASCII letters around it
    // decide the result.
    EXPECT_TRUE(su::IEquals(L"Stra\u00DFe", L"STRA\u00DFE"));
    // '@' and '`' sit next to the letters but are not letters.
    EXPECT_FALSE(su::IEquals("@", "`"));
    // '@'/'`' and '['/'{' differ by 0x20, exactly as case pairs do, so they catch folding that
    // changes that bit without first checking for a letter.
    EXPECT_FALSE(su::IEquals("[", "{"));
}

TEST(StringUtilitiesTrim, RemovesClassicWhiteSpaceAtBothEnds)
{
    struct Case {
        std::string in;
        std::string out;
    };
    // Trimming uses the six classic white space characters: space, tab, newline, vertical tab,
    // form feed and carriage return.
    const Case cases[] = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"  value  ", "value"},
        {"\tinner  space\r\n", "inner  space"},
        {"x", "x"},
        // No-break space and NUL are not white space in the classic locale.
        {"\xC2\xA0value\xC2\xA0", "\xC2\xA0value\xC2\xA0"},
        {std::string("\0a\0", 3), std::string("\0a\0", 3)},
    };
    // Trim_Copy and in-place Trim must give the same text for every row.
    for (const auto& c : cases) {
        EXPECT_EQ(su::Trim_Copy(c.in), c.out);
        std::string inPlace = c.in;
        su::Trim(inPlace);
        EXPECT_EQ(inPlace, c.out);
    }
    // U+3000 is white space in Unicode but not in the classic set, so it stays while the ASCII
    // space and tab around it are removed.
    EXPECT_EQ(su::Trim_Copy(L" \u3000wide\t "), L"\u3000wide");
    std::wstring wide = L"\n wide \n";
    su::Trim(wide);
    EXPECT_EQ(wide, L"wide");
}

TEST(StringUtilitiesCase, FoldingChangesAsciiLettersOnly)
{
    // The ASCII letters and their punctuation neighbours are next to UTF-8 letters; only 'A'..'Z'
    // and 'a'..'z' change, and the multi-byte sequences pass through byte for byte.
    const std::string mixed = "Az@[`{ \xC3\x89t\xC3\xA9 09";
    EXPECT_EQ(su::ToLower_Copy(mixed), "az@[`{ \xC3\x89t\xC3\xA9 09");
    EXPECT_EQ(su::ToUpper_Copy(mixed), "AZ@[`{ \xC3\x89T\xC3\xA9 09");
    std::string inPlace = mixed;
    su::ToUpper(inPlace);
    EXPECT_EQ(inPlace, su::ToUpper_Copy(mixed));
    su::ToLower(inPlace);
    EXPECT_EQ(inPlace, su::ToLower_Copy(mixed));

    // The non-ASCII capitals U+00C9 and U+0130 are left as they are, while the ASCII letters
    // before them are lowered.
    EXPECT_EQ(su::ToLower_Copy(L"ABC\u00C9\u0130"), L"abc\u00C9\u0130");
    EXPECT_EQ(su::ToUpper_Copy(L"abc\u00E9\u0131"), L"ABC\u00E9\u0131");
    std::wstring wide = L"MiXeD";
    su::ToLower(wide);
    EXPECT_EQ(wide, L"mixed");
    su::ToUpper(wide);
    EXPECT_EQ(wide, L"MIXED");
}

// ---- Search, containment, replacement ----

TEST(StringUtilitiesSearch, IFindFirstAndContains)
{
    struct Case {
        std::string text;
        std::string pattern;
        int64_t index;
    };
    // IFindFirst returns the index of the first case-blind match, or -1. For "aaAB" and "aab", the
    // try at 0 fails on 'A' against 'b', and the try at 1 matches "aAB", which gives 1. An empty
    // pattern gives -1, even in empty text.
    const Case cases[] = {
        {"Hello World", "WORLD", 6},
        {"Hello World", "hello", 0},
        {"Hello World", "o", 4},
        {"Hello World", "xyz", -1},
        {"Hello World", "", -1},
        {"", "a", -1},
        {"", "", -1},
        {"abc", "abcd", -1},
        {"aaAB", "aab", 1},
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(su::IFindFirst(c.text, c.pattern), c.index) << c.text << " / " << c.pattern;
        // IContains is true for an empty pattern even though IFindFirst reports -1, so the
        // expected value adds that case separately.
        EXPECT_EQ(su::IContains(c.text, c.pattern), c.index >= 0 || c.pattern.empty())
            << c.text << " / " << c.pattern;
    }
    EXPECT_EQ(su::IFindFirst(L"Pen Display", L"DISPLAY"), 4);
    EXPECT_EQ(su::IFindFirst(L"Pen Display", L""), -1);
    EXPECT_TRUE(su::IContains(L"", L""));
    EXPECT_FALSE(su::IContains(L"\u00E9", L"\u00C9"));

    // Contains is case-sensitive and, unlike StartsWith and EndsWith below, finds an empty pattern
    // even in empty text.
    EXPECT_TRUE(su::Contains("Hello", "ell"));
    EXPECT_FALSE(su::Contains("Hello", "ELL"));
    EXPECT_TRUE(su::Contains("Hello", ""));
    EXPECT_TRUE(su::Contains("", ""));
    EXPECT_FALSE(su::Contains("", "a"));
    EXPECT_TRUE(su::Contains(L"Hello", L"llo"));
    EXPECT_FALSE(su::Contains(L"Hello", L"LLO"));
}

TEST(StringUtilitiesSearch, IReplaceAll)
{
    struct Case {
        std::string text;
        std::string pattern;
        std::string replacement;
        std::string result;
    };
    // The replacement is case-blind and matches do not overlap: in "aaa" with "aa", the match at 0
    // resumes the scan at 2, and the leftover "a" stays, giving "xa". An empty or longer pattern
    // leaves the text unchanged.
    const Case cases[] = {
        {"a]b]]c", "]", "&rsqbracket;", "a&rsqbracket;b&rsqbracket;&rsqbracket;c"},
        {"x&RSQBRACKET;y&rsqBracket;", "&rsqbracket;", "]", "x]y]"},
        // The inserted text is not searched again.
        {"aaa", "a", "aa", "aaaaaa"},
        {"ABAB", "ab", "b", "bb"},
        // Matches do not overlap; scanning goes on after each one.
        {"aaaa", "AA", "x", "xx"},
        {"aaa", "aa", "x", "xa"},
        {"abc", "", "x", "abc"},
        {"", "a", "x", ""},
        {"abc", "abcd", "x", "abc"},
        {"remove me", " ME", "", "remove"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        su::IReplaceAll(text, c.pattern, c.replacement);
        EXPECT_EQ(text, c.result) << c.text << " / " << c.pattern;
    }
    // Pattern and replacement may be views into the text itself.
    std::string self = "abcABCabc";
    // The pattern is the view "abc" and the replacement is the view "ABCa", both taken from self.
    // All three case-blind occurrences, including "ABC", are replaced, giving twelve characters.
    su::IReplaceAll(self, std::string_view(self).substr(0, 3), std::string_view(self).substr(3, 4));
    EXPECT_EQ(self, "ABCaABCaABCa");

    std::wstring wide = L"One one ONE";
    su::IReplaceAll(wide, L"one", L"1");
    EXPECT_EQ(wide, L"1 1 1");
}

// ---- Prefix and suffix ----

TEST(StringUtilitiesAffix, StartsAndEndsWith)
{
    struct Case {
        std::string text;
        std::string affix;
        bool starts;
        bool ends;
        bool iends;
    };
    // On empty text all three tests are false, even with an empty affix. On non-empty text an
    // empty affix matches all three ways. Only IEndsWith folds case, so "BC" and ".xml" match only
    // there.
    const Case cases[] = {
        {"", "", false, false, false},
        {"", "a", false, false, false},
        {"abc", "", true, true, true},
        {"abc", "ab", true, false, false},
        {"abc", "bc", false, true, true},
        {"abc", "BC", false, false, true},
        {"abc", "AB", false, false, false},
        {"abc", "abc", true, true, true},
        {"abc", "abcd", false, false, false},
        {"abc", "xabc", false, false, false},
        {"file.XML", ".xml", false, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(su::StartsWith(c.text, c.affix), c.starts) << c.text << " / " << c.affix;
        EXPECT_EQ(su::EndsWith(c.text, c.affix), c.ends) << c.text << " / " << c.affix;
        EXPECT_EQ(su::IEndsWith(c.text, c.affix), c.iends) << c.text << " / " << c.affix;
    }
    // The wide overloads follow the same empty-text rule, and IEndsWith folds only ASCII, so
    // U+00E9 does not end with U+00C9.
    EXPECT_FALSE(su::StartsWith(L"", L""));
    EXPECT_TRUE(su::StartsWith(L"abc", L""));
    EXPECT_TRUE(su::EndsWith(L"abc", L"bc"));
    EXPECT_FALSE(su::EndsWith(L"", L""));
    EXPECT_TRUE(su::IEndsWith(L"abc", L"BC"));
    EXPECT_FALSE(su::IEndsWith(L"\u00E9", L"\u00C9"));
}

// ---- Tokenize ----

TEST(StringUtilitiesTokenize, PiecesWithAndWithoutEmpties)
{
    using V = std::vector<std::string>;
    struct Case {
        std::string text;
        std::string delimiters;
        V keepEmpty;
        V dropEmpty;
    };
    // A delimiter at the end produces no final empty piece: "a," gives {"a"}, "a,," gives {"a",
    // ""} and "," gives {""}. Any character in the delimiter set splits. An empty set leaves the
    // text as one piece, and empty text gives no pieces.
    const Case cases[] = {
        {"", ",", {}, {}},
        {"a,,b", ",", {"a", "", "b"}, {"a", "b"}},
        {",a", ",", {"", "a"}, {"a"}},
        {"a,", ",", {"a"}, {"a"}},
        {"a,,", ",", {"a", ""}, {"a"}},
        {",", ",", {""}, {}},
        {",,,", ",", {"", "", ""}, {}},
        {"abc", ",", {"abc"}, {"abc"}},
        {"abc", "", {"abc"}, {"abc"}},
        {"IOService:/AppleACPI/USB@1/Device@2", ":/@", {"IOService", "", "AppleACPI", "USB", "1", "Device", "2"},
         {"IOService", "AppleACPI", "USB", "1", "Device", "2"}},
        {"a;b,c", ",;", {"a", "b", "c"}, {"a", "b", "c"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(su::Tokenize(c.text, c.delimiters, false), c.keepEmpty) << c.text;
        EXPECT_EQ(su::Tokenize(c.text, c.delimiters, true), c.dropEmpty) << c.text;
    }
    EXPECT_EQ(su::Tokenize(L"x,,y,", L",", false), (std::vector<std::wstring>{L"x", L"", L"y"}));
    EXPECT_EQ(su::Tokenize(L"x,,y,", L",", true), (std::vector<std::wstring>{L"x", L"y"}));
}

// ---- Identifier texts ----

TEST(StringUtilitiesIdentifiers, WirelessAndRemoteTexts)
{
    // Uppercase hex after "WL#", padded to six digits; a value with more digits prints all of
    // them, as 0x1000000 and 0xDEADBEEF show.
    EXPECT_EQ(su::StringFromWirelessID(0x12AB), "WL#0012AB");
    EXPECT_EQ(su::StringFromWirelessID(0), "WL#000000");
    EXPECT_EQ(su::StringFromWirelessID(0xFFFFFF), "WL#FFFFFF");
    EXPECT_EQ(su::StringFromWirelessID(0x1000000), "WL#1000000");
    EXPECT_EQ(su::StringFromWirelessID(0xDEADBEEF), "WL#DEADBEEF");

    // The top byte is printed as two hex digits, then a dash, then the low 24 bits as six digits.
    EXPECT_EQ(su::StringFromRemoteID(0x0A0012AB), "R#0A-0012AB");
    EXPECT_EQ(su::StringFromRemoteID(0), "R#00-000000");
    EXPECT_EQ(su::StringFromRemoteID(0xFFFFFFFF), "R#FF-FFFFFF");
    // Parsing the printed form gives back each id, including 0 and the all-ones value.
    for (const uint32_t id : {0u, 0x0A0012ABu, 0xFFFFFFFFu, 0x01ABCDEFu}) {
        EXPECT_EQ(su::StringToRemoteID(su::StringFromRemoteID(id)), id);
    }
}

TEST(StringUtilitiesIdentifiers, ParsingRemoteText)
{
    struct Case {
        std::string text;
        uint32_t id;
    };
    // A text of the wrong length, or with a wrong or lowercase prefix, gives 0. Lowercase hex
    // digits are accepted. In "R#0G-12GGGG" the first field reads only "0" and the second only
    // "12", so the result is 0x12. A field that starts with a space or a sign reads as zero.
    const Case cases[] = {
        {"R#0A-0012AB", 0x0A0012AB},
        {"R#0a-0012ab", 0x0A0012AB},
        {"R#0A-0012AB ", 0},
        {"R#0A-0012A", 0},
        {"", 0},
        {"r#0A-0012AB", 0},
        {"X#0A-0012AB", 0},
        // The separator is not examined.
        {"R#0A:0012AB", 0x0A0012AB},
        // Each field reads its leading hexadecimal digits only.
        {"R#0G-12GGGG", 0x00000012},
        {"R#G0-GGGGGG", 0},
        {"R#FF-FFFFFF", 0xFFFFFFFF},
        {"R# 1-+12345", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(su::StringToRemoteID(c.text), c.id) << c.text;
    }
}

// ---- UTF-8 ----

TEST(StringUtilitiesUTF8, EncodeCodePoints)
{
    struct Case {
        int32_t codePoint;
        std::string bytes;
    };
    // One byte encodes up to 0x7F, two up to 0x7FF, three up to 0xFFFF and four up to 0x10FFFF.
    // Anything above gives an empty string. The surrogate 0xD800 is encoded like any other
    // three-byte value.
    const Case cases[] = {
        {0x00, std::string(1, '\0')},
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xD800, "\xED\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x110000, ""},
        {0x7FFFFFFF, ""},
        // Negative values keep their low byte.
        {-1, "\xFF"},
        {-0x100 + 0x41, "A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(su::EncodeUnicodePointToUTF8(c.codePoint), c.bytes) << std::hex << c.codePoint;
    }
}

TEST(StringUtilitiesUTF8, DecodePositionsAndFlags)
{
    struct Case {
        const char* description;
        std::string text;
        uint64_t start;
        uint32_t codePoint;
        uint64_t after;
        bool valid;
    };
    // At or past the end, the decoder returns 0, leaves the position alone and clears the flag.
    // Overlong forms, surrogates and values above U+10FFFF are accepted. A bad sequence gives
    // 0xFFFD and moves past the bytes read. A run of continuation bytes is skipped whole, and
    // gives 0 instead of 0xFFFD when it runs to the end.
    const Case cases[] = {
        {"empty text", "", 0, 0, 0, true},
        {"at the end", "A", 1, 0, 1, false},
        {"beyond the end", "A", 5, 0, 5, false},
        {"ASCII", "Az", 0, 'A', 1, true},
        {"NUL byte", std::string(1, '\0'), 0, 0, 1, true},
        {"two bytes", "\xC3\xA9x", 0, 0xE9, 2, true},
        {"three bytes", "\xE2\x82\xAC", 0, 0x20AC, 3, true},
        {"four bytes", "\xF0\x9F\x98\x80", 0, 0x1F600, 4, true},
        {"overlong three bytes accepted", "\xE0\x80\xAF", 0, 0x2F, 3, true},
        {"surrogate accepted", "\xED\xA0\x80", 0, 0xD800, 3, true},
        {"above U+10FFFF accepted", "\xF4\x90\x80\x80", 0, 0x110000, 4, true},
        {"second byte not a continuation", "\xC3(", 0, 0xFFFD, 1, false},
        {"continuation before a letter", "\x80" "A", 0, 0xFFFD, 1, false},
        {"run of continuations", "\x80\xBF\x80" "A", 0, 0xFFFD, 3, false},
        {"lone continuation", "\x80", 0, 0, 1, false},
        {"continuations to the end", "A\x80\x80", 1, 0, 3, false},
        {"overlong lead C0", "\xC0\xAF" "A", 0, 0xFFFD, 2, false},
        {"lead C1", "\xC1", 0, 0xFFFD, 1, false},
        {"lead F5 with continuations", "\xF5\x80\x80\x80" "B", 0, 0xFFFD, 4, false},
        {"lead FF", "\xFF" "A", 0, 0xFFFD, 1, false},
        {"truncated two-byte", "\xC3", 0, 0xFFFD, 1, false},
        {"truncated three-byte", "\xE2\x82", 0, 0xFFFD, 2, false},
        {"three-byte broken at third", "\xE2\x82" "A", 0, 0xFFFD, 2, false},
        {"four-byte broken at fourth", "\xF0\x9F\x98(", 0, 0xFFFD, 3, false},
        {"mid-text start", "ab\xC3\xA9", 2, 0xE9, 4, true},
    };
    for (const auto& c : cases) {
        uint64_t position = c.start;
        // The flag starts as the opposite of the expected value, so the check proves the call
        // wrote it.
        bool valid = !c.valid;
        EXPECT_EQ(su::DecodeUTF8ToUnicodePoint(c.text, position, &valid), c.codePoint) << c.description;
        EXPECT_EQ(position, c.after) << c.description;
        EXPECT_EQ(valid, c.valid) << c.description;
        // The flag is optional.
        position = c.start;
        // The call without a flag must return the same code point and move the position the same
        // way.
        EXPECT_EQ(su::DecodeUTF8ToUnicodePoint(c.text, position), c.codePoint) << c.description;
        EXPECT_EQ(position, c.after) << c.description;
    }
}

TEST(StringUtilitiesUTF8, DecodeLoopResynchronises)
{
    // The seven bytes decode to five code points. "\xC3" fails on '(' and consumes one byte, so
    // '(' is then read on its own. The euro sign takes three bytes. The stray 0x80 is one error
    // before 'x'.
    const std::string text = "\xC3(\xE2\x82\xAC\x80x";
    std::vector<uint32_t> codePoints;
    std::vector<bool> flags;
    uint64_t position = 0;
    while (position < text.size()) {
        bool valid = false;
        codePoints.push_back(su::DecodeUTF8ToUnicodePoint(text, position, &valid));
        flags.push_back(valid);
    }
    EXPECT_EQ(codePoints, (std::vector<uint32_t>{0xFFFD, '(', 0x20AC, 0xFFFD, 'x'}));
    EXPECT_EQ(flags, (std::vector<bool>{false, true, true, false, true}));
}

TEST(StringUtilitiesUTF8, DecodeAlwaysAdvancesOnRandomBytes)
{
    std::mt19937 rng(99);
    // 200 fixed-seed texts of 0 to 39 random bytes.
    for (int round = 0; round < 200; ++round) {
        std::string text(rng() % 40, '\0');
        for (auto& ch : text) {
            ch = static_cast<char>(rng());
        }
        uint64_t position = 0;
        std::size_t steps = 0;
        while (position < text.size()) {
            const uint64_t before = position;
            su::DecodeUTF8ToUnicodePoint(text, position);
            // Strict progress on every call means a loop that decodes until the end cannot spin,
            // and together with the upper bound it gives at most one step per byte.
            ASSERT_GT(position, before);
            ASSERT_LE(position, text.size());
            ++steps;
        }
        EXPECT_LE(steps, text.size());
    }
}

TEST(StringUtilitiesUTF8, ValidateWholeTexts)
{
    struct Case {
        std::string text;
        bool valid;
    };
    // IsValidUTF8 refuses what the decoder flags, such as a stray continuation, truncation, a C0
    // lead or an F8 lead. It accepts the surrogate and overlong forms that the decoder accepts. An
    // embedded NUL is valid.
    const Case cases[] = {
        {"", true},
        {"plain ASCII", true},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
        {std::string("a\0b", 3), true},
        {"\x80", false},
        {"abc\x80", false},
        {"\xC3", false},
        {"\xC3(", false},
        {"\xC0\x80", false},
        {"\xF8\x88\x80\x80\x80", false},
        {"ok\xE2\x82", false},
        // Accepted as the decoder accepts them.
        {"\xED\xA0\x80", true},
        {"\xE0\x80\x80", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(su::IsValidUTF8(c.text), c.valid) << testing::PrintToString(c.text);
    }
    // Each code point is encoded, checked as valid, then decoded back to the same value with the
    // position at the end of its bytes.
    for (int32_t cp : {0x41, 0xE9, 0x20AC, 0x1F600, 0x10FFFF}) {
        EXPECT_TRUE(su::IsValidUTF8(su::EncodeUnicodePointToUTF8(cp)));
        uint64_t position = 0;
        const std::string bytes = su::EncodeUnicodePointToUTF8(cp);
        EXPECT_EQ(su::DecodeUTF8ToUnicodePoint(bytes, position), static_cast<uint32_t>(cp));
        EXPECT_EQ(position, bytes.size());
    }
}

// ---- Time text ----

TEST(StringUtilitiesTime, CurrentSystemTimeHasCTimeShape)
{
    // The expected form is the 24-character ctime layout "Www Mmm dd hh:mm:ss yyyy".
    const std::string text = su::CurrentSystemTime();
    ASSERT_EQ(text.size(), 24u) << text;
    const std::string days = "SunMonTueWedThuFriSat";
    const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    // A position that is a multiple of 3 means the three letters are one whole name, not a span
    // across two names such as "unM" from "SunMon".
    EXPECT_EQ(days.find(text.substr(0, 3)) % 3, 0u) << text;
    EXPECT_NE(days.find(text.substr(0, 3)), std::string::npos) << text;
    EXPECT_NE(months.find(text.substr(4, 3)), std::string::npos) << text;
    EXPECT_EQ(months.find(text.substr(4, 3)) % 3, 0u) << text;
    const std::string shape = "aaa aaa ## ##:##:## ####";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = text[i];
        switch (shape[i]) {
        case ' ':
        case ':':
            EXPECT_EQ(c, shape[i]) << text;
            break;
        case '#':
            // Position 8 is the first digit of the day of the month, which may be a space for days
            // 1 to 9.
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (i == 8 && c == ' ')) << text;
            break;
        default:
            EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(c))) << text;
        }
    }
    // ctime's trailing newline must not be kept.
    EXPECT_NE(text.back(), '\n');
}

// ---- Platform strings ----

TEST(MacStringUtilities, StringForPlatformString)
{
    // A null platform string yields empty text, and a given one yields its UTF-8 bytes unchanged.
    EXPECT_EQ(MacStringUtilities::GetStringForCFString(nullptr), "");
    const std::string text = "caf\xC3\xA9";
    EXPECT_EQ(MacStringUtilities::GetStringForCFString(&text), text);
}

TEST(MacStringUtilities, ConvertToLowercaseIsUnicodeAware)
{
    struct Case {
        std::string source;
        std::string lowered;
    };
    // Unlike ToLower_Copy, this lowercasing covers non-ASCII letters: the É capitals, Greek and
    // Cyrillic are lowered, and a four-byte emoji with no case is copied as it is.
    const Case cases[] = {
        {"", ""},
        {"Hello WORLD 42", "hello world 42"},
        {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},            // ÉTÉ
        {"\xCE\xA3\xCE\x9F\xCE\xA6", "\xCF\x83\xCE\xBF\xCF\x86"}, // ΣΟΦ
        {"\xD0\x96", "\xD0\xB6"},                              // Ж
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    // Well-formed input must raise no assertion at all.
    orveltest::DiagCapture capture;
    for (const auto& c : cases) {
        char buffer[64];
        // Filling the buffer with 'x' makes a missing terminator show up as extra characters in
        // the result.
        std::fill(std::begin(buffer), std::end(buffer), 'x');
        MacStringUtilities::ConvertToLowercase(c.source.c_str(), buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer), c.lowered) << c.source;
    }
    EXPECT_TRUE(capture.Assertions().empty());
}

TEST(MacStringUtilities, ConvertToLowercaseStaysInsideTheBuffer)
{
    char buffer[8];
    const auto convert = [&](const char* source, std::size_t size) {
        std::fill(std::begin(buffer), std::end(buffer), 'x');
        MacStringUtilities::ConvertToLowercase(source, buffer, size);
        return std::string(buffer, sizeof buffer);
    };
    // A buffer of size 4 holds three characters and the terminator, and the bytes past it stay
    // 'x'.
    EXPECT_EQ(convert("ABCDEFGHIJ", 4), std::string("abc\0xxxx", 8));
    EXPECT_EQ(convert("AB", 3), std::string("ab\0xxxxx", 8));
    // A character that does not fit whole is left out, never split.
    EXPECT_EQ(convert("A\xC3\x89", 3), std::string("a\0xxxxxx", 8));
    // With size 4, 'a', the two bytes of é and the terminator fit exactly.
    EXPECT_EQ(convert("A\xC3\x89", 4), std::string("a\xC3\xA9\0xxxx", 8));
    // Size 1 leaves room only for the terminator.
    EXPECT_EQ(convert("ABC", 1), std::string("\0xxxxxxx", 8));
    // Size 0 writes nothing, not even a terminator.
    EXPECT_EQ(convert("ABC", 0), std::string(8, 'x'));
}

TEST(MacStringUtilities, ConvertToLowercaseRefusesMalformedSource)
{
    // Surrogates, values above U+10FFFF and overlong forms are refused here, although
    // DecodeUTF8ToUnicodePoint accepts them.
    const char* malformed[] = {"\xC3(", "\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "AB\xE2\x82",
                             "\xE0\x80\xAF", "\xF0\x80\x80\x80"};
    for (const char* source : malformed) {
        orveltest::DiagCapture capture;
        char buffer[16] = "unchanged";
        MacStringUtilities::ConvertToLowercase(source, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, "unchanged") << testing::PrintToString(std::string(source));
        // Each refusal must raise exactly the "cfString" assertion and leave the buffer as it was.
        EXPECT_TRUE(capture.AssertionsAre({"cfString"}));
    }
    orveltest::DiagCapture capture;
    char buffer[16] = "unchanged";
    // A null source is refused the same way, and the buffer keeps its text.
    MacStringUtilities::ConvertToLowercase(nullptr, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "unchanged");
    EXPECT_TRUE(capture.HasAssertion("cfString"));
}
