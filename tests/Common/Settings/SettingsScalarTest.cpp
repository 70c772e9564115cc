/*
 * Pins the text conversions and basic behaviour of the single-value settings nodes. It covers
 * integer, bool and double parsing with a fallback default, the text and trace forms each node
 * prints, equality within and across node classes, and what New, SetValue and DeepCopy copy. Each
 * parser test is a table of input text and expected result, run in a loop that streams the input
 * into any failure message. One test switches the process numeric locale and must restore it
 * before its checks, so that later tests run under the original locale.
 */
#include "Common/Settings/SettingsBool.h"
#include "Common/Settings/SettingsBytes.h"
#include "Common/Settings/SettingsDouble.h"
#include "Common/Settings/SettingsInteger.h"
#include "Common/Settings/SettingsKEString.h"
#include "Common/Settings/SettingsString.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

TEST(SettingsScalar, StringToInteger)
{
    struct Case {
        const char* text;
        int64_t expected;
    };
    // 99 is not the result of any accepted case in the table, so a fallback can't pass by
    // accident.
    const int64_t def = 99;
    // Only a bare run of digits with at most one leading minus is accepted. A plus sign, spaces, a
    // hex prefix or trailing text all give the default. The int64 edges parse exactly, while
    // 9223372036854775808, one past the maximum, overflows and also gives the default.
    const Case cases[] = {
        {"42", 42},   {"-5", -5},   {"007", 7},      {"-0", 0},    {"", def},
        {"-", def},   {"4-2", def}, {"12abc", def},  {"+12", def}, {" 12", def},
        {"12 ", def}, {"--1", def}, {"0x10", def},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"9223372036854775808", def}, {"12345678901234567890", def},
    };
    for (const Case& c : cases) {
        // The input is quoted in the failure message so that empty and whitespace inputs stay
        // visible.
        EXPECT_EQ(CSettingsInteger::StringToInteger(c.text, def), c.expected) << '"' << c.text << '"';
    }
}

TEST(SettingsScalar, IsInteger)
{
    // IsInteger counts a lone '-' as integer text, although StringToInteger returns the default
    // for it.
    for (const char* text : {"-0", "-", "0", "0123456789"}) {
        EXPECT_TRUE(CSettingsInteger::IsInteger(text)) << text;
    }
    for (const char* text : {"", "--1", "1-", "0x10", "+1", " 1", "1.0"}) {
        EXPECT_FALSE(CSettingsInteger::IsInteger(text)) << text;
    }
}

TEST(SettingsScalar, StringToBool)
{
    struct Case {
        const char* text;
        bool def;
        bool expected;
    };
    // The words true and false match in any case. Otherwise, leading whitespace and a leading
    // 32-bit integer are read, trailing text is ignored ('1abc'), and any nonzero value is true.
    // Unknown words and numbers outside the int32 range, such as 2147483648 or 12345678901, give
    // back the default, so 'yes' and 12345678901 are each run with both defaults.
    const Case cases[] = {
        {"TRUE", false, true},  {"False", true, false}, {"2", false, true},
        {"0", true, false},     {"1abc", false, true},  {" 1", false, true},
        {"\t-3", false, true},  {"yes", false, false},  {"yes", true, true},
        {"", true, true},       {"-", true, true},
        {"12345678901", true, true},     // above 32 bits
        {"12345678901", false, false},
        {"2147483647", false, true},     {"-2147483648", false, true},
        {"2147483648", false, false},    {"-2147483649", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CSettingsBool::StringToBool(c.text, c.def), c.expected) << '"' << c.text << "\" default " << c.def;
    }
}

TEST(SettingsScalar, StringToDouble)
{
    struct Case {
        const char* text;
        double expected;
    };
    // A leading number is parsed and the rest ignored: '3abc' gives 3 and '  -0.25x' gives -0.25.
    // Hex is accepted, so '0x10' gives 16, and a comma ends the number, so '1,5' gives 1. Values
    // that overflow or underflow the double range, such as 1e999 and 1e-400, return the default
    // 2.0 rather than an infinity or zero.
    const Case cases[] = {
        {"1.5", 1.5}, {"3abc", 3.0}, {"abc", 2.0}, {"1e999", 2.0}, {"-1e999", 2.0},
        {"1e-400", 2.0}, {"  -0.25x", -0.25}, {"", 2.0}, {"0x10", 16.0}, {"1,5", 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CSettingsDouble::StringToDouble(c.text, 2.0), c.expected) << '"' << c.text << '"';
    }
    // Unlike overflowing numbers, the words inf and nan are accepted and kept.
    EXPECT_TRUE(std::isinf(CSettingsDouble::StringToDouble("inf", 2.0)));
    EXPECT_TRUE(std::isnan(CSettingsDouble::StringToDouble("nan", 2.0)));
}

TEST(SettingsScalar, StringValues)
{
    // Doubles print with six fixed decimals, so 1e-7 comes out as all zeros.
    EXPECT_EQ(CSettingsDouble::New(1e-7)->GetStringValue(), "0.000000");
    EXPECT_EQ(CSettingsDouble::New(1.5)->GetStringValue(), "1.500000");
    EXPECT_EQ(CSettingsInteger::New(-42)->GetStringValue(), "-42");
    EXPECT_EQ(CSettingsInteger::New(std::numeric_limits<int64_t>::min())->GetStringValue(), "-9223372036854775808");
    // Three bytes give four characters and a single byte gives two, with no trailing padding; an
    // empty vector prints as empty text.
    EXPECT_EQ(CSettingsBytes::New({1, 2, 3})->GetStringValue(), "AQID");
    EXPECT_EQ(CSettingsBytes::New({0xFF})->GetStringValue(), "/w");
    EXPECT_EQ(CSettingsBytes::New({})->GetStringValue(), "");
    EXPECT_EQ(CSettingsBool::New(false)->GetStringValue(), "false");
    EXPECT_EQ(CSettingsKEString::New("k")->GetStringValue(), "k");
    // A trace string wraps the printed value as typename[value].
    EXPECT_EQ(CSettingsInteger::New(5)->GetTraceString(), "integer[5]");
    EXPECT_EQ(CSettingsBool::New(true)->GetTraceString(), "bool[true]");
    EXPECT_EQ(CSettingsKEString::New("k")->GetTraceString(), "kestring[k]");
}

TEST(SettingsScalar, DoubleTextMatchesPercentF)
{
    // The values cover signed zero, a repeating fraction, rounding at the sixth decimal, huge
    // magnitudes and infinity. The 512-byte buffer holds the longest result: DBL_MAX prints 309
    // integer digits plus seven more characters.
    const double values[] = {0.0, -0.0, 1.0 / 3.0, -2.5, 0.0000005, 0.0000015, 123456789.987654321, 1e22, 1e300,
                             -1e-300, std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity()};
    for (double value : values) {
        char expected[512];
        std::snprintf(expected, sizeof(expected), "%f", value);
        EXPECT_EQ(CSettingsDouble::New(value)->GetStringValue(), expected);
    }
}

TEST(SettingsScalar, NumbersIgnoreTheProcessLocale)
{
    // A locale with a decimal comma, when the machine has one.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // The string returned by setlocale may be overwritten by the next setlocale call, so it is
    // copied before switching. A null result falls back to "C".
    const std::string saved = previous ? previous : "C";
    // When the locale is missing, setlocale returns null and leaves the current locale in place,
    // so skipping needs no restore.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "no de_DE.UTF-8 locale";
    }
    const double parsed = CSettingsDouble::StringToDouble("1.5", 0.0);
    const std::string text = CSettingsDouble::New(2.25)->GetStringValue();
    // The locale is restored before the checks, so the rest of the run sees the original numeric
    // locale whatever the checks find.
    std::setlocale(LC_NUMERIC, saved.c_str());
    // A locale-aware parse would stop at the '.', giving 1, and locale-aware formatting would
    // print '2,250000'. These expectations rule out both.
    EXPECT_EQ(parsed, 1.5);
    EXPECT_EQ(text, "2.250000");
}

TEST(SettingsScalar, Equality)
{
    // Node class is part of equality. The same text in a String and a KEString, or 1 as an integer
    // and as a double, compare unequal in either direction.
    EXPECT_FALSE(CSettingsString::New("a")->IsEqualTo(CSettingsKEString::New("a")));
    EXPECT_FALSE(CSettingsKEString::New("a")->IsEqualTo(CSettingsString::New("a")));
    EXPECT_FALSE(CSettingsInteger::New(1)->IsEqualTo(CSettingsDouble::New(1.0)));
    // The results follow IEEE comparison: NaN is unequal even to the same node, and 0.0 equals
    // -0.0.
    const CSettingsDoublePtr nan = CSettingsDouble::New(std::nan(""));
    EXPECT_FALSE(nan->IsEqualTo(nan));
    EXPECT_TRUE(CSettingsDouble::New(0.0)->IsEqualTo(CSettingsDouble::New(-0.0)));
    EXPECT_FALSE(CSettingsString::New("a")->IsEqualTo(CSettingsString::New("A")));
    // Strings compare by full length and bytes, so an embedded NUL counts and 'a\0b' differs from
    // 'a'.
    EXPECT_TRUE(CSettingsString::New(std::string("a\0b", 3))->IsEqualTo(CSettingsString::New(std::string("a\0b", 3))));
    EXPECT_FALSE(CSettingsString::New(std::string("a\0b", 3))->IsEqualTo(CSettingsString::New("a")));
    EXPECT_TRUE(CSettingsBytes::New({1, 2})->IsEqualTo(CSettingsBytes::New({1, 2})));
    EXPECT_FALSE(CSettingsBytes::New({1, 2})->IsEqualTo(CSettingsBytes::New({1})));
    EXPECT_FALSE(CSettingsBool::New(true)->IsEqualTo(nullptr));
}

TEST(SettingsScalar, NewCopiesAndSetValueChangesInPlace)
{
    // New keeps its own copy of the vector, so pushing a third byte afterwards leaves the node
    // with two.
    std::vector<unsigned char> bytes{1, 2};
    const CSettingsBytesPtr node = CSettingsBytes::New(bytes);
    bytes.push_back(3);
    EXPECT_EQ(node->GetValue().size(), 2u);
    // New with no argument yields zero, empty text and false.
    EXPECT_EQ(CSettingsInteger::New()->GetValue(), 0);
    EXPECT_EQ(CSettingsString::New()->GetValue(), "");
    EXPECT_FALSE(CSettingsBool::New()->GetValue());

    const CSettingsStringPtr text = CSettingsString::New("old");
    // The copy is taken before SetValue, which changes the original in place, so the copy still
    // reads 'old'.
    const CSettingsObjectPtr copy = text->DeepCopy();
    text->SetValue("new");
    EXPECT_EQ(text->GetStringValue(), "new");
    EXPECT_EQ(copy->GetStringValue(), "old");
}

} // namespace
