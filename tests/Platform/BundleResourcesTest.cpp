/*
 * Checks reading strings tables (the text form with its escapes, UTF-16 in either byte order, a
 * UTF-8 mark, and property lists), deriving preferred languages from locale variables, and a
 * bundle's lookup of localized strings and images. Languages sets LANGUAGE and LANG for one choice
 * and gives LC_ALL and LC_MESSAGES no value, so that only the two given variables decide. The
 * BundleResources fixture builds a bundle with English as its development region, German and
 * Brazilian Portuguese localizations, a UTF-16 table and a table outside every localization. The
 * tests then read from it under different language settings.
 */
#include "Platform/Bundle.h"
#include "Platform/Files.h"

#include "tests/Platform/BundleFixture.h"
#include "tests/Platform/ScopedEnv.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

using orveltest::ScopedEnv;

// The environment of one language choice.
struct Languages {
    // LANG defaults to nullptr, so a test can give only LANGUAGE.
    explicit Languages(const char* language, const char* lang = nullptr)
        : language("LANGUAGE", language), all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr), lang("LANG", lang)
    {
    }
    ScopedEnv language, all, messages, lang;
};

// Creates missing parent folders first; binary mode keeps UTF-16 bytes and control bytes as
// written.
void WriteBytes(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(PlatformStrings, ReadsTheTextForm)
{
    // Covers block and line comments, escaped quotes, backslashes and control characters, \U
    // escapes turned into UTF-8 (a surrogate pair into one four-byte character), an octal escape,
    // an unquoted word with slashes and dots, a lone key, and spacing around "=" and ";".
    const auto table = plat::ParseStringsText(R"(/* A table. */
"Plain" = "text";
// a line comment
"Escapes" = "q\" b\\ n\n t\t u\U00e9 pair\UD83D\UDE00 oct\101";
Word = unquoted/word.2;
"Self";
"Spaced"   =
   "value with = and ;" ;
"Plain" = "later wins";
)");
    ASSERT_TRUE(table);
    // A repeated key keeps its later value, so "Plain" counts once in the five entries.
    EXPECT_EQ(table->at("Plain"), "later wins");
    EXPECT_EQ(table->at("Escapes"), "q\" b\\ n\n t\t u\xC3\xA9 pair\xF0\x9F\x98\x80 octA");
    EXPECT_EQ(table->at("Word"), "unquoted/word.2");
    EXPECT_EQ(table->at("Self"), "Self");
    EXPECT_EQ(table->at("Spaced"), "value with = and ;");
    EXPECT_EQ(table->size(), 5u);

    // Empty text is an empty table, not a failure.
    EXPECT_EQ(plat::ParseStringsText(""), plat::StringTable());
    // Refused: a missing semicolon, a missing value, an unterminated quote, an unclosed comment, a
    // missing key, and a missing "=".
    for (const char* bad : {"\"a\" = \"b\"", "\"a\" = ;", "\"a = \"b\";", "/* open", "= \"b\";", "\"a\" \"b\";"}) {
        EXPECT_EQ(plat::ParseStringsText(bad), std::nullopt) << bad;
    }
}

TEST(PlatformStrings, ReadsUTF16AndPropertyLists)
{
    const std::string text = "\"K\xC3\xA9y\" = \"V\xF0\x9F\x98\x80\";\n";
    const std::string utf16 = plat::EncodeUTF16(text);
    // Little-endian with its mark; the emoji as a surrogate pair.
    EXPECT_EQ(utf16.substr(0, 6), std::string("\xFF\xFE\"\0K\0", 6));
    // The text has 15 UTF-16 units: 13 single-unit characters, including the accented letter, plus
    // two for the four-byte character, after the two-byte mark.
    EXPECT_EQ(utf16.size(), 2 + 2 * 15u);
    EXPECT_EQ(plat::DecodeUTF16(utf16), text);

    std::string bigEndian("\xFE\xFF", 2);
    // Swaps each byte pair after the mark, turning the little-endian form into big-endian behind
    // its own mark.
    for (size_t i = 2; i < utf16.size(); i += 2) {
        bigEndian += utf16[i + 1];
        bigEndian += utf16[i];
    }
    const plat::StringTable expected{{"K\xC3\xA9y", "V\xF0\x9F\x98\x80"}};
    EXPECT_EQ(plat::ParseStringsText(utf16), expected);
    EXPECT_EQ(plat::ParseStringsText(bigEndian), expected);
    // A UTF-8 byte order mark is skipped as well.
    EXPECT_EQ(plat::ParseStringsText("\xEF\xBB\xBF" + text), expected);

    // A property list is taken only as a dictionary of strings; one integer value makes the whole
    // table fail.
    EXPECT_EQ(plat::ParseStringsText("<plist version=\"1.0\"><dict><key>a</key><string>b</string></dict></plist>"),
              (plat::StringTable{{"a", "b"}}));
    EXPECT_EQ(plat::ParseStringsText("<plist version=\"1.0\"><dict><key>a</key><integer>1</integer></dict></plist>"),
              std::nullopt);

    orveltest::TempDir dir;
    const std::string path = (dir.Path() / "t.strings").string();
    ASSERT_TRUE(plat::WriteUTF16TextFile(path, text));
    // The file holds exactly the bytes that EncodeUTF16 gives, mark included.
    EXPECT_EQ(plat::ReadFile(path), utf16);
    EXPECT_EQ(plat::ReadStringsFile(path), expected);
    EXPECT_EQ(plat::ReadStringsFile((dir.Path() / "none").string()), std::nullopt);
    // A missing file and a folder both give no table.
    EXPECT_EQ(plat::ReadStringsFile(dir.Str()), std::nullopt);
}

TEST(PlatformStrings, PreferredLanguages)
{
    {
        // LANGUAGE wins over LANG, so the Japanese locale is ignored. Each entry loses its
        // encoding, and a regioned entry is followed by its bare language: "de_DE.UTF-8:fr" gives
        // de_DE, de, fr.
        Languages env("de_DE.UTF-8:fr", "ja_JP.UTF-8");
        EXPECT_EQ(plat::PreferredLanguages(), (std::vector<std::string>{"de_DE", "de", "fr"}));
    }
    {
        // With no LANGUAGE, LANG decides, and both the encoding and the "@" part are dropped.
        Languages env(nullptr, "pt_BR.UTF-8@x");
        EXPECT_EQ(plat::PreferredLanguages(), (std::vector<std::string>{"pt_BR", "pt"}));
    }
    {
        // The C locale names no language.
        Languages env(nullptr, "C.UTF-8");
        EXPECT_TRUE(plat::PreferredLanguages().empty());
    }
}

class BundleResources : public ::testing::Test {
protected:
    BundleResources()
    {
        // Fixture layout: English has "a" and "b", German and Brazilian Portuguese only "a", a
        // Devices table in UTF-16 exists only in English, and a Localizable table outside every
        // .lproj holds "c".
        mPath = orveltest::MakeBundle(mDir.Path(), "Res", {{"CFBundleDevelopmentRegion", "en"}});
        mResources = fs::path(mPath) / "Contents" / "Resources";
        WriteBytes(mResources / "en.lproj" / "Localizable.strings", "\"a\" = \"en a\";\n\"b\" = \"en b\";\n");
        WriteBytes(mResources / "de.lproj" / "Localizable.strings", "\"a\" = \"de a\";\n");
        WriteBytes(mResources / "pt-BR.lproj" / "Localizable.strings", "\"a\" = \"br a\";\n");
        WriteBytes(mResources / "en.lproj" / "Devices.strings", plat::EncodeUTF16("\"d\" = \"en d\";\n"));
        WriteBytes(mResources / "Localizable.strings", "\"c\" = \"plain c\";\n");
        mBundle = plat::Bundle::AtPath(mPath);
    }

    orveltest::TempDir mDir;
    std::string mPath;
    fs::path mResources;
    std::shared_ptr<const plat::Bundle> mBundle;
};

TEST_F(BundleResources, LocalizedStringsFollowTheLanguages)
{
    // The localizations are the names of the .lproj folders without their suffix.
    EXPECT_EQ(mBundle->Localizations(), (std::vector<std::string>{"de", "en", "pt-BR"}));
    struct Case {
        const char* language;
        const char* key;
        const char* table;
        const char* expected;
    } cases[] = {
        {"de_DE", "a", nullptr, "de a"},
        {"de_DE", "b", nullptr, "en b"},      // missing in German: the development localization
        {"pt_BR", "a", nullptr, "br a"},
        {"fr", "a", nullptr, "en a"},
        {"fr", "c", nullptr, "plain c"},      // a table outside every localization
        {"fr", "d", "Devices", "en d"},
        {"fr", "d", nullptr, "????"},
        {"fr", "a", "Missing", "????"},
        {"fr", "a", "../en.lproj/Localizable", "????"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.key);
        Languages env(c.language);
        // A null table name becomes nullopt, which looks in the Localizable table.
        const std::optional<std::string> table = c.table ? std::optional<std::string>(c.table) : std::nullopt;
        EXPECT_EQ(mBundle->LocalizedString(c.key, "????", table), c.expected);
    }
}

// Image lookup takes a name with or without its extension and prefers the localized copy for the
// German setting. A name that climbs out of Resources is refused.
TEST_F(BundleResources, ImagesByNameAndType)
{
    // The length 12 is passed explicitly, as the string literal contains control bytes.
    const std::string png("\x89PNG\r\n\x1A\nrest", 12);
    WriteBytes(mResources / "Pic.png", png);
    WriteBytes(mResources / "de.lproj" / "Flag.pdf", "%PDF-1.4");
    WriteBytes(mResources / "Note.txt", "plain");
    Languages env("de");
    EXPECT_EQ(mBundle->PathForImageResource("Pic.png"), (mResources / "Pic.png").string());
    EXPECT_EQ(mBundle->PathForImageResource("Pic"), (mResources / "Pic.png").string());
    EXPECT_EQ(mBundle->PathForImageResource("Flag"), (mResources / "de.lproj" / "Flag.pdf").string());
    EXPECT_EQ(mBundle->PathForImageResource("None"), std::nullopt);
    EXPECT_EQ(mBundle->PathForImageResource("../Res.app"), std::nullopt);

    const auto image = plat::Image::FromFile((mResources / "Pic.png").string());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetFormat(), plat::Image::Format::PNG);
    // Bytes() returns the file's content unchanged.
    EXPECT_EQ(image->Bytes(), std::vector<uint8_t>(png.begin(), png.end()));
    EXPECT_EQ(plat::Image::FromFile((mResources / "de.lproj" / "Flag.pdf").string())->GetFormat(),
              plat::Image::Format::PDF);
    // A text file, a missing file and empty bytes all give no image.
    EXPECT_EQ(plat::Image::FromFile((mResources / "Note.txt").string()), nullptr);
    EXPECT_EQ(plat::Image::FromFile((mResources / "none").string()), nullptr);
    EXPECT_EQ(plat::Image::FromBytes({}), nullptr);
}

} // namespace
