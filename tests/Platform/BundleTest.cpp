/*
 * Checks the XML property-list reader and bundle access. The reader is tested on every value kind,
 * on malformed documents it must refuse, and on the option that keeps numbers as their written
 * text. Bundle tests read a bundle built by MakeBundle: its identifier, its Info.plist values, its
 * executable path and its resources, including a localized one. They also map an executable path
 * back to its bundle and take the main bundle from an environment variable.
 */
#include "Platform/Bundle.h"

#include "tests/Platform/BundleFixture.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using plat::PlistValue;

TEST(PlatformPlist, ReadsEveryValueKind)
{
    // The XML declaration, DOCTYPE and comment are skipped. Text may hold named entities, decimal
    // and hex character references, and CDATA. The integer has spaces around it, and the data
    // element's base64 is split by a line break and indentation.
    const char* text = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<!-- made by hand -->
<plist version="1.0">
<dict>
    <key>text</key><string>a &amp; b &lt;c&gt; &#233;&#x41;</string>
    <key>cdata</key><string><![CDATA[x<y]]></string>
    <key>empty</key><string/>
    <key>int</key><integer> -42 </integer>
    <key>real</key><real>2.5</real>
    <key>yes</key><true/>
    <key>no</key><false/>
    <key>bytes</key><data>AAEC
    /w==</data>
    <key>when</key><date>2016-01-02T03:04:05Z</date>
    <key>list</key><array><string>one</string><array/><dict/></array>
</dict>
</plist>)";
    const auto value = plat::ParsePropertyListXML(text);
    ASSERT_TRUE(value);
    const PlistValue::Dict& d = *value->AsDict();
    EXPECT_EQ(*d.at("text").AsString(), "a & b <c> \xC3\xA9" "A");
    EXPECT_EQ(*d.at("cdata").AsString(), "x<y");
    EXPECT_EQ(*d.at("empty").AsString(), "");
    EXPECT_EQ(*d.at("int").AsInteger(), -42);
    EXPECT_EQ(*d.at("real").AsReal(), 2.5);
    EXPECT_TRUE(*d.at("yes").AsBool());
    EXPECT_FALSE(*d.at("no").AsBool());
    EXPECT_EQ(d.at("bytes"), PlistValue(PlistValue::Data{{0x00, 0x01, 0x02, 0xFF}}));
    // A date stays as its text and is not converted.
    EXPECT_EQ(d.at("when"), PlistValue(PlistValue::Date{"2016-01-02T03:04:05Z"}));
    const PlistValue::Array& list = *d.at("list").AsArray();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(*list[0].AsString(), "one");
    EXPECT_TRUE(list[1].AsArray()->empty());
    EXPECT_TRUE(list[2].AsDict()->empty());
}

TEST(PlatformPlist, RefusesMalformedDocuments)
{
    // Also refused: an entity defined in an internal DTD subset, text after the closing tag, and
    // base64 characters after padding.
    const char* cases[] = {
        "",
        "<plist><dict><key>a</key></dict></plist>",                 // key without value
        "<plist><dict><string>a</string></dict></plist>",           // value without key
        "<plist><string>a</plist>",                                 // unclosed
        "<plist><integer>12x</integer></plist>",                    // not a number
        "<plist><integer>99999999999999999999</integer></plist>",   // out of range
        "<plist><string>&bogus;</string></plist>",                  // unknown entity
        "<!DOCTYPE plist [<!ENTITY x \"y\">]><plist><string>&x;</string></plist>",
        "<plist><string>a</string></plist>trailing",
        "<plist><data>AA=A</data></plist>",                         // data after padding
        "<plist><unknown/></plist>",
    };
    for (const char* text : cases) {
        EXPECT_FALSE(plat::ParsePropertyListXML(text)) << text;
    }
    // A thousand unclosed nested arrays must be refused as well.
    std::string deep;
    for (int i = 0; i < 1000; ++i) deep += "<array>";
    EXPECT_FALSE(plat::ParsePropertyListXML("<plist>" + deep));
}

// Kept as written, a number is its element and its text, whatever it holds,
// for a reader that quotes one it cannot take.
TEST(PlatformBundle, NumbersKeptAsWrittenAreTheirTexts)
{
    using Written = PlistValue::Written;
    // With AsWritten every integer and real becomes its element name and trimmed text, even a
    // valid 7, an out-of-range value, a non-number or an empty element. Strings stay plain
    // strings.
    const auto read = plat::ParsePropertyListXML(
        "<plist><array><integer> 12x </integer><integer>99999999999999999999</integer><integer/>"
        "<real>0x3</real><integer>7</integer><string>7</string></array></plist>",
        plat::PlistNumbers::AsWritten);
    ASSERT_TRUE(read && read->AsArray());
    EXPECT_EQ(*read->AsArray(), (PlistValue::Array{Written{"integer", "12x"}, Written{"integer", "99999999999999999999"},
                                                   Written{"integer", ""}, Written{"real", "0x3"},
                                                   Written{"integer", "7"}, std::string("7")}));
}

TEST(PlatformBundle, ReadsInformationExecutableAndResources)
{
    orveltest::TempDir dir;
    // /bin/true is copied in as the executable so ExecutablePath refers to a real file.
    const std::string path = orveltest::MakeBundle(dir.Path(), "Sample", {{"CFBundleIdentifier", "com.orvel.Sample"},
                                                                          {"CFBundleVersion", "4.2.6-1"}},
                                                   "/bin/true");
    std::ofstream(std::filesystem::path(path) / "Contents" / "Resources" / "AppGestures.xml") << "<root/>";
    std::filesystem::create_directories(std::filesystem::path(path) / "Contents" / "Resources" / "en.lproj");
    std::ofstream(std::filesystem::path(path) / "Contents" / "Resources" / "en.lproj" / "Local.strings") << "";

    // The trailing slash given here is dropped from Path().
    const auto bundle = plat::Bundle::AtPath(path + "/");
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->Path(), path);
    EXPECT_EQ(bundle->Identifier(), "com.orvel.Sample");
    EXPECT_EQ(*bundle->InfoValue("CFBundleVersion")->AsString(), "4.2.6-1");
    EXPECT_EQ(bundle->InfoValue("Missing"), nullptr);
    EXPECT_EQ(bundle->ExecutablePath(), path + "/Contents/MacOS/Sample");
    EXPECT_EQ(bundle->PathForResource("AppGestures", "xml"), path + "/Contents/Resources/AppGestures.xml");
    // A resource missing at the top of Resources is found in the en.lproj folder.
    EXPECT_EQ(bundle->PathForResource("Local", "strings"), path + "/Contents/Resources/en.lproj/Local.strings");
    EXPECT_EQ(bundle->PathForResource("AppGestures", "plist"), std::nullopt);
    // A wrong extension and a name that climbs out of Resources give nothing.
    EXPECT_EQ(bundle->PathForResource("../../Info", "plist"), std::nullopt);

    EXPECT_EQ(plat::Bundle::AtPath((dir.Path() / "none").string()), nullptr);
    // Only a file directly under Contents/MacOS maps back to its bundle. A path outside any
    // bundle, or the MacOS folder itself, gives "".
    EXPECT_EQ(plat::BundlePathForExecutable(path + "/Contents/MacOS/Sample"), path);
    EXPECT_EQ(plat::BundlePathForExecutable("/usr/bin/true"), "");
    EXPECT_EQ(plat::BundlePathForExecutable(path + "/Contents/MacOS/"), "");
}

TEST(PlatformBundle, MainBundleComesFromTheEnvironment)
{
    orveltest::TempDir dir;
    const std::string path = orveltest::MakeBundle(dir.Path(), "Main", {{"CFBundleIdentifier", "com.orvel.Main"}});
    const char* old = std::getenv("ORVEL_MAIN_BUNDLE");
    // The old value is copied, since the pointer getenv returned may not stay valid after setenv.
    const std::string saved = old ? old : "";
    ::setenv("ORVEL_MAIN_BUNDLE", path.c_str(), 1);
    const auto main = plat::Bundle::Main();
    // The variable is restored before the assertions, so a failing ASSERT_TRUE cannot leave it
    // changed for later tests.
    if (old) {
        ::setenv("ORVEL_MAIN_BUNDLE", saved.c_str(), 1);
    } else {
        ::unsetenv("ORVEL_MAIN_BUNDLE");
    }
    ASSERT_TRUE(main);
    EXPECT_EQ(main->Identifier(), "com.orvel.Main");
}

} // namespace
