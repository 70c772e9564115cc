/*
 * Exercises the resource scrambling helpers one call at a time and then end to end. Text is
 * scrambled to Base64 with the padding dropped, and reading it back rejects bad Base64, stops at a
 * zero byte and refuses invalid UTF-8. Image files are wrapped in a compressed settings bytes node
 * whose first 90 bytes are altered. String tables are rewritten in UTF-16 with every value
 * scrambled and a marker entry added, and file names get the Base64 of their stem. The
 * PreparedBundle fixture scrambles a temporary bundle as a build would, then reads strings and
 * images back by their clear names.
 */
#include "Common/Foundation/ResourceObfuscation.h"

#include "Common/Settings/SettingsBytes.h"
#include "Platform/Bundle.h"
#include "Platform/Files.h"
#include "tests/Platform/BundleFixture.h"
#include "tests/Platform/ScopedEnv.h"
#include "tests/Support/DiagCapture.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
namespace RO = ResourceObfuscation;

// Missing parent folders are created first so tests can write into subfolders such as en.lproj,
// and the binary stream writes the bytes unchanged.
void WriteBytes(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be read gives the text "(missing)", so an absent file never compares equal to
// an empty or expected content.
std::string ReadBytes(const fs::path& path)
{
    return plat::ReadFile(path.string()).value_or("(missing)");
}

// A PNG-signed image of exactly `size` bytes whose bytes all differ from
// their neighbours, so that any byte left scrambled shows.
std::string ImageBytes(size_t size)
{
    // The eight-byte PNG signature comes first so the result reads as a PNG. The loop then fills
    // up to size: byte 8 is 8*7+3 = 59 and byte 9 is 66, and the char cast wraps each value modulo
    // 256.
    std::string bytes("\x89PNG\r\n\x1A\n", 8);
    for (size_t i = bytes.size(); i < size; ++i) {
        bytes += static_cast<char>(i * 7 + 3);
    }
    return bytes;
}

TEST(ResourceObfuscation, ScrambledText)
{
    // Scrambling is Base64 without padding, so "Help" is stored as "SGVscA" and not with a
    // trailing "==".
    EXPECT_EQ(RO::CreateObfuscatedString(std::string("Help")), "SGVscA");
    EXPECT_EQ(RO::CreateObfuscatedString(std::nullopt), std::nullopt);
    // Each case pairs stored text with the expected read-back. An empty result is what malformed
    // Base64 gives, and std::nullopt is what bytes that decode but are not UTF-8 give.
    struct Case {
        const char* stored;
        std::optional<std::string> clear;
    } cases[] = {
        {"YWJj", "abc"},
        {"YWJj!", ""},                 // not Base64
        {"YWJj==", ""},                // padding is refused
        {"YQBi", "a"},                 // a zero byte ends the text
        {"/w", std::nullopt},          // 0xFF is no UTF-8
        {"w6k", "\xC3\xA9"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RO::CreateDeobfuscatedString(std::string(c.stored)), c.clear) << c.stored;
    }
    EXPECT_EQ(RO::CreateDeobfuscatedString(std::nullopt), std::nullopt);
    // ConvertDataToVector copies bytes one for one and turns an absent value into an empty vector.
    EXPECT_EQ(RO::ConvertDataToVector(std::string("ab")), (std::vector<unsigned char>{'a', 'b'}));
    EXPECT_TRUE(RO::ConvertDataToVector(std::nullopt).empty());
}

TEST(ResourceObfuscation, ScrambledImagesKeepEveryByte)
{
    orveltest::TempDir dir;
    // Sizes 89, 90 and 91 straddle the 90-byte scrambled prefix: every byte is scrambled below it,
    // exactly all bytes at it, and one byte stays clear above it.
    for (size_t size : {89u, 90u, 91u}) {
        SCOPED_TRACE(size);
        const fs::path path = dir.Path() / ("i" + std::to_string(size) + ".png");
        const std::string clear = ImageBytes(size);
        WriteBytes(path, clear);
        EXPECT_FALSE(RO::IsImageFileObfuscated(path.string()));
        RO::ObfuscateImageFile(path.string());
        EXPECT_TRUE(RO::IsImageFileObfuscated(path.string()));

        // Inside: a bytes node whose first min(n, 90) bytes differ, the rest as they were.
        const std::string stored = ReadBytes(path);
        // The scrambled file is itself a compressed settings bytes node, so it is read with the
        // settings reader to see the raw scrambled bytes rather than the restored image.
        const auto node = CSettingsObject::ReadFromCompressedBinary<CSettingsBytes>(
            std::vector<unsigned char>(stored.begin(), stored.end()));
        ASSERT_TRUE(node);
        const std::vector<unsigned char>& inner = node->GetValue();
        ASSERT_EQ(inner.size(), size);
        for (size_t i = 0; i < size; ++i) {
            // Byte i must differ from the clear image exactly when i < 90. For size 91, bytes 0 to
            // 89 differ and byte 90 matches.
            EXPECT_EQ(inner[i] != static_cast<unsigned char>(clear[i]), i < 90) << i;
        }

        // Reading back must undo the scrambling completely and give a PNG image whose bytes equal
        // the clear input.
        const auto image = RO::DeobfuscateImage(path.string());
        ASSERT_TRUE(image);
        EXPECT_EQ(image->GetFormat(), plat::Image::Format::PNG);
        EXPECT_EQ(image->Bytes(), std::vector<uint8_t>(clear.begin(), clear.end()));
    }
}

// Each scrambled case writes the same six leading bytes and each rejected case changes one thing:
// the five-byte file is one byte short, the first byte is 0x42 instead of 0x02, the second byte is
// 0x09, or the last byte is 0x6E. A plain PNG and a missing file are rejected too.
TEST(ResourceObfuscation, ImageTest)
{
    orveltest::TempDir dir;
    const fs::path five = dir.Path() / "five";
    WriteBytes(five, std::string("\x02\x04\x4F\x72\x76", 5));
    const fs::path magic = dir.Path() / "magic";
    WriteBytes(magic, std::string("\x02\x04\x4F\x72\x76\x6D", 6));
    const fs::path constructed = dir.Path() / "constructed";   // the constructed bit is not looked at
    WriteBytes(constructed, std::string("\x22\x04\x4F\x72\x76\x6D", 6));
    const fs::path otherNumber = dir.Path() / "other";
    WriteBytes(otherNumber, std::string("\x02\x04\x4F\x72\x76\x6E", 6));
    const fs::path longLength = dir.Path() / "long";
    WriteBytes(longLength, std::string("\x02\x09\x4F\x72\x76\x6D", 6));
    const fs::path application = dir.Path() / "application";
    WriteBytes(application, std::string("\x42\x04\x4F\x72\x76\x6D", 6));
    const fs::path png = dir.Path() / "plain.png";
    WriteBytes(png, ImageBytes(40));
    struct Case {
        fs::path path;
        bool scrambled;
    } cases[] = {
        {five, false}, {magic, true}, {constructed, true}, {otherNumber, false},
        {longLength, false}, {application, false}, {png, false}, {dir.Path() / "missing", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RO::IsImageFileObfuscated(c.path.string()), c.scrambled) << c.path;
    }
}

// A file only counts as a scrambled image if its wrapper parses and the unwrapped bytes form an
// image. A plain PNG, scrambled text, an empty file, a missing path and an absent path all give
// nullptr.
TEST(ResourceObfuscation, DeobfuscateRefusesWhatIsNoScrambledImage)
{
    orveltest::TempDir dir;
    const fs::path plain = dir.Path() / "plain.png";
    WriteBytes(plain, ImageBytes(40));
    const fs::path notImage = dir.Path() / "text";
    WriteBytes(notImage, "hello");
    RO::ObfuscateImageFile(notImage.string());   // scrambled, but no image inside
    const fs::path empty = dir.Path() / "empty";
    WriteBytes(empty, "");
    for (const fs::path& path : {plain, notImage, empty, dir.Path() / "missing"}) {
        EXPECT_EQ(RO::DeobfuscateImage(path.string()), nullptr) << path;
    }
    EXPECT_EQ(RO::DeobfuscateImage(std::nullopt), nullptr);
}

TEST(ResourceObfuscation, StringTablePreparedInUTF16)
{
    orveltest::TempDir dir;
    const fs::path path = dir.Path() / "Localizable.strings";
    // The input is plain UTF-8 with three entries, one of them a key with escaped quotes, so the
    // check below must report it as not scrambled.
    WriteBytes(path, "\"Language\" = \"0\";\n\"Hello\" = \"Hallo Welt\";\n\"Say \\\"hi\\\"\" = \"x\";\n");
    EXPECT_FALSE(RO::IsStringFileObfuscated(path.string()));
    RO::ObfuscateStringFile(path.string());
    EXPECT_TRUE(RO::IsStringFileObfuscated(path.string()));
    // After scrambling, the file is UTF-16, the entries come out in key order and every value is
    // unpadded Base64. An added marker entry has its own key as its unscrambled value, and keys,
    // including the escaped one, stay as written.
    EXPECT_EQ(ReadBytes(path), plat::EncodeUTF16("\"Hello\" = \"SGFsbG8gV2VsdA\";\n"
                                                 "\"Language\" = \"MA\";\n"
                                                 "\"Orvel\" = \"Orvel\";\n"
                                                 "\"Say \\\"hi\\\"\" = \"eA\";\n"));

    EXPECT_FALSE(RO::IsStringFileObfuscated((dir.Path() / "missing").string()));
    const fs::path wrongMarker = dir.Path() / "wrong.strings";
    // Even with the marker key present, this UTF-8 file with a Base64 marker value is not reported
    // as scrambled.
    WriteBytes(wrongMarker, "\"Orvel\" = \"T3J2ZWw\";\n");
    EXPECT_FALSE(RO::IsStringFileObfuscated(wrongMarker.string()));
    // Not a table: left alone.
    const fs::path broken = dir.Path() / "broken.strings";
    WriteBytes(broken, "\"a\" = ");
    RO::ObfuscateStringFile(broken.string());
    EXPECT_EQ(ReadBytes(broken), "\"a\" = ");
}

TEST(ResourceObfuscation, FileNames)
{
    orveltest::TempDir dir;
    WriteBytes(dir.Path() / "Help.png", "a");
    WriteBytes(dir.Path() / "SGVscA.png", "old");
    // The extension is kept and the stem is replaced by its Base64. An existing file with the
    // target name is overwritten: "old" is gone and the moved content "a" is there.
    EXPECT_TRUE(RO::ObfuscateFileName((dir.Path() / "Help.png").string()));
    EXPECT_FALSE(fs::exists(dir.Path() / "Help.png"));
    EXPECT_EQ(ReadBytes(dir.Path() / "SGVscA.png"), "a");

    WriteBytes(dir.Path() / "Icon", "b");
    // A name without an extension is renamed whole, and no dot is added.
    EXPECT_TRUE(RO::ObfuscateFileName((dir.Path() / "Icon").string()));
    EXPECT_EQ(ReadBytes(dir.Path() / "SWNvbg"), "b");

    // DiagCapture collects the diagnostic reported for the missing file, and the call returns
    // false for it.
    orveltest::DiagCapture diag;
    EXPECT_FALSE(RO::ObfuscateFileName((dir.Path() / "missing.png").string()));
}

// A bundle prepared the way the build prepares one, read back through the
// loading side.
class PreparedBundle : public ::testing::Test {
protected:
    // The fixture sets LANGUAGE to de, so lookups prefer de.lproj and fall back to en.lproj for
    // keys the de table lacks.
    PreparedBundle() : mLanguage("LANGUAGE", "de")
    {
        const auto bundlePath = fs::path(orveltest::MakeBundle(mDir.Path(), "Prep", {}));
        const fs::path resources = bundlePath / "Contents" / "Resources";
        WriteBytes(resources / "en.lproj" / "Localizable.strings",
                   "\"Language\" = \"0\";\n\"Greeting\" = \"Hello\";\n\"Question\" = \"????\";\n");
        WriteBytes(resources / "de.lproj" / "Localizable.strings", "\"Greeting\" = \"Gr\xC3\xBC\xC3\x9F Gott\";\n");
        WriteBytes(resources / "en.lproj" / "Devices.strings", "\"Pad\" = \"Touch pad\";\n");
        for (size_t size : {89u, 90u, 91u}) {
            WriteBytes(resources / ("Image" + std::to_string(size) + ".png"), ImageBytes(size));
        }
        WriteBytes(resources / "Help.pdf", "%PDF-1.4 help");
        // String tables are scrambled in place under their own names. Every other regular file,
        // Help.pdf included, has its content scrambled and is kept for renaming. Renaming waits
        // until the walk ends so the directory iterator never sees files appear or vanish under
        // it.
        for (const auto& entry : fs::recursive_directory_iterator(resources)) {
            const std::string path = entry.path().string();
            if (entry.path().extension() == ".strings") {
                RO::ObfuscateStringFile(path);
            } else if (entry.is_regular_file()) {
                RO::ObfuscateImageFile(path);
                mPrepared.push_back(path);
            }
        }
        for (const std::string& path : mPrepared) {
            EXPECT_TRUE(RO::ObfuscateFileName(path));
        }
        mBundle = plat::Bundle::AtPath(bundlePath.string());
        mResources = resources;
    }

    // Looks key up in the named table, or in the default table when table is null, with "default"
    // as the fallback text.
    PlatformString Text(const char* key, const char* table = nullptr)
    {
        return RO::CopyLocalizedString(mBundle.get(), std::string(key), std::string("default"),
                                       table ? PlatformString(table) : std::nullopt);
    }

    orveltest::TempDir mDir;
    orveltest::ScopedEnv mLanguage;
    std::vector<std::string> mPrepared;
    std::shared_ptr<const plat::Bundle> mBundle;
    fs::path mResources;
};

TEST_F(PreparedBundle, NamesAreScrambled)
{
    // Stems are replaced and extensions kept, so Help.pdf becomes SGVscA.pdf and Image89.png
    // becomes SW1hZ2U4OQ.png.
    EXPECT_TRUE(fs::exists(mResources / "SGVscA.pdf"));
    EXPECT_TRUE(fs::exists(mResources / "SW1hZ2U4OQ.png"));
    EXPECT_FALSE(fs::exists(mResources / "Help.pdf"));
    EXPECT_TRUE(RO::IsStringFileObfuscated((mResources / "de.lproj" / "Localizable.strings").string()));
}

TEST_F(PreparedBundle, StringsReadBackClear)
{
    // The de table gives back the greeting in UTF-8 even though it is stored as UTF-16 with its
    // value scrambled.
    EXPECT_EQ(Text("Greeting"), "Gr\xC3\xBC\xC3\x9F Gott");
    EXPECT_EQ(Text("Language"), "0");               // from the development localization
    EXPECT_EQ(Text("Pad", "Devices"), "Touch pad");
    EXPECT_EQ(Text("Pad"), "default");             // not in the default table
    EXPECT_EQ(Text("Missing"), "default");
    // A stored "????" is scrambled, so it reads back as itself.
    EXPECT_EQ(Text("Question"), "????");
    // The marker is no Base64 of anything readable.
    EXPECT_EQ(Text("Orvel"), std::nullopt);
    // A null bundle gives the fallback text. A missing key with no fallback gives std::nullopt.
    EXPECT_EQ(RO::CopyLocalizedString(nullptr, std::string("Greeting"), std::string("d"), std::nullopt), "d");
    EXPECT_EQ(RO::CopyLocalizedString(mBundle.get(), std::string("Missing"), std::nullopt, std::nullopt),
              std::nullopt);
}

TEST_F(PreparedBundle, ImagesReadBackByClearName)
{
    for (size_t size : {89u, 90u, 91u}) {
        // Lookups take the clear name and must find the renamed file and restore all its bytes,
        // for sizes on both sides of the 90-byte prefix.
        const auto image = RO::ImageForClearName(mBundle.get(), "Image" + std::to_string(size) + ".png");
        ASSERT_TRUE(image) << size;
        const std::string clear = ImageBytes(size);
        EXPECT_EQ(image->Bytes(), std::vector<uint8_t>(clear.begin(), clear.end()));
    }
    // A clear name without an extension still finds the scrambled PDF, which is detected as PDF.
    // Asking for Help.png fails, so a given extension must match.
    const auto help = RO::ImageForClearName(mBundle.get(), std::string("Help"));
    ASSERT_TRUE(help);
    EXPECT_EQ(help->GetFormat(), plat::Image::Format::PDF);
    EXPECT_EQ(RO::ImageForClearName(mBundle.get(), std::string("Help.png")), nullptr);
    EXPECT_EQ(RO::ImageForClearName(mBundle.get(), std::string("Nothing.pdf")), nullptr);
    EXPECT_EQ(RO::ImageForClearName(mBundle.get(), std::nullopt), nullptr);
    EXPECT_EQ(RO::ImageForClearName(nullptr, std::string("Help")), nullptr);
}

} // namespace

namespace {

// The bundles the build lays out (tests run in the build folder).
TEST(BuiltBundles, ResourcesAreScrambledAndReadBackClear)
{
    // Looks for the two app bundles relative to the working directory and skips if either is
    // absent. The real en table must be scrambled and must still read Language back as "0".
    for (const char* name : {"Glidewell.app", "Tidyhand.app"}) {
        SCOPED_TRACE(name);
        if (!fs::is_directory(name)) {
            GTEST_SKIP() << "not run from the build folder";
        }
        const auto bundle = plat::Bundle::AtPath(fs::absolute(name).string());
        ASSERT_TRUE(bundle);
        EXPECT_TRUE(bundle->Identifier().has_value());
        const fs::path table = fs::path(name) / "Contents" / "Resources" / "en.lproj" / "Localizable.strings";
        EXPECT_TRUE(RO::IsStringFileObfuscated(table.string()));
        EXPECT_EQ(RO::CopyLocalizedString(bundle.get(), std::string("Language"), std::string("?"), std::nullopt),
                  "0");
    }
}

} // namespace
