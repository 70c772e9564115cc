/*
 * Tests for CMacLanguageManager. Most managers are built over an in-memory string source: a lambda
 * over a map keyed by (table, key) that can also record each lookup it serves. With it the tests
 * check the language table's order, how the current language is read from the "Language" text, and
 * the order in which lookups fall back. They also cover the LeadingInteger parser and the shared
 * instance's lifecycle through the exported C functions. The last test points an environment
 * variable at a temporary bundle and reads real scrambled .strings files from it.
 */
#include "Mac/Common/MacLanguageManager.h"

#include "Common/Foundation/OrvNotice.h"
#include "Common/Foundation/ResourceObfuscation.h"
#include "tests/Platform/ScopedEnv.h"
#include "tests/Support/DiagCapture.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using Tables = std::map<std::pair<std::string, std::string>, std::string>;   // (table, key) -> text

// Looks keys up in the given tables; "" is the default table.
CMacLanguageManager::StringSource SourceOf(Tables tables, std::vector<std::string>* asked = nullptr)
{
    // The map is moved into the lambda; asked stays a borrowed pointer. Each lookup is recorded as
    // "table/key" before the search, so tests can check which tables were consulted and in what
    // order. A missing entry returns defaultText, which is what the manager falls back on.
    return [tables = std::move(tables), asked](const std::string& key, const std::string& defaultText,
                                               const std::string& table) {
        if (asked) {
            asked->push_back(table + "/" + key);
        }
        auto it = tables.find({table, key});
        return it == tables.end() ? defaultText : it->second;
    };
}

TEST(LanguageManagerTest, TableHoldsEveryLanguageInOrderWithSharedCodes)
{
    CMacLanguageManager manager(SourceOf({}));
    const auto& table = manager.LanguageTable();
    // Index i holds the code for ELanguage value i. "en" appears at 0 and 3 and "pt" at 10 and 11,
    // so a code alone does not identify a language.
    const std::vector<std::string> codes = {"en", "zh_CN", "zh_TW", "en", "fr", "de", "ja", "ko",
                                            "it", "es", "pt",    "pt",    "nl", "ru", "sv", "pl",
                                            "da", "fi", "no",    "tr",    "cs", "el", "hu", "sk"};
    // The table must hold exactly LAST_ELANGUAGE entries (24 here), or the per-index checks below
    // would read past codes.
    ASSERT_EQ(table.size(), static_cast<size_t>(LAST_ELANGUAGE));
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].isoCode, codes[i]) << i;
        EXPECT_EQ(table[i].language, static_cast<ELanguage>(i)) << i;
    }
}

TEST(LanguageManagerTest, LanguageComesFromTheLocalizationsLanguageText)
{
    struct Case {
        const char* description;
        std::optional<std::string> text;   // none: the bundle has no "Language"
        int32_t language;
        const char* iso;
        bool reported;
    };
    // Valid numbers run 0 through 23. "24" and larger, including "99999999999", which
    // LeadingInteger clamps to INT32_MAX, fall back to American English and are reported. A
    // negative number is neither clamped nor reported and yields an empty ISO code.
    const std::vector<Case> cases = {
        {"Brazilian", "11", EBrazilian, "pt", false},
        {"Portuguese shares the code", "10", EPortuguese, "pt", false},
        {"European English takes the first en", "3", EEuropeanEnglish, "en", false},
        {"last entry", "23", ESlovak, "sk", false},
        {"leading number of a longer text", "  5 (German)", EGerman, "de", false},
        {"no key: the key text reads as 0", std::nullopt, EAmericanEnglish, "en", false},
        {"text without a number", "Deutsch", EAmericanEnglish, "en", false},
        {"one beyond the table", "24", EAmericanEnglish, "en", true},
        {"far beyond the table", "30", EAmericanEnglish, "en", true},
        {"beyond 32 bits", "99999999999", EAmericanEnglish, "en", true},
        {"negative is kept, without a code", "-2", -2, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        Tables tables;
        if (c.text) {
            // Without this entry the source returns the manager's default text, which carries no
            // leading number and so parses as 0.
            tables[{"", "Language"}] = *c.text;
        }
        CMacLanguageManager manager(SourceOf(tables));
        // Clears what OrvNotice has already said, so that one case's report cannot hide the same
        // report in a later case.
        OrvNotice::ForgetSaid();
        orveltest::DiagCapture diag;
        EXPECT_EQ(static_cast<int32_t>(manager.GetCurrentLanguage()), c.language);
        // The string table's, never asserted.
        EXPECT_TRUE(diag.Assertions().empty());
        EXPECT_EQ(diag.HasSyslog("The localized strings give a language number that names no language; American "
                                 "English is used."),
                  c.reported);
        EXPECT_EQ(manager.GetISOLanguageCode(), c.iso);
    }
}

TEST(LanguageManagerTest, TextsComeFromTheDefaultTableThenDevicesThenTheKey)
{
    std::vector<std::string> asked;
    CMacLanguageManager manager(SourceOf(
        {
            {{"", "Title"}, "Touch"},
            {{"Devices", "Title"}, "never asked"},
            {{"Devices", "Pad"}, "Touch pad"},
            {{"", "Placeholder"}, "????"},
            {{"Devices", "Placeholder"}, "From devices"},
            {{"", "Gesture:3"}, "Three-finger swipe"},
            {{"", "Gesture:0"}, "????"},
        },
        &asked));
    EXPECT_EQ(manager.CopyLocalizedCFString("Title"), "Touch");
    // Only the default table was asked, so the "Devices" value for Title is never read once the
    // default table answers.
    EXPECT_EQ(asked, std::vector<std::string>{"/Title"});
    EXPECT_EQ(manager.GetLocalizedString("Pad"), "Touch pad");
    // A stored "????" counts as missing.
    EXPECT_EQ(manager.GetLocalizedString("Placeholder"), "From devices");
    EXPECT_EQ(manager.GetLocalizedString("Nowhere"), "Nowhere");
    // An index is appended to the key as "key:index", so 3 looks up "Gesture:3".
    EXPECT_EQ(manager.GetLocalizedString("Gesture", 3), "Three-finger swipe");
    EXPECT_EQ(manager.GetLocalizedString("Gesture", 0), "Gesture:0");
    EXPECT_EQ(manager.GetLocalizedString("Gesture", 65535), "Gesture:65535");
}

// LeadingInteger skips leading whitespace and takes an optional sign and the digits that follow.
// It stops at the first other character and clamps to the int32 range. Text with no digits gives
// 0.
TEST(LanguageManagerTest, LeadingIntegerReadsLikeANumberField)
{
    const std::vector<std::pair<std::string, int32_t>> cases = {
        {"", 0},     {"abc", 0},          {"12abc", 12},     {" \t7", 7},
        {"+4", 4},   {"-0", 0},           {"-", 0},          {"2147483647", 2147483647},
        {"2147483648", 2147483647},       {"-2147483648", -2147483647 - 1},
        {"-99999999999", -2147483647 - 1}, {"1 2", 1},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(CMacLanguageManager::LeadingInteger(text), value) << '"' << text << '"';
    }
}

// The shared instance is created lazily, is the Mac subclass, and stays the same object until
// disposed. Disposing twice in a row is allowed.
TEST(LanguageManagerTest, SharedInstanceIsMadeOnFirstUseAndAgainAfterDisposal)
{
    CLanguageManager* first = CLanguageManager::SharedInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(dynamic_cast<CMacLanguageManager*>(first), nullptr);
    EXPECT_EQ(CLanguageManager::SharedInstance(), first);
    CLanguageManager::DisposeInstance();
    CLanguageManager::DisposeInstance();

    // The exported functions make it again.
    char* copy = ZTKCopyLocalizedCFString("NoSuchKey");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "NoSuchKey");
    std::free(copy);
    const char* text = ZTKLocalizedString("NoSuchKey");
    EXPECT_STREQ(text, "NoSuchKey");
    // Repeated calls with the same key return the same pointer, so the returned text outlives the
    // call.
    EXPECT_EQ(ZTKLocalizedString("NoSuchKey"), text);
    // A null key gives null from both functions.
    EXPECT_EQ(ZTKCopyLocalizedCFString(nullptr), nullptr);
    EXPECT_EQ(ZTKLocalizedString(nullptr), nullptr);
    CLanguageManager::DisposeInstance();
}

// A bundle laid out as the build lays out the driver's: clear keys, scrambled
// values, a default table and a "Devices" table.
TEST(LanguageManagerTest, SharedManagerReadsTheMainBundlesScrambledTables)
{
    // Builds a minimal .app bundle in a temporary directory: an Info.plist naming the development
    // region, plus an en.lproj holding the default table and a "Devices" table.
    orveltest::TempDir dir;
    const auto app = dir.Path() / "Glidewell.app";
    const auto lproj = app / "Contents" / "Resources" / "en.lproj";
    std::filesystem::create_directories(lproj);
    std::ofstream(app / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>"
           "<key>CFBundleDevelopmentRegion</key><string>en</string></dict></plist>\n";
    // Values are written scrambled, as the shared manager expects. Keys stay readable.
    auto scrambled = [](const std::string& text) { return *ResourceObfuscation::CreateObfuscatedString(text); };
    std::ofstream(lproj / "Localizable.strings") << "\"Language\" = \"" << scrambled("11") << "\";\n"
                                                 << "\"Title\" = \"" << scrambled("Touch") << "\";\n"
                                                 << "\"Unfinished\" = \"" << scrambled("????") << "\";\n"
                                                 << "\"Orvel\" = \"Orvel\";\n";
    std::ofstream(lproj / "Devices.strings") << "\"Pad\" = \"" << scrambled("Touch pad") << "\";\n"
                                             << "\"Unfinished\" = \"" << scrambled("From devices") << "\";\n";
    // Both variables are restored when these scoped objects are destroyed at the end of the test.
    orveltest::ScopedEnv bundle("ORVEL_MAIN_BUNDLE", app.string());
    orveltest::ScopedEnv language("LANGUAGE", "en");

    // Disposing first ensures the next SharedInstance call is made after the environment points at
    // this bundle.
    CLanguageManager::DisposeInstance();
    CLanguageManager* manager = CLanguageManager::SharedInstance();
    // The scrambled "11" reads as EBrazilian, whose code is "pt".
    EXPECT_EQ(manager->GetCurrentLanguage(), EBrazilian);
    EXPECT_EQ(manager->GetISOLanguageCode(), "pt");

    const std::vector<std::pair<const char*, const char*>> texts = {
        {"Title", "Touch"}, {"Pad", "Touch pad"}, {"Unfinished", "From devices"}, {"Nowhere", "Nowhere"}};
    for (const auto& [key, text] : texts) {
        char* copy = ZTKCopyLocalizedCFString(key);
        ASSERT_NE(copy, nullptr);
        EXPECT_STREQ(copy, text) << key;
        std::free(copy);
        EXPECT_STREQ(ZTKLocalizedString(key), text) << key;
    }
    CLanguageManager::DisposeInstance();
}

} // namespace
