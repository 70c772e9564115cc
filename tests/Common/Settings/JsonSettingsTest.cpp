/*
 * Exercises the settings objects as JSON. Maps and arrays write themselves through GetJSONString
 * with tab indentation, a lone scalar writes nothing, and byte vectors are written as an object
 * whose single key is SbyteS. ReadFromJSONBuffer, ReadFromJSONNode and ReadFromJSONFile parse text
 * back into objects, which the tests compare through TraceOf; its (none) marks a failed read. The
 * tests cover the writer layout, escapes in both directions, a lenient reader, numbers kept as
 * text, the nesting cap and files.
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
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using settingstest::ReadFile;
using settingstest::TraceOf;

namespace fs = std::filesystem;

TEST(JsonSettings, WriterLayout)
{
    const CSettingsMapPtr inner = CSettingsMap::New();
    inner->SetKeyAndBool("b", true);
    const CSettingsMapPtr map = CSettingsMap::New();
    map->SetKeyAndInteger("a", 1);
    map->SetKeyAndObject("c", inner);
    // The writer uses one tab per level, a colon and space after each key, and a comma after every
    // member but the last.
    EXPECT_EQ(map->GetJSONString(), "{\n\t\"a\": 1,\n\t\"c\": {\n\t\t\"b\": true\n\t}\n}");

    const CSettingsArrayPtr list = CSettingsArray::New();
    list->AddDouble(2.5);
    list->AddObject(nullptr);
    list->AddObject(CSettingsBytes::New({0x00, 0x01}));
    list->AddObject(CSettingsKEString::New("k"));
    list->AddObject(CSettingsArray::New());
    list->AddObject(CSettingsMap::New());
    // Doubles print with six decimals and a null member as null. Bytes go on one line as a
    // single-key object, and an empty container prints as its brackets around a blank line.
    EXPECT_EQ(list->GetJSONString(),
              "[\n\t2.500000,\n\tnull,\n\t{\"SbyteS\":\"AAE\"},\n\t\"k\",\n\t[\n\n\t],\n\t{\n\n\t}\n]");
    EXPECT_EQ(CSettingsMap::New()->GetJSONString(), "{\n\n}");
    // A scalar on its own writes the empty string.
    EXPECT_EQ(CSettingsInteger::New(3)->GetJSONString(), "");
}

TEST(JsonSettings, EscapesReadBack)
{
    // The NUL is appended separately because a char pointer ends at it. The string also carries a
    // quote, a backslash, a slash, every C escape, two other control bytes and a two-byte UTF-8
    // letter.
    const std::string nasty = std::string("q\"b\\s/n\nr\rt\tb\bf\fc\x01z\x1F") + '\0' + "\xC3\xA9";
    orveltest::DiagCapture diag;
    const CSettingsMapPtr map = CSettingsMap::New();
    map->SetKeyAndString("k\"ey\n", nasty);
    // The odd key raises an assertion diagnostic but is still stored, as the read-back below
    // shows.
    EXPECT_TRUE(diag.HasAssertion("isValidXMLName")) << "the key is no XML name";
    EXPECT_EQ(map->GetJSONString(), "{\n\t\"k\\\"ey\\n\": \"q\\\"b\\\\s/n\\nr\\rt\\tb\\bf\\fc\\u0001z\\u001f\\u0000\xC3\xA9\"\n}");
    const CSettingsMapPtr read = CSettingsMap::CastToMap(CSettingsObject::ReadFromJSONBuffer(map->GetJSONString()));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->StringForKeyWithDefault("k\"ey\n", "absent"), nasty);
}

TEST(JsonSettings, Reader)
{
    struct Case {
        const char* text;
        const char* trace;
    };
    const Case cases[] = {
        {"[1, 2.5, -3, 1e3]", "array[0:integer[1], 1:double[2.500000], 2:integer[-3], 3:double[1000.000000]]"},
        {"[1,]", "array[0:integer[1]]"},
        {"[,1]", "(none)"},
        {"[1,,2]", "(none)"},
        {"[1 2]", "(none)"},
        {"[1", "(none)"},
        {"[]", "array[]"},
        {"[true, false, null, \"s\"]", "array[0:bool[true], 1:bool[false], 2:null[], 3:string[s]]"},
        {"// a comment line\n{\"a\": 1} // trailing", "map[a:integer[1]]"},
        {"{\"a\" // note\n : // more\n 1,}", "map[a:integer[1]]"},
        {"{\"a\": 1, \"a\": 2}", "map[a:integer[2]]"},
        {"{}", "map[]"},
        {"{,}", "(none)"},
        {"{\"a\": 1,,}", "(none)"},
        {"{\"a\" 1}", "(none)"},
        {"{\"\": 1}", "(none)"},
        {"{a: 1}", "(none)"},
        {"{\"a\": 1 \"b\": 2}", "(none)"},
        {"{\"a\": 1", "(none)"},
        {"{\"a\": [1, {\"b\": }]}", "(none)"},
        {"{\"s\": \"a\\u00e9b\"}", "map[s:string[a\xC3\xA9" "b]]"},
        {"{\"s\": \"\\\"\\/\\\\\\b\\f\\n\\r\\t\"}", "map[s:string[\"/\\\b\f\n\r\t]]"},
        {"{\"s\": \"bad \\q escape\"}", "(none)"},
        {"{\"s\": \"short \\u00e\"}", "(none)"},
        {"{\"s\": \"not hex \\u00zz\"}", "(none)"},
        {"{\"s\": \"unterminated}", "(none)"},
        {"{\"n\": 1+2}", "(none)"},
        {"{\"n\": 12abc}", "(none)"},
        {"{\"n\": -0.5e1}", "map[n:double[-5.000000]]"},
        // A number its type cannot hold exactly is kept as its text.
        {"{\"n\": 99999999999999999999}", "map[n:string[99999999999999999999]]"},
        {"{\"n\": -9223372036854775808}", "map[n:integer[-9223372036854775808]]"},
        {"{\"n\": 1e400}", "map[n:string[1e400]]"},
        {"{\"n\": 1-2}", "map[n:string[1-2]]"},
        // Only a lone "SbyteS" text is a byte vector; the top stays a map.
        {"{\"SbyteS\": \"AAE\"}", "map[SbyteS:bytes[AAE]]"},
        {"{\"SbyteS\": \"AAE=\"}", "map[SbyteS:bytes[]]"},
        {"{\"SbyteS\": 5}", "map[SbyteS:integer[5]]"},
        {"{\"SbyteS\": \"AAE\", \"x\": 1}", "map[SbyteS:string[AAE], x:integer[1]]"},
        {"[{\"SbyteS\":\"AAE\"}]", "array[0:bytes[AAE]]"},
        {"", "(none)"},
        {"   // only a comment", "(none)"},
    };
    // In the cases above, a number its type cannot hold, such as an integer past 64 bits or 1e400,
    // is kept as a string, and so is 1-2; 1+2 and 12abc fail. SbyteS becomes bytes only as an
    // object's sole key with a string value, and the padded value reads as empty bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh capture per case collects the diagnostics that a malformed text raises.
        orveltest::DiagCapture diag;
        EXPECT_EQ(TraceOf(CSettingsObject::ReadFromJSONBuffer(c.text)), c.trace);
    }

    // Stray characters where a value is expected are the text's: skipped
    // without a word. So are keys that are no XML names.
    orveltest::DiagCapture diag;
    // The leading x and the ? before the value are passed over.
    EXPECT_EQ(TraceOf(CSettingsObject::ReadFromJSONBuffer("x{\"a\": ? 1}")), "map[a:integer[1]]");
    EXPECT_EQ(TraceOf(CSettingsObject::ReadFromJSONBuffer("{\"1 a\": 1}")), "map[1 a:integer[1]]");
    EXPECT_TRUE(diag.Records().empty());

    // Read as a value, the lone "SbyteS" object is the byte vector itself.
    const std::string bytes = "{\"SbyteS\":\"AAE\"}";
    size_t position = 0;
    // ReadFromJSONNode returns the byte vector itself rather than a map holding it, and it moves
    // position to the end of what it read.
    EXPECT_EQ(TraceOf(CSettingsObject::ReadFromJSONNode(bytes, position)), "bytes[AAE]");
    EXPECT_EQ(position, bytes.size());
    const std::string number = "12.5e1, 3";
    position = 0;
    EXPECT_EQ(CSettingsInteger::ReadFromJSONNode(number, position), nullptr);
    // On a failed read, position stays where it started.
    EXPECT_EQ(position, 0u);
}

TEST(JsonSettings, RoundTrip)
{
    const CSettingsArrayPtr list = CSettingsArray::New();
    list->AddInteger(-9);
    list->AddObject(CSettingsBytes::New({0xFF, 0x00, 0x7F}));
    list->AddObject(nullptr);
    const CSettingsMapPtr map = CSettingsMap::New();
    map->SetKeyAndObject("List", list);
    map->SetKeyAndDouble("Half", 0.5);
    map->SetKeyAndBool("Off", false);
    map->SetKeyAndString("Text", "line\none \"quoted\"");
    map->SetKeyAndObject("Inner", CSettingsMap::New());

    const CSettingsObjectPtr read = CSettingsObject::ReadFromJSONBuffer(map->GetJSONString());
    ASSERT_NE(read, nullptr);
    // A round trip keeps trace and JSON equal, with the bytes, the null member and the escaped
    // string intact.
    EXPECT_EQ(read->GetTraceString(), map->GetTraceString());
    EXPECT_EQ(read->GetJSONString(), map->GetJSONString());
    // A keystroke string comes back as a plain string.
    map->SetKeyAndKEString("Keys", "{cmd}");
    EXPECT_EQ(CSettingsMap::CastToMap(CSettingsObject::ReadFromJSONBuffer(map->GetJSONString()))
                  ->StringForKeyWithDefault("Keys", "absent"),
              "{cmd}");
}

TEST(JsonSettings, NestingIsCapped)
{
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_NE(CSettingsObject::ReadFromJSONBuffer(nested(128)), nullptr);
    // 128 levels of arrays read but 129 do not. An unclosed run of 200000 arrays or objects also
    // reads as null.
    EXPECT_EQ(CSettingsObject::ReadFromJSONBuffer(nested(129)), nullptr);
    EXPECT_EQ(CSettingsObject::ReadFromJSONBuffer(std::string(200000, '[')), nullptr);
    std::string objects;
    for (int i = 0; i < 200000; ++i) {
        objects += "{\"a\":";
    }
    EXPECT_EQ(CSettingsObject::ReadFromJSONBuffer(objects), nullptr);
    // The cap is per text: a failed read leaves nothing behind.
    EXPECT_NE(CSettingsObject::ReadFromJSONBuffer(nested(128)), nullptr);
}

TEST(JsonSettings, Files)
{
    orveltest::TempDir dir;
    const fs::path file = dir.Path() / "settings.json";
    // Saving a scalar fails and leaves no file, matching its empty JSON text.
    EXPECT_FALSE(CSettingsString::New("x")->SaveJSONToFile(file.string()));
    EXPECT_FALSE(fs::exists(file));

    const CSettingsMapPtr map = CSettingsMap::New();
    map->SetKeyAndInteger("a", 1);
    ASSERT_TRUE(map->SaveJSONToFile(file.string()));
    // The file holds the JSON text plus a final newline.
    EXPECT_EQ(ReadFile(file), map->GetJSONString() + "\n");
    EXPECT_EQ(TraceOf(CSettingsObject::ReadFromJSONFile(file.string())), "map[a:integer[1]]");

    // The text ends at the first 0x04.
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << "[1, 2]\x04garbage that would not parse";
    }
    EXPECT_EQ(TraceOf(CSettingsObject::ReadFromJSONFile(file.string())), "array[0:integer[1], 1:integer[2]]");
    // A missing file reads as null, and saving into a missing directory fails rather than creating
    // the directory.
    EXPECT_EQ(CSettingsObject::ReadFromJSONFile((dir.Path() / "absent.json").string()), nullptr);
    EXPECT_FALSE(map->SaveJSONToFile((dir.Path() / "missing" / "x.json").string()));
}

} // namespace
