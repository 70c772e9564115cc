/*
 * Exercises reading and writing settings trees as XML. Fixture files pin the output of each node
 * kind, and a table of documents pins how the "type" attribute selects a node and when text that
 * fails to parse is kept as a string. The tests then cover: text kept from the file on bool,
 * double and unknown-type elements; language and platform filters; saves that fail and leave the
 * file untouched; saves through links and with set permissions; parse errors; and external
 * entities. The filters are global reader settings, so FilterGuard restores them to empty when a
 * test that sets them ends. The last tests call XmlUtils helpers directly, including how they
 * behave on null input and which text counts as valid.
 */
#include "Common/Foundation/EventIdentifiers.h"
#include "Common/Foundation/OrvVariant.h"
#include "Common/Settings/SettingsArray.h"
#include "Common/Settings/SettingsBool.h"
#include "Common/Settings/SettingsBytes.h"
#include "Common/Settings/SettingsDouble.h"
#include "Common/Settings/SettingsInteger.h"
#include "Common/Settings/SettingsKEString.h"
#include "Common/Settings/SettingsMap.h"
#include "Common/Settings/SettingsNULL.h"
#include "Common/Settings/SettingsString.h"
#include "Common/Settings/XmlUtils.h"
#include "tests/Common/Settings/SettingsTextTestSupport.h"
#include "tests/Support/DiagCapture.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>

namespace {

using settingstest::ReadFile;
using settingstest::TraceOf;

namespace fs = std::filesystem;

// Joins the ORVEL_TEST_FIXTURES prefix, the xml fixtures folder and the file name.
std::string FixturePath(const std::string& name)
{
    return std::string(ORVEL_TEST_FIXTURES) + "/fixtures/xml/" + name;
}

void WriteFile(const fs::path& path, const std::string& text)
{
    // Binary mode writes the text byte for byte with no newline translation, so later comparisons
    // with a read file are exact.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Resets both reader filters when a test ends.
struct FilterGuard {
    // Runs even when an assertion returns from the test early, so no filter leaks into a later
    // test.
    ~FilterGuard()
    {
        CSettingsObject::SetLanguageIDFilter("");
        CSettingsObject::SetPlatformIDFilter("");
    }
};

// Each node kind is written twice, once to a file and once to a string, and both must equal its
// fixture byte for byte. The fixture is then read back and must trace the same as the node that
// was built.
TEST(XmlSettings, GoldenFileForEachNodeKind)
{
    struct Case {
        const char* file;
        std::function<CSettingsObjectPtr()> make;
    };
    const Case cases[] = {
        {"map.xml",
         [] {
             const CSettingsMapPtr inner = CSettingsMap::New();
             inner->SetKeyAndInteger("Count", 3);
             const CSettingsMapPtr map = CSettingsMap::New();
             map->SetKeyAndString("Name", "a <b> & \"c\"");
             map->SetKeyAndObject("Inner", inner);
             map->SetKeyAndObject("Empty", CSettingsMap::New());
             return map;
         }},
        {"array.xml",
         [] {
             const CSettingsArrayPtr inner = CSettingsArray::New();
             inner->AddBool(true);
             const CSettingsArrayPtr array = CSettingsArray::New();
             array->AddInteger(1);
             array->AddString("two");
             array->AddObject(inner);
             // A null element goes into the array fixture too.
             array->AddObject(nullptr);
             return array;
         }},
        {"null.xml", [] { return CSettingsNULL::New(); }},
        {"string.xml", [] { return CSettingsString::New("fish & chips"); }},
        {"kestring.xml", [] { return CSettingsKEString::New("a]]>b"); }},
        {"integer.xml", [] { return CSettingsInteger::New(std::numeric_limits<int64_t>::min()); }},
        {"double.xml", [] { return CSettingsDouble::New(-2.5); }},
        {"bool.xml", [] { return CSettingsBool::New(false); }},
        {"bytes.xml", [] { return CSettingsBytes::New({0x00, 0x01, 0xFE, 0xFF}); }},
    };
    orveltest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string golden = ReadFile(FixturePath(c.file));
        ASSERT_FALSE(golden.empty());
        const CSettingsObjectPtr node = c.make();

        const fs::path saved = dir.Path() / c.file;
        ASSERT_TRUE(node->SaveXMLToFile(saved.string()));
        EXPECT_EQ(ReadFile(saved), golden);
        EXPECT_EQ(node->GetXMLString(""), golden);

        // Starts non-empty so the check below proves that a successful read clears the error text.
        std::string errorText = "stale";
        const CSettingsObjectPtr read = CSettingsObject::ReadFromXMLFile(FixturePath(c.file), errorText);
        EXPECT_EQ(errorText, "");
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->GetTraceString(), node->GetTraceString());
    }
    // The keystroke text survives its "]]>" in both directions.
    std::string errorText;
    // Read again by itself so the keystroke value can be compared exactly, not only through its
    // trace.
    const auto keystrokes = CSettingsKEString::CastToKEString(
        CSettingsObject::ReadFromXMLFile(FixturePath("kestring.xml"), errorText));
    ASSERT_NE(keystrokes, nullptr);
    EXPECT_EQ(keystrokes->GetValue(), "a]]>b");
}

TEST(XmlSettings, TypeDispatch)
{
    struct Case {
        const char* xml;
        const char* trace;       // "(none)" for nothing read
        const char* assertion;   // "" when none is expected
    };
    // Traces print doubles with six decimals, so 2.5 shows as 2.500000. A bytes body that fails
    // the rules gives an empty bytes node rather than nothing. A bool reads true from " 2 " but
    // false from "no", and the same reading holds whatever the letter case.
    const Case cases[] = {
        // Untyped: a string without child elements, a map with them.
        {"<root>  hello  </root>", "string[hello]", ""},
        {"<root>loose<a type=\"integer\">1</a>text</root>", "map[a:integer[1]]", ""},
        {"<root/>", "string[]", ""},
        // Tags compare exactly; an unknown one is the file's, no entry
        // (its map remembers it: see below).
        {"<root type=\"Integer\">5</root>", "(none)", ""},
        {"<root><a type=\"Integer\">5</a><b type=\"integer\">6</b></root>", "map[b:integer[6]]",
         ""},
        {"<root type=\"\"><a>x</a></root>", "map[a:string[x]]", ""},
        // Integers. Text that is no 64-bit integer exactly is kept as text
        // (trimmed as every text; a number is read from it as written), so
        // that no setting takes it as another number.
        {"<root type=\"integer\">42</root>", "integer[42]", ""},
        {"<root type=\"integer\">-7</root>", "integer[-7]", ""},
        {"<root type=\"integer\">-9223372036854775808</root>", "integer[-9223372036854775808]", ""},
        {"<root type=\"integer\"> 42 </root>", "string[42]", ""},
        {"<root type=\"integer\">12abc</root>", "string[12abc]", ""},
        {"<root type=\"integer\">+5</root>", "string[+5]", ""},
        {"<root type=\"integer\">0x10</root>", "string[0x10]", ""},
        {"<root type=\"integer\">-</root>", "string[-]", ""},
        {"<root type=\"integer\">9223372036854775808</root>", "string[9223372036854775808]", ""},
        {"<root type=\"integer\">-9223372036854775809</root>", "string[-9223372036854775809]", ""},
        // Bools.
        {"<root type=\"bool\">TRUE</root>", "bool[true]", ""},
        {"<root type=\"bool\"> 2 </root>", "bool[true]", ""},
        {"<root type=\"bool\">0</root>", "bool[false]", ""},
        {"<root type=\"bool\">no</root>", "bool[false]", ""},
        {"<root type=\"bool\"/>", "bool[false]", ""},
        // Doubles.
        {"<root type=\"double\">2.5</root>", "double[2.500000]", ""},
        {"<root type=\"double\">-1E-2</root>", "double[-0.010000]", ""},
        {"<root type=\"double\">inf</root>", "double[inf]", ""},
        {"<root type=\"double\">-inf</root>", "double[-inf]", ""},
        {"<root type=\"double\"> 2.5 </root>", "string[2.5]", ""},
        {"<root type=\"double\">1e3xyz</root>", "string[1e3xyz]", ""},
        {"<root type=\"double\">0x10</root>", "string[0x10]", ""},
        {"<root type=\"double\">1e400</root>", "string[1e400]", ""},
        {"<root type=\"double\">INF</root>", "string[INF]", ""},
        {"<root type=\"double\">junk</root>", "string[junk]", ""},
        // Bytes: not trimmed, no padding, no line breaks.
        {"<root type=\"bytes\">AAE</root>", "bytes[AAE]", ""},
        {"<root type=\"bytes\">AAE=</root>", "bytes[]", ""},
        {"<root type=\"bytes\"> AAE</root>", "bytes[]", ""},
        {"<root type=\"bytes\">AAAA\nAAE</root>", "bytes[]", ""},
        {"<root type=\"bytes\"/>", "bytes[]", ""},
        // Keystroke strings: the markup in any letter case.
        {"<root type=\"kestring\"><![CDATA[x&RSQBRACKET;]]></root>", "kestring[x]]", ""},
        {"<root type=\"kestring\"> a&amp;rsqbracket;b </root>", "kestring[a]b]", ""},
        // Strings join all their text.
        {"<root type=\"string\"> a<b>b</b>c </root>", "string[abc]", ""},
        {"<root type=\"null\">ignored</root>", "null[]", ""},
        // Maps keep the last of two same-named entries; arrays keep only
        // their "ArrayElement" children.
        {"<root type=\"map\"><a type=\"integer\">1</a><a type=\"integer\">2</a></root>", "map[a:integer[2]]", ""},
        {"<root type=\"array\"><ArrayElement type=\"integer\">1</ArrayElement><Item type=\"integer\">2</Item>"
         "<ArrayElement type=\"integer\">3</ArrayElement></root>",
         "array[0:integer[1], 1:integer[3]]", ""},
        {"<root type=\"map\"/>", "map[]", ""},
        // Another root name is read all the same, without a word.
        {"<prefs type=\"map\"><a type=\"bool\">true</a></prefs>", "map[a:bool[true]]",
         ""},
        // Not a document.
        {"<root type=\"map\">", "(none)", ""},
        {"", "(none)", ""},
    };
    // Each row goes to the shared helper with the buffer reader, its expected trace and its
    // expected assertion.
    for (const Case& c : cases) {
        settingstest::ExpectRead(CSettingsObject::ReadFromXMLBuffer, c.xml, c.trace, c.assertion);
    }
}

// A flag element keeps its text as the file wrote it, so that a setting can
// judge it: through a copy of the tree too, and until a value is set.
TEST(XmlSettings, AFlagElementKeepsItsTextThroughACopyUntilSet)
{
    const CSettingsMapPtr map = CSettingsMap::CastToMap(CSettingsObject::ReadFromXMLBuffer(
        "<root type=\"map\"><a type=\"bool\"> yes </a><b type=\"bool\"/><c type=\"bool\">TRUE</c></root>"));
    ASSERT_TRUE(map);
    // The deep copy must carry the written text as well, so it is checked alongside the original.
    const CSettingsMapPtr copy = CSettingsMap::CastToMap(map->DeepCopy());
    // The value comes from the reader's own rule, so " yes " reads false while its text stays "
    // yes ", and an empty element keeps "" as text, not nothing.
    for (const auto& [key, text, value] : {std::tuple<const char*, const char*, bool>{"a", " yes ", false},
                                           {"b", "", false},
                                           {"c", "TRUE", true}}) {
        SCOPED_TRACE(key);
        for (const CSettingsMapPtr& tree : {map, copy}) {
            const CSettingsBoolPtr flag = CSettingsBool::CastToBool(tree->ObjectForKey(key));
            ASSERT_TRUE(flag);
            EXPECT_EQ(flag->WrittenText(), std::optional<std::string>(text));
            EXPECT_EQ(flag->GetValue(), value);
        }
    }
    const CSettingsBoolPtr set = CSettingsBool::CastToBool(copy->ObjectForKey("a"));
    // Setting a value drops the written text, and a node made in code never has any.
    set->SetValue(true);
    EXPECT_EQ(set->WrittenText(), std::nullopt);
    EXPECT_EQ(CSettingsBool::New(true)->WrittenText(), std::nullopt);
}

// A double element keeps its text as written as well: a whole number past
// 53 bits is not the double it rounds to. The value is the nearest double,
// and the text goes once a value is set.
TEST(XmlSettings, ADoubleElementKeepsItsTextThroughACopyUntilSet)
{
    // The first number lies one past the largest whole number a double holds exactly, so it rounds
    // down to 9007199254740992 while its text keeps the odd digit.
    const CSettingsMapPtr map = CSettingsMap::CastToMap(CSettingsObject::ReadFromXMLBuffer(
        "<root type=\"map\"><a type=\"double\">9007199254740993.0</a><b type=\"double\">0.500000</b>"
        "<c type=\"double\">inf</c></root>"));
    ASSERT_TRUE(map);
    const CSettingsMapPtr copy = CSettingsMap::CastToMap(map->DeepCopy());
    for (const auto& [key, text, value] :
         {std::tuple<const char*, const char*, double>{"a", "9007199254740993.0", 9007199254740992.0},
          {"b", "0.500000", 0.5},
          {"c", "inf", HUGE_VAL}}) {
        SCOPED_TRACE(key);
        for (const CSettingsMapPtr& tree : {map, copy}) {
            const CSettingsDoublePtr real = CSettingsDouble::CastToDouble(tree->ObjectForKey(key));
            ASSERT_TRUE(real);
            EXPECT_EQ(real->WrittenText(), std::optional<std::string>(text));
            EXPECT_EQ(real->GetValue(), value);
        }
    }
    const CSettingsDoublePtr set = CSettingsDouble::CastToDouble(copy->ObjectForKey("a"));
    set->SetValue(2.0);
    EXPECT_EQ(set->WrittenText(), std::nullopt);
    EXPECT_EQ(CSettingsDouble::New(2.0)->WrittenText(), std::nullopt);
    // Written back, a double is its value, as ever.
    EXPECT_EQ(map->GetXMLString("r"), "<r type=\"map\">\n  <a type=\"double\">9007199254740992.000000</a>\n"
                                      "  <b type=\"double\">0.500000</b>\n  <c type=\"double\">inf</c>\n</r>\n");
}

// An element of a type the reader does not know is no entry, as ever: no
// lookup finds it and no writer writes it. Its map remembers it by name,
// with its type and its text as written, for a setting of that name to
// tell from an entry never written; a copy remembers it too. An entry of
// the name wins over it, and an element the filters leave out is not one.
TEST(XmlSettings, AnElementOfATypeTheReaderDoesNotKnowIsNoEntryButItsMapRemembersIt)
{
    // The language filter set below is global, so the guard clears it when the test ends.
    const FilterGuard guard;
    CSettingsObject::SetLanguageIDFilter("en");
    // "boolean" and "integer " (with its trailing space) are unknown tags. The first c has an
    // unknown "Integer", but the later c is an entry. d is left out by the "en" filter, and f
    // holds a child g.
    const std::string text = "<root type=\"map\"><a type=\"boolean\">false</a><b type=\"integer \"> 2 </b>"
                             "<c type=\"Integer\">1</c><c type=\"integer\">3</c><d lang=\"de\" type=\"real\">1</d>"
                             "<e type=\"float\"/><f type=\"int\">1<g type=\"integer\">2</g></f></root>";
    // Only c becomes an entry, so the trace and the written text show nothing else.
    const CSettingsMapPtr map = CSettingsMap::ReadFromXMLBuffer(text);
    ASSERT_TRUE(map);
    EXPECT_EQ(TraceOf(map), "map[c:integer[3]]");
    EXPECT_EQ(map->GetXMLString("r"), "<r type=\"map\">\n  <c type=\"integer\">3</c>\n</r>\n");
    const CSettingsMapPtr copy = CSettingsMap::CastToMap(map->DeepCopy());
    EXPECT_TRUE(copy->IsEqualTo(map));
    for (const CSettingsMapPtr& tree : {map, copy}) {
        // Each row gives key, unknown type, text as written and child element count. f's text "12"
        // joins its own "1" with its child g's "2", and it counts that one child element.
        for (const auto& [key, type, written, elements] :
             {std::tuple<const char*, const char*, const char*, size_t>{"a", "boolean", "false", 0},
              {"b", "integer ", " 2 ", 0},
              {"e", "float", "", 0},
              {"f", "int", "12", 1}}) {
            SCOPED_TRACE(key);
            EXPECT_FALSE(tree->IsKeyPresent(key));
            // Returns nullptr for a name that was not left out.
            const CSettingsMap::SLeftOut* left = tree->LeftOut(key);
            ASSERT_NE(left, nullptr);
            EXPECT_EQ(left->type, type);
            EXPECT_EQ(left->text, written);
            EXPECT_EQ(left->elements, elements);
        }
        EXPECT_EQ(tree->LeftOutKeys(), (std::vector<std::string>{"a", "b", "e", "f"}));
        // g sits inside the unknown f, so it is never remembered on its own.
        EXPECT_EQ(tree->LeftOut("c"), nullptr) << "an entry of the name wins";
        EXPECT_EQ(tree->LeftOut("d"), nullptr) << "a variant the filter leaves out";
        EXPECT_EQ(tree->LeftOut("g"), nullptr);
    }
    // An entry stored later under the name wins all the same.
    copy->SetKeyAndBool("a", true);
    EXPECT_EQ(copy->LeftOut("a"), nullptr);
    EXPECT_NE(map->LeftOut("a"), nullptr);
}

// A number element whose text is no number of its type is kept as that
// text, with the element's type, so that no setting takes it as text
// either; a string element's text has none.
TEST(XmlSettings, ANumberElementKeptAsTextRemembersItsType)
{
    // b's digits are too large for any 64-bit integer, and 1e400 overflows a double, so both are
    // kept as strings. d is a string element with the same text, and e is a real infinity.
    const CSettingsMapPtr map = CSettingsMap::ReadFromXMLBuffer(
        "<root type=\"map\"><a type=\"double\">1e400</a><b type=\"integer\">18446744073709551619</b>"
        "<c type=\"integer\">0x10</c><d type=\"string\">1e400</d><e type=\"double\">inf</e></root>");
    ASSERT_TRUE(map);
    for (const auto& [key, written, element] :
         {std::tuple<const char*, const char*, const char*>{"a", "1e400", "double"},
          {"b", "18446744073709551619", "integer"},
          {"c", "0x10", "integer"},
          {"d", "1e400", ""}}) {
        SCOPED_TRACE(key);
        // Each of these is a string node; NumberElement names the element type it came from, or ""
        // for a string element.
        const CSettingsStringPtr text = map->ObjectForKey<CSettingsString>(key);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->WrittenText(), written);
        EXPECT_EQ(text->NumberElement(), element);
        EXPECT_EQ(CSettingsString::CastToString(text->DeepCopy())->NumberElement(), element) << "a copy keeps it";
    }
    // inf parses, so e stays a double node.
    EXPECT_EQ(map->TypeNameForKeyOrEmpty("e"), "double");
}

TEST(XmlSettings, LanguageAndPlatformFilters)
{
    const FilterGuard guard;
    // The untagged variant passes every language filter, and because it comes last it always wins
    // over the tagged ones.
    const std::string threeVariants = "<root type=\"map\"><T lang=\"de\">de</T><T lang=\"en\">en</T><T>any</T></root>";
    const std::string twoVariants = "<root type=\"map\"><T lang=\"de\">de</T><T lang=\"en\">en</T></root>";
    struct Case {
        const std::string* xml;
        const char* language;
        const char* trace;
    };
    const Case cases[] = {
        // The last variant that passes stays.
        {&threeVariants, "en", "map[T:string[any]]"},
        {&threeVariants, "de", "map[T:string[any]]"},
        {&threeVariants, "", "map[T:string[any]]"},
        {&twoVariants, "en", "map[T:string[en]]"},
        {&twoVariants, "de", "map[T:string[de]]"},
        {&twoVariants, "", "map[T:string[en]]"},
        {&twoVariants, "fr", "map[]"},
        {&twoVariants, "zh_CN", "map[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + *c.xml);
        CSettingsObject::SetLanguageIDFilter(c.language);
        EXPECT_EQ(TraceOf(CSettingsObject::ReadFromXMLBuffer(*c.xml)), c.trace);
    }

    // A filtered-out top node gives nothing.
    CSettingsObject::SetLanguageIDFilter("en");
    // The root element itself is filtered, so the reader returns nullptr, not an empty map.
    EXPECT_EQ(CSettingsObject::ReadFromXMLBuffer("<root type=\"map\" lang=\"fr\"/>"), nullptr);
    EXPECT_NE(CSettingsObject::ReadFromXMLBuffer("<root type=\"map\" lang=\"en\"/>"), nullptr);

    // Platforms filter the same way, independently of the language.
    CSettingsObject::SetPlatformIDFilter("mac");
    // The language filter is still "en". P passes both filters, Q fails on platform and R fails on
    // language.
    EXPECT_EQ(TraceOf(CSettingsObject::ReadFromXMLBuffer(
                  "<root><P plat=\"mac\" lang=\"en\">m</P><Q plat=\"win\">w</Q><R lang=\"de\">r</R></root>")),
              "map[P:string[m]]");
}

TEST(XmlSettings, InvalidKeyOrTextLeavesTheOldFileAlone)
{
    orveltest::TempDir dir;
    const fs::path file = dir.Path() / "prefs.xml";
    const std::string old = "<?xml version=\"1.0\"?>\n<root type=\"map\"/>\n";
    // A known good file that each failing save below must leave byte for byte.
    WriteFile(file, old);

    const CSettingsMapPtr badKey = CSettingsMap::New();
    badKey->SetKeyAndInteger("Good", 1);
    {
        orveltest::DiagCapture diag;
        // The map raises an assertion yet still stores the key, which is why the later save and
        // GetXMLString fail on it.
        badKey->SetKeyAndInteger("1abc", 2);
        EXPECT_TRUE(diag.HasAssertion("isValidXMLName")) << "the map warns about the key";
    }
    // Control characters and broken UTF-8 would make the file unreadable.
    const CSettingsMapPtr badText = CSettingsMap::New();
    // The string literal is split so the \x01 escape does not swallow the following letter.
    badText->SetKeyAndString("Name", "a\x01" "b");
    const CSettingsMapPtr badUtf8 = CSettingsMap::New();
    badUtf8->SetKeyAndKEString("Keys", "\xFF\xFE");

    // Each bad tree fails in all three ways: the save returns false, the file is unchanged, and
    // the string writer throws.
    for (const CSettingsMapPtr& tree : {badKey, badText, badUtf8}) {
        SCOPED_TRACE(tree->GetTraceString());
        EXPECT_FALSE(tree->SaveXMLToFile(file.string()));
        EXPECT_EQ(ReadFile(file), old);
        EXPECT_THROW(tree->GetXMLString(""), std::invalid_argument);
    }
    // The message names the rejected key in quotes.
    try {
        badKey->GetXMLString("");
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "XmlUtils::CreateNode passed invalid node name: \"1abc\"");
    }
    // Nothing was left behind beside the file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

TEST(XmlSettings, SaveReplacesTheFileWhole)
{
    orveltest::TempDir dir;
    const fs::path file = dir.Path() / "prefs.xml";
    // The old contents are longer than the new, so any tail left over after the save would show up
    // in the comparison.
    WriteFile(file, "old contents that are longer than the new ones ........................................");
    // Narrow permissions that the replacement must keep.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);

    const CSettingsMapPtr map = CSettingsMap::New();
    map->SetKeyAndBool("On", true);
    ASSERT_TRUE(map->SaveXMLToFile(file.string()));
    EXPECT_EQ(ReadFile(file), map->GetXMLString(""));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // Saving through a link replaces the file it points at, not the link.
    const fs::path link = dir.Path() / "link.xml";
    fs::create_symlink(file, link);
    map->SetKeyAndBool("On", false);
    // Saving through a link must keep the link and change the file it points to.
    ASSERT_TRUE(map->SaveXMLToFile(link.string()));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFile(file), map->GetXMLString(""));
    const fs::path dangling = dir.Path() / "dangling.xml";
    fs::create_symlink("new.xml", dangling);
    // A dangling link's target, new.xml, is created by the save.
    ASSERT_TRUE(map->SaveXMLToFile(dangling.string()));
    EXPECT_EQ(ReadFile(dir.Path() / "new.xml"), map->GetXMLString(""));
    const fs::path loop = dir.Path() / "loop.xml";
    fs::create_symlink("loop.xml", loop);
    // A link to itself cannot be resolved, so the save fails.
    EXPECT_FALSE(map->SaveXMLToFile(loop.string()));

    // No folder, or a folder in the way: a failure, and nothing written.
    EXPECT_FALSE(map->SaveXMLToFile((dir.Path() / "missing" / "prefs.xml").string()));
    fs::create_directory(dir.Path() / "folder");
    EXPECT_FALSE(map->SaveXMLToFile((dir.Path() / "folder").string()));
    EXPECT_TRUE(fs::is_directory(dir.Path() / "folder"));
    // Six entries: prefs.xml, link.xml, dangling.xml, new.xml, loop.xml and folder, so no failed
    // or successful save left anything extra.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 6);
}

TEST(XmlSettings, PreferenceTreeRoundTripsThroughAFile)
{
    orveltest::TempDir dir;
    const CSettingsMapPtr device = CSettingsMap::New();
    device->SetKeyAndInteger("ProductID", 0x1234);
    device->SetKeyAndDouble("Factor", 1.25);
    device->SetKeyAndBool("Enabled", true);
    device->SetKeyAndString("Title", "  Pen & Touch <3>  ");
    device->SetKeyAndKEString("Keys", "{cmd}[x]]");
    device->SetKeyAndObject("Blob", CSettingsBytes::New({1, 2, 3, 4, 5}));
    device->SetKeyAndString("Unicode", "\xC3\xA9t\xC3\xA9 \xE4\xB8\xAD");
    const CSettingsArrayPtr list = CSettingsArray::New();
    list->AddObject(device);
    list->AddDouble(0.0000001);
    const CSettingsMapPtr prefs = CSettingsMap::New();
    prefs->SetKeyAndInteger("Version", 5);
    prefs->SetKeyAndObject("Devices", list);

    const fs::path file = dir.Path() / "prefs.xml";
    ASSERT_TRUE(prefs->SaveXMLToFile(file.string()));
    std::string errorText;
    const CSettingsMapPtr read = CSettingsMap::ReadFromXMLFile(file.string(), errorText);
    ASSERT_NE(read, nullptr);

    // Documented losses: white space around strings, doubles past six decimals.
    device->SetKeyAndString("Title", "Pen & Touch <3>");
    // Written with six decimals, 0.0000001 becomes 0.000000 and reads back as 0.0.
    list->SetObjectAtIndex(1, CSettingsDouble::New(0.0));
    EXPECT_TRUE(read->IsEqualTo(prefs)) << read->GetTraceString();
    // The file's root is a map, so the array reader returns nullptr.
    EXPECT_EQ(CSettingsArray::ReadFromXMLFile(file.string(), errorText), nullptr);
}

TEST(XmlSettings, NamedTextHasNoDeclaration)
{
    const CSettingsMapPtr map = CSettingsMap::New();
    map->SetKeyAndInteger("a", 1);
    // A named root gets no XML declaration; an empty name gives the default "root" with a
    // declaration.
    EXPECT_EQ(map->GetXMLString("Settings"), "<Settings type=\"map\">\n  <a type=\"integer\">1</a>\n</Settings>\n");
    EXPECT_EQ(map->GetXMLString(""),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root type=\"map\">\n  <a type=\"integer\">1</a>\n</root>\n");
    // An empty string is written as a self-closing element.
    EXPECT_EQ(CSettingsString::New("")->GetXMLString("s"), "<s type=\"string\"/>\n");
}

TEST(XmlSettings, FileReaderReportsTheParseError)
{
    orveltest::TempDir dir;
    const fs::path file = dir.Path() / "broken.xml";
    // The root element is never closed, so the parse fails.
    WriteFile(file, "<root type=\"map\">\n<a type=\"integer\">1</a>\n");
    std::string errorText;
    EXPECT_EQ(CSettingsObject::ReadFromXMLFile(file.string(), errorText), nullptr);
    // The error names the line and stays on one line.
    EXPECT_NE(errorText.find(" at line: "), std::string::npos) << errorText;
    EXPECT_EQ(errorText.find('\n'), std::string::npos);

    errorText = "stale";
    // A missing file must also replace the stale text with an error.
    EXPECT_EQ(CSettingsObject::ReadFromXMLFile((dir.Path() / "absent.xml").string(), errorText), nullptr);
    EXPECT_NE(errorText, "stale");
}

TEST(XmlSettings, EntitiesFromOutsideAreNeverLoaded)
{
    orveltest::TempDir dir;
    const fs::path secret = dir.Path() / "secret.txt";
    WriteFile(secret, "SECRET");
    const fs::path file = dir.Path() / "prefs.xml";
    // The entity points at a real local file; the read must succeed without its contents.
    WriteFile(file, "<?xml version=\"1.0\"?>\n<!DOCTYPE root [<!ENTITY x SYSTEM \"file://" + secret.string() +
                        "\">]>\n<root type=\"map\"><a type=\"string\">[&x;]</a></root>\n");
    std::string errorText;
    const CSettingsMapPtr read = CSettingsMap::ReadFromXMLFile(file.string(), errorText);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->StringForKeyWithDefault("a", "absent").find("SECRET"), std::string::npos);

    // Entity expansion bombs are refused by the parser.
    std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE root [<!ENTITY a0 \"xxxxxxxxxxxxxxxx\">";
    for (int i = 1; i < 10; ++i) {
        bomb += "<!ENTITY a" + std::to_string(i) + " \"";
        for (int j = 0; j < 16; ++j) {
            bomb += "&a" + std::to_string(i - 1) + ";";
        }
        bomb += "\">";
    }
    bomb += "]>\n<root type=\"string\">&a9;</root>\n";
    const CSettingsObjectPtr expanded = CSettingsObject::ReadFromXMLBuffer(bomb);
    // Either outcome passes: the parser refuses the document, or it keeps the expansion under a
    // million characters.
    EXPECT_TRUE(expanded == nullptr || expanded->GetStringValue().size() < 1000000);
}

TEST(XmlUtils, DocumentFunctions)
{
    // The root holds a comment, an element with text, loose text, an empty element, a processing
    // instruction and another element.
    XmlUtils::_xmlDoc* document = XmlUtils::LoadXmlDocumentFromMemory(
        "<root><!-- c --><a x=\"1\">t</a>text<b/><?pi?><c/></root>");
    ASSERT_NE(document, nullptr);
    XmlUtils::_xmlNode* root = XmlUtils::GetRootNode(document);
    // FreeDoc clears the caller's pointer, as the next check shows.
    XmlUtils::FreeDoc(document);
    EXPECT_EQ(document, nullptr);
    ASSERT_NE(root, nullptr);
    // Only the elements a, b and c count; comments, text and processing instructions are skipped.
    EXPECT_EQ(XmlUtils::GetChildCount(root), 3u);
    XmlUtils::_xmlNode* a = XmlUtils::GetChildNode(root, 0);
    EXPECT_EQ(XmlUtils::GetNodeName(a), "a");
    EXPECT_EQ(XmlUtils::GetNodeAttribValue(a, "x"), "1");
    EXPECT_EQ(XmlUtils::GetNodeAttribValue(a, "y"), "");
    EXPECT_EQ(XmlUtils::GetNodeName(XmlUtils::GetNextNode(a)), "b");
    EXPECT_EQ(XmlUtils::GetNodeName(XmlUtils::GetChildNode(root, 2)), "c");
    EXPECT_EQ(XmlUtils::GetChildNode(root, 3), nullptr);
    EXPECT_EQ(XmlUtils::GetNextNode(XmlUtils::GetChildNode(root, 2)), nullptr);
    // Joins text from the whole subtree: "t" from a, then the loose "text".
    EXPECT_EQ(XmlUtils::GetNodeValue(root), "ttext");
    XmlUtils::FreeNode(root);
    EXPECT_EQ(root, nullptr);

    // A null document or element does nothing.
    EXPECT_EQ(XmlUtils::GetRootNode(nullptr), nullptr);
    EXPECT_EQ(XmlUtils::GetChildCount(nullptr), 0u);
    EXPECT_EQ(XmlUtils::GetNodeName(nullptr), "");
    EXPECT_FALSE(XmlUtils::AddNodeData(nullptr, nullptr));
    EXPECT_FALSE(XmlUtils::SetNodeContent(nullptr, "x", true));
    EXPECT_FALSE(XmlUtils::SaveXmlDocument("unused.xml", nullptr, true));
    EXPECT_EQ(XmlUtils::GetDocumentStringAndFormat(nullptr, true, true), "");
    EXPECT_EQ(XmlUtils::EncodeSpecialChars("a<&>\"b"), "a&lt;&amp;&gt;&quot;b");

    // A second root replaces the first, with the assertion.
    XmlUtils::DocHolder doc(XmlUtils::NewXmlDocument());
    EXPECT_TRUE(XmlUtils::SetRootNode(doc.get(), XmlUtils::CreateNode(nullptr, "first")));
    orveltest::DiagCapture diag;
    // Replacing an existing root succeeds but raises the assertion named below.
    EXPECT_TRUE(XmlUtils::SetRootNode(doc.get(), XmlUtils::CreateNode(nullptr, "second")));
    EXPECT_TRUE(diag.HasAssertion("!xmlDocGetRootElement(xmlDoc_I)"));
    // Only the second root is written.
    EXPECT_EQ(XmlUtils::GetDocumentStringAndFormat(doc.get(), false, false), "<second/>\n");
}

TEST(XmlUtils, ValidXmlText)
{
    // Empty text is valid; tab, newline and carriage return are the allowed control characters.
    EXPECT_TRUE(XmlUtils::IsValidXmlText(""));
    EXPECT_TRUE(XmlUtils::IsValidXmlText("tab\tline\nreturn\r \xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBD"));
    // Each reject is a NUL, a control character or a byte sequence the checker refuses; the size
    // is printed to tell the failing case apart.
    for (const std::string& bad : {std::string("a\0b", 3), std::string("\x01"), std::string("\x1F"),
                                  std::string("\xFF"), std::string("\xC3"), std::string("\xC0\x80"),
                                  std::string("\xED\xA0\x80"), std::string("\xEF\xBF\xBE"),
                                  std::string("\xF4\x90\x80\x80"), std::string("\x80")}) {
        EXPECT_FALSE(XmlUtils::IsValidXmlText(bad)) << bad.size();
    }
}

TEST(XmlSettings, ValueNodeShowsItsEntryAsXml)
{
    // The value node's XML is its single entry, named after the parameter, inside a "root" map
    // with a declaration.
    COrvVariant<int32_t, ThreadPolicyUnsafeAccess> speed(5, nullptr, "Speed", EParameterIDCount);
    EXPECT_EQ(speed.ToXMLString(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root type=\"map\">\n"
                                   "  <Speed type=\"integer\">5</Speed>\n</root>\n");
}

} // namespace
