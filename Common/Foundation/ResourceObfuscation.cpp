/*
 * Turns bundle resources into a scrambled form and back. Text becomes the Base64 of its bytes. An
 * image has its leading bytes combined with a fixed key and is then stored as one bytes node in a
 * compressed settings archive. The loading functions ask the bundle for a scrambled value or file
 * name and undo those steps in reverse order. The preparing functions rewrite string tables, image
 * files and image names in place, and the marker entry and the archive's leading integer let the
 * Is... checks tell scrambled files from clear ones.
 */
#include "Common/Foundation/ResourceObfuscation.h"

#include "Common/Foundation/FileUtils.h"
#include "Common/Foundation/StringUtilities.h"
#include "Common/Settings/ASN1Coding.h"
#include "Common/Settings/SettingsBytes.h"
#include "Platform/Bundle.h"
#include "Platform/Files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace ResourceObfuscation {

namespace {

// Both sides must use the same key, or stored images no longer read.
constexpr std::string_view kScramblingKey =
    "yCAck|[!@)<[1agKXt#MB.c%T*!T^yGD-cb_+]m8HM>gi=/u0d1dxekQS<x}%&](4IhJvy}RPV^pqJaaKwzz!yWLsV";
// Ties the key's length to the count of scrambled bytes, so CombineWithKey never indexes past the
// end of the key.
static_assert(kScramblingKey.size() == kScrambledImageBytes);

// Handed to the bundle lookup as its default, so that a key the table lacks can be told apart from
// one it holds.
constexpr const char* kMissingValue = "????";
constexpr const char* kMarker = "Orvel";
constexpr uint64_t kArchiveMagic = 0x4F72766D;   // "Orvm"
constexpr size_t kMagicBytes = 6;

// Combining twice gives the bytes back.
void CombineWithKey(std::vector<unsigned char>& bytes_IO)
{
    // Only the first min(size, kScrambledImageBytes) bytes change. A 40-byte file is combined
    // whole; a 1000-byte file keeps all bytes after the first kScrambledImageBytes as they were.
    const size_t count = std::min(bytes_IO.size(), kScrambledImageBytes);
    for (size_t i = 0; i < count; ++i) {
        bytes_IO[i] ^= static_cast<unsigned char>(kScramblingKey[i]);
    }
}

std::string ObfuscatedText(const std::string& clear_I)
{
    // Encodes the string's bytes as they are, with no change of encoding, so UTF-8 text goes in as
    // its UTF-8 bytes.
    return StringUtilities::GetBase64(std::vector<uint8_t>(clear_I.begin(), clear_I.end()));
}

// The scrambled name of a file name: scrambled stem, clear extension.
std::string ObfuscatedImageName(const std::string& clearName_I)
{
    const std::string stem = MacPaths::DeletePathExtension(clearName_I);
    const std::string extension = MacPaths::PathExtension(clearName_I);
    const std::string scrambledStem = ObfuscatedText(stem);
    // A name with no extension, or an empty stem, gives the scrambled stem alone, with no trailing
    // dot.
    if (extension.empty() || scrambledStem.empty()) {
        return scrambledStem;
    }
    return MacPaths::AppendPathExtension(scrambledStem, extension);
}

// Keys of tables are clear text; quotes, backslashes and line breaks in
// them are escaped so that every key reads back as it was.
std::string EscapedKey(const std::string& key_I)
{
    std::string out;
    for (const char c : key_I) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

PlatformString CopyLocalizedString(const plat::Bundle* bundle_I, const PlatformString& key_I,
                                   const PlatformString& defaultText_I, const PlatformString& table_I)
{
    // A null bundle or a missing key skips the lookup and gives the default text.
    if (!bundle_I || !key_I) {
        return defaultText_I;
    }
    const std::string stored = bundle_I->LocalizedString(*key_I, kMissingValue, table_I);
    // A stored value equal to the sentinel counts as missing as well.
    if (stored == kMissingValue) {
        return defaultText_I;
    }
    return CreateDeobfuscatedString(stored);
}

std::shared_ptr<const plat::Image> ImageForClearName(const plat::Bundle* bundle_I, const PlatformString& clearName_I)
{
    if (!bundle_I || !clearName_I || clearName_I->empty()) {
        return nullptr;
    }
    // The bundle is asked for the scrambled name, so the clear name never has to appear among its
    // files.
    const std::string name = ObfuscatedImageName(*clearName_I);
    const auto path = bundle_I->PathForImageResource(name);
    if (!path) {
        return nullptr;
    }
    return DeobfuscateImage(*path);
}

PlatformString CreateDeobfuscatedString(const PlatformString& text_I)
{
    if (!text_I) {
        return std::nullopt;
    }
    const std::vector<uint8_t> bytes = StringUtilities::GetBytesFromBase64(*text_I);
    // Decoding stops at the first zero byte; anything after it is dropped.
    const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
    std::string clear(bytes.begin(), end);
    if (!StringUtilities::IsValidUTF8(clear)) {
        return std::nullopt;
    }
    return clear;
}

std::shared_ptr<const plat::Image> DeobfuscateImage(const PlatformString& path_I)
{
    if (!path_I) {
        return nullptr;
    }
    // An unreadable file turns into an empty vector here, which is then refused.
    const std::vector<unsigned char> data = ConvertDataToVector(plat::ReadFile(*path_I));
    if (data.empty()) {
        return nullptr;
    }
    // Anything that does not parse as a single bytes node gives a null node and so no image.
    const CSettingsBytesPtr node = CSettingsObject::ReadFromCompressedBinary<CSettingsBytes>(data);
    if (!node) {
        return nullptr;
    }
    std::vector<unsigned char> bytes = node->GetValue();
    // Combining with the key again restores the original leading bytes before the image is built.
    CombineWithKey(bytes);
    return plat::Image::FromBytes(std::move(bytes));
}

PlatformString CreateObfuscatedString(const PlatformString& clearText_I)
{
    if (!clearText_I) {
        return std::nullopt;
    }
    return ObfuscatedText(*clearText_I);
}

std::vector<unsigned char> ConvertDataToVector(const std::optional<std::string>& data_I)
{
    if (!data_I) {
        return {};
    }
    return std::vector<unsigned char>(data_I->begin(), data_I->end());
}

void ObfuscateStringFile(const std::string& path_I)
{
    // When the file does not read as a string table, it is left untouched.
    const auto table = plat::ReadStringsFile(path_I);
    if (!table) {
        return;
    }
    plat::StringTable scrambled;
    for (const auto& [key, value] : *table) {
        scrambled.emplace(key, ObfuscatedText(value));
    }
    // insert_or_assign, not emplace: the marker replaces any scrambled "Orvel" entry, so its value
    // stays in clear text.
    scrambled.insert_or_assign(kMarker, kMarker);
    std::string text;
    for (const auto& [key, value] : scrambled) {
        text += "\"" + EscapedKey(key) + "\" = \"" + value + "\";\n";
    }
    plat::WriteUTF16TextFile(path_I, text);
}

void ObfuscateImageFile(const std::string& path_I)
{
    // A file that cannot be read is left as it is.
    const auto contents = plat::ReadFile(path_I);
    if (!contents) {
        return;
    }
    std::vector<unsigned char> bytes = ConvertDataToVector(contents);
    CombineWithKey(bytes);
    const std::vector<unsigned char> archive = CSettingsBytes::New(std::move(bytes))->GetCompressedBinary();
    plat::WriteFileAtomically(path_I, std::string_view(reinterpret_cast<const char*>(archive.data()), archive.size()));
}

bool ObfuscateFileName(const std::string& path_I)
{
    const std::string folder = MacPaths::DeleteLastPathComponent(path_I);
    const std::string name = ObfuscatedImageName(MacPaths::LastPathComponent(path_I));
    // The last argument lets the rename replace an existing file of the scrambled name.
    return FileUtils::RenameFileAtPath(path_I, MacPaths::AppendPathComponent(folder, name), true);
}

bool IsStringFileObfuscated(const std::string& path_I)
{
    const auto table = plat::ReadStringsFile(path_I);
    if (!table) {
        return false;
    }
    const auto it = table->find(kMarker);
    // The marker's value must also be the clear marker; a key present with any other value does
    // not count.
    return it != table->end() && it->second == kMarker;
}

bool IsImageFileObfuscated(const std::string& path_I)
{
    std::FILE* file = std::fopen(path_I.c_str(), "rb");
    if (!file) {
        return false;
    }
    std::vector<unsigned char> head(kMagicBytes);
    const size_t read = std::fread(head.data(), 1, head.size(), file);
    std::fclose(file);
    // A file shorter than the head cannot be an archive.
    if (read < kMagicBytes) {
        return false;
    }
    // The decoders run inside try, so any std::exception raised by a malformed head gives false
    // instead of escaping.
    try {
        size_t position = 0;
        const ASN1Coding::Identifier identifier = ASN1Coding::DecodeIdentifierFromArchive(head, position, true);
        // The head must start with a universal INTEGER, and that integer must equal kArchiveMagic.
        if (identifier.first != ASN1Coding::eClassUniversal || identifier.second != ASN1Coding::eTypeInteger) {
            return false;
        }
        return ASN1Coding::DecodeIntegerFromArchive(head, position) == kArchiveMagic;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace ResourceObfuscation
