/*
 * Tests the plist XML form of the settings objects in three parts: the writer's exact text for a
 * map holding every kind of value, a write-then-read round trip, and how the reader handles
 * malformed or unusual bodies. EveryKind builds the sample map that the writer and round-trip
 * tests share. PList wraps a bare body in a declaration and a plist element for the reader cases.
 * Each reader case compares the trace of what ReadFromXMLBuffer returns, and any assertion text,
 * with the expected ones.
 */
#include "Common/Settings/SettingsArray.h"
#include "Common/Settings/SettingsBool.h"
#include "Common/Settings/SettingsBytes.h"
#include "Common/Settings/SettingsDouble.h"
#include "Common/Settings/SettingsInteger.h"
#include "Common/Settings/SettingsKEString.h"
#include "Common/Settings/SettingsMap.h"
#include "Common/Settings/SettingsNULL.h"
#include "Common/Settings/SettingsString.h"
#include "tests/Common/Settings/SettingsTextTestSupport.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using settingstest::TraceOf;

// The version attribute defaults to 1.0, and the reader test passes 0.9 to check an unexpected
// version. Unlike the writer's output, this declaration has no encoding attribute.
std::string PList(const std::string& body, const std::string& version = "1.0")
{
    return "<?xml version=\"1.0\"?>\n<plist version=\"" + version + "\">" + body + "</plist>";
}

// The map holds a string with XML-special characters, a KEString, an integer, a double, a bool,
// bytes, an array and an empty map. The expected writer text shows keys sorted by name (Blob
// first, On last), whatever order they were inserted in.
CSettingsMapPtr EveryKind()
{
    const CSettingsArrayPtr list = CSettingsArray::New();
    list->AddInteger(-3);
    list->AddBool(false);
    const CSettingsMapPtr map = CSettingsMap::New();
    map->SetKeyAndString("Name", "a<b>&c");
    // The text contains "]]>", which would end a CDATA section early. The expected output writes
    // each ']' as &rsqbracket; inside the CDATA.
    map->SetKeyAndKEString("Keys", "[x]]>");
    map->SetKeyAndInteger("Count", 7);
    map->SetKeyAndDouble("Factor", 0.5);
    map->SetKeyAndBool("On", true);
    // The two bytes are written as base64 "AAE" with no '=' padding. The reader cases show that a
    // padded "AAE=" reads back as empty bytes.
    map->SetKeyAndObject("Blob", CSettingsBytes::New({0x00, 0x01}));
    map->SetKeyAndObject("List", list);
    map->SetKeyAndObject("Inner", CSettingsMap::New());
    return map;
}

TEST(PListSettings, WriterOutput)
{
    const CSettingsMapPtr map = EveryKind();
    // The null value under Gone leaves no trace in the expected text below.
    map->SetKeyAndObject("Gone", nullptr);
    orveltest::DiagCapture diag;
    // Passing true adds the declaration with UTF-8 encoding. Doubles print with six decimals, an
    // empty map is a self-closing dict, and each level indents two more spaces.
    EXPECT_EQ(map->GetPListString(true),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<plist version=\"1.0\">\n"
              "  <dict>\n"
              "    <key>Blob</key>\n"
              "    <data>AAE</data>\n"
              "    <key>Count</key>\n"
              "    <integer>7</integer>\n"
              "    <key>Factor</key>\n"
              "    <real>0.500000</real>\n"
              "    <key>Inner</key>\n"
              "    <dict/>\n"
              "    <key>Keys</key>\n"
              "    <string kestring=\"1\"><![CDATA[[x&rsqbracket;&rsqbracket;>]]></string>\n"
              "    <key>List</key>\n"
              "    <array>\n"
              "      <integer>-3</integer>\n"
              "      <false/>\n"
              "    </array>\n"
              "    <key>Name</key>\n"
              "    <string>a&lt;b&gt;&amp;c</string>\n"
              "    <key>On</key>\n"
              "    <true/>\n"
              "  </dict>\n"
              "</plist>\n");
    // The null entry leaves neither key nor value behind.
    EXPECT_TRUE(diag.Assertions().empty());
    // Passing false leaves out the declaration line but keeps the plist wrapper and indentation,
    // and a non-map root is written as a bare value.
    EXPECT_EQ(CSettingsInteger::New(1)->GetPListString(false), "<plist version=\"1.0\">\n  <integer>1</integer>\n</plist>\n");
}

TEST(PListSettings, RoundTrips)
{
    const CSettingsMapPtr map = EveryKind();
    // The whole map is written with its declaration and parsed back; on a mismatch the trace of
    // what was read is printed.
    const CSettingsObjectPtr read = CSettingsObject::ReadFromXMLBuffer(map->GetPListString(true));
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(read->IsEqualTo(map)) << read->GetTraceString();

    // A null entry must not hand its key to the entry after it.
    const CSettingsMapPtr withNull = CSettingsMap::New();
    withNull->SetKeyAndObject("a", nullptr);
    withNull->SetKeyAndInteger("b", 1);
    withNull->SetKeyAndInteger("c", 2);
    orveltest::DiagCapture diag;
    // Only b and c come back, each paired with its own value.
    EXPECT_EQ(TraceOf(CSettingsObject::ReadFromXMLBuffer(withNull->GetPListString(false))),
              "map[b:integer[1], c:integer[2]]");

    const CSettingsArrayPtr array = CSettingsArray::New();
    array->AddString("x");
    array->AddObject(nullptr);
    array->AddDouble(-1.5);
    // The null element is dropped and later elements are renumbered, so the double sits at index
    // 1.
    EXPECT_EQ(TraceOf(CSettingsObject::ReadFromXMLBuffer(array->GetPListString(false))),
              "array[0:string[x], 1:double[-1.500000]]");

    // A text XML cannot hold is refused rather than written unreadable.
    const CSettingsMapPtr bad = CSettingsMap::New();
    // \x02 is a control character that XML 1.0 text does not allow.
    bad->SetKeyAndString("k", "\x02");
    EXPECT_THROW(bad->GetPListString(true), std::invalid_argument);
}

TEST(PListSettings, Reader)
{
    // body goes inside the plist element; trace is the expected TraceOf result, "(none)" when
    // nothing is read; assertion is the expected assertion text, empty in every case here.
    struct Case {
        std::string body;
        const char* trace;
        const char* assertion;
    };
    // A number becomes an integer or double only when the whole text parses within range. Trailing
    // letters, surrounding spaces, a value above the unsigned 64-bit maximum, or an exponent past
    // double range leave it as a trimmed string, while 1e2 becomes 100.0. Unknown elements are
    // skipped inside arrays and dicts, and a date reads as a string.
    const Case cases[] = {
        // A second key is read as a value, fails, and the first key waits.
        {"<dict><key>a</key><key>b</key><string>x</string></dict>", "map[a:string[x]]", ""},
        // A blank key drops the value after it.
        {"<dict><key> </key><string>x</string><key> b </key><integer>4</integer></dict>", "map[b:integer[4]]", ""},
        {"<dict><string>loose</string><key>a</key><true/></dict>", "map[a:bool[true]]", ""},
        {"<dict><key>a</key><unknown/><false/></dict>", "map[a:bool[false]]", ""},
        {"<data>AAE</data>", "bytes[AAE]", ""},
        {"<data>AAAA\nAAE</data>", "bytes[]", ""},
        {"<data>AAE=</data>", "bytes[]", ""},
        {"<string kestring=\"1\"><![CDATA[a&rsqbracket;b]]></string>", "kestring[a]b]", ""},
        {"<string kestring=\"\"> plain </string>", "string[plain]", ""},
        {"<date>2024-01-02T03:04:05Z</date>", "string[2024-01-02T03:04:05Z]", ""},
        // A number that is not one of its type exactly stays text.
        {"<integer>12abc</integer>", "string[12abc]", ""},
        {"<integer> 4 </integer>", "string[4]", ""},
        {"<integer>18446744073709551619</integer>", "string[18446744073709551619]", ""},
        {"<real>junk</real>", "string[junk]", ""},
        {"<real>-1e400</real>", "string[-1e400]", ""},
        {"<real>1e2</real>", "double[100.000000]", ""},
        {"<array><integer>1</integer><bogus/><string>s</string></array>", "array[0:integer[1], 1:string[s]]",
         ""},
        {"<bogus/>", "(none)", ""},
        {"", "(none)", ""},
    };
    for (const Case& c : cases) {
        settingstest::ExpectRead(CSettingsObject::ReadFromXMLBuffer, PList(c.body), c.trace, c.assertion);
    }

    orveltest::DiagCapture diag;
    // A plist version other than 1.0 still yields its value, with no assertion.
    EXPECT_EQ(TraceOf(CSettingsObject::ReadFromXMLBuffer(PList("<true/>", "0.9"))), "bool[true]");
    EXPECT_TRUE(diag.Assertions().empty());
    // A document type naming somewhere on the network is not fetched.
    EXPECT_EQ(TraceOf(CSettingsObject::ReadFromXMLBuffer(
                  "<?xml version=\"1.0\"?>\n<!DOCTYPE plist SYSTEM \"http://example.invalid/plist.dtd\">\n"
                  "<plist version=\"1.0\"><integer>3</integer></plist>")),
              "integer[3]");
}

} // namespace
