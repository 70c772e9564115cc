#include "Common/Foundation/StringUtilities.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace su = StringUtilities;

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> values)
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
    const Case cases[] = {
        {{}, ""},
        {Bytes({'M'}), "TQ"},
        {Bytes({'M', 'a'}), "TWE"},
        {Bytes({'M', 'a', 'n'}), "TWFu"},
        {Bytes({'M', 'a', 'n', 'y'}), "TWFueQ"},
        {Bytes({0x00, 0x00, 0x00}), "AAAA"},
        {Bytes({0xFF, 0xFF, 0xFF}), "////"},
        {Bytes({0xFB, 0xEF, 0xBE}), "++++"},
        {Bytes({0x00, 0x10, 0x83, 0x10, 0x51, 0x87}), "ABCDEFGH"},
    };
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
    for (const char* text : invalid) {
        EXPECT_TRUE(su::GetBytesFromBase64(text).empty()) << text;
    }
    EXPECT_TRUE(su::GetBytesFromBase64(std::string("TWFu\0", 5)).empty());
}

TEST(StringUtilitiesBase64, TrailingCharacterGroups)
{
    EXPECT_TRUE(su::GetBytesFromBase64("").empty());
    // A lone last character is checked but carries no whole byte.
    EXPECT_EQ(su::GetBytesFromBase64("TWFuT"), Bytes({'M', 'a', 'n'}));
    EXPECT_TRUE(su::GetBytesFromBase64("Q").empty());
    EXPECT_TRUE(su::GetBytesFromBase64("TWFu=").empty());
    // Unused low bits of the last character are ignored.
    EXPECT_EQ(su::GetBytesFromBase64("TR"), Bytes({'M'}));
}

TEST(StringUtilitiesBase64, RandomBytesRoundTrip)
{
    std::mt19937 rng(1234);
    for (std::size_t length = 0; length <= 64; ++length) {
        std::vector<uint8_t> bytes(length);
        for (auto& b : bytes) {
            b = static_cast<uint8_t>(rng());
        }
        const std::string text = su::GetBase64(bytes);
        EXPECT_EQ(text.size(), (length * 4 + 2) / 3);
        EXPECT_EQ(text.find('='), std::string::npos);
        EXPECT_EQ(su::GetBytesFromBase64(text), bytes);
    }
}

// ---- Case-blind comparison and trimming ----

TEST(StringUtilitiesCase, IEqualsFoldsAsciiOnly)
{
    EXPECT_TRUE(su::IEquals("DeviceName", "dEVICEnAME"));
    EXPECT_TRUE(su::IEquals("", ""));
    EXPECT_FALSE(su::IEquals("abc", "abcd"));
    EXPECT_FALSE(su::IEquals("abc", "abd"));
    // Letters outside ASCII never fold, whatever the process locale.
    EXPECT_FALSE(su::IEquals("\xC3\xA9", "\xC3\x89"));   // é / É
    EXPECT_FALSE(su::IEquals(L"\u00E9", L"\u00C9"));
    EXPECT_TRUE(su::IEquals(L"Stra\u00DFe", L"STRA\u00DFE"));
    // '@' and '`' sit next to the letters but are not letters.
    EXPECT_FALSE(su::IEquals("@", "`"));
    EXPECT_FALSE(su::IEquals("[", "{"));
}

TEST(StringUtilitiesTrim, RemovesClassicWhiteSpaceAtBothEnds)
{
    struct Case {
        std::string in;
        std::string out;
    };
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
    for (const auto& c : cases) {
        EXPECT_EQ(su::Trim_Copy(c.in), c.out);
        std::string inPlace = c.in;
        su::Trim(inPlace);
        EXPECT_EQ(inPlace, c.out);
    }
    EXPECT_EQ(su::Trim_Copy(L" \u3000wide\t "), L"\u3000wide");
    std::wstring wide = L"\n wide \n";
    su::Trim(wide);
    EXPECT_EQ(wide, L"wide");
}
