#pragma once

#include "Common/Foundation/MacPaths.h"

#include <memory>
#include <string>
#include <vector>

namespace plat {
class Bundle;
class Image;
} // namespace plat

// The application bundle keeps its localized strings and images scrambled,
// so that they are not read or swapped as plain files. This hides them from
// casual eyes only: the key is in the program.
//
// A scrambled text is the Base64 form (no padding) of the clear text's UTF-8
// bytes. A scrambled string table holds clear keys, scrambled values and the
// clear marker entry "Orvel" = "Orvel". A scrambled image is named by the
// scrambled text of its clear stem plus its clear extension, and holds the
// compressed settings archive of one bytes node: the image file's bytes with
// the first 90 combined with the key by exclusive or.
namespace ResourceObfuscation {

// The number of leading image bytes combined with the key.
inline constexpr size_t kScrambledImageBytes = 90;

// --- Loading -------------------------------------------------------------

// The key's clear text from the bundle's table for the current localization
// (none for the default table). A missing key, or a stored "????", gives the
// default text; a stored value that is not Base64 gives ""; decoded bytes
// that are not UTF-8 give none.
PlatformString CopyLocalizedString(const plat::Bundle* bundle_I, const PlatformString& key_I,
                                   const PlatformString& defaultText_I, const PlatformString& table_I);

// The image stored under the scrambled form of the clear name; none when the
// bundle has no such image or it cannot be read.
std::shared_ptr<const plat::Image> ImageForClearName(const plat::Bundle* bundle_I, const PlatformString& clearName_I);

// Base64 text to the clear text it holds, up to a zero byte; "" for text
// that is not Base64, none for bytes that are not UTF-8.
PlatformString CreateDeobfuscatedString(const PlatformString& text_I);

// The image in a scrambled image file; none when the file cannot be read,
// is not a scrambled image or holds no image.
std::shared_ptr<const plat::Image> DeobfuscateImage(const PlatformString& path_I);

// The scrambled text of a clear text (also the stem of scrambled image
// names); none for none.
PlatformString CreateObfuscatedString(const PlatformString& clearText_I);

// The bytes of a data object; empty for none.
std::vector<unsigned char> ConvertDataToVector(const std::optional<std::string>& data_I);

// --- Preparing a bundle ----------------------------------------------------

// Rewrites a strings file with every value scrambled and the marker added,
// one line per entry, in UTF-16, replacing the file atomically. A file that
// is not a string table is left alone.
void ObfuscateStringFile(const std::string& path_I);

// Replaces an image file, atomically, by its scrambled form.
void ObfuscateImageFile(const std::string& path_I);

// Renames the file, in its own folder, to its scrambled image name,
// replacing a file of that name; the rename's result.
bool ObfuscateFileName(const std::string& path_I);

// The file is a string table holding the marker entry.
bool IsStringFileObfuscated(const std::string& path_I);

// The file begins with the settings-archive magic.
bool IsImageFileObfuscated(const std::string& path_I);

} // namespace ResourceObfuscation
