#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <type_traits>
#include <variant>
#include <vector>

namespace plat {

// One value of a property list.
class PlistValue {
public:
    using Array = std::vector<PlistValue>;
    using Dict = std::map<std::string, PlistValue>;
    struct Data {
        std::vector<uint8_t> bytes;
        bool operator==(const Data&) const = default;
    };
    struct Date {
        std::string text;   // as written, ISO 8601
        bool operator==(const Date&) const = default;
    };
    // An integer or real element kept as written (PlistNumbers::AsWritten).
    struct Written {
        std::string element;   // "integer" or "real"
        std::string text;      // without the blanks around it
        bool operator==(const Written&) const = default;
    };
    using Storage = std::variant<std::string, int64_t, double, bool, Data, Date, Array, Dict, Written>;

    PlistValue() = default;
    template <typename T>
        requires(!std::is_same_v<std::decay_t<T>, PlistValue> && std::is_constructible_v<Storage, T>)
    PlistValue(T value) : mValue(std::move(value)) {}

    const Storage& Value() const { return mValue; }
    const std::string* AsString() const { return std::get_if<std::string>(&mValue); }
    const int64_t* AsInteger() const { return std::get_if<int64_t>(&mValue); }
    const double* AsReal() const { return std::get_if<double>(&mValue); }
    const bool* AsBool() const { return std::get_if<bool>(&mValue); }
    const Array* AsArray() const { return std::get_if<Array>(&mValue); }
    const Dict* AsDict() const { return std::get_if<Dict>(&mValue); }
    const Written* AsWritten() const { return std::get_if<Written>(&mValue); }

    bool operator==(const PlistValue&) const = default;

private:
    Storage mValue;
};

// Reads the XML form of a property list (the form bundles' Info.plist files
// use): dict, array, string, integer, real, true, false, data, date, with
// comments, CDATA and the predefined and numeric character references. No
// external entities are read. None for anything malformed. With
// PlistNumbers::AsWritten every integer and real element is kept as its
// text (PlistValue::Written), whatever it holds, for a reader that quotes a
// number it cannot take as the file writes it.
enum class PlistNumbers { Read, AsWritten };
std::optional<PlistValue> ParsePropertyListXML(std::string_view text, PlistNumbers numbers = PlistNumbers::Read);

// An application or plug-in folder: <Name>.app/Contents/ with Info.plist,
// MacOS/<executable> and Resources/.
class Bundle {
public:
    // The bundle at a folder; null when the path is not a folder. A folder
    // without a readable Info.plist gives a bundle with empty information.
    static std::shared_ptr<const Bundle> AtPath(const std::string& path);

    // The running program's bundle: $ORVEL_MAIN_BUNDLE, else the bundle that
    // holds the executable, else the executable's folder.
    static std::shared_ptr<const Bundle> Main();

    const std::string& Path() const { return mPath; }
    const PlistValue::Dict& Info() const { return mInfo; }
    // Null when the key is missing.
    const PlistValue* InfoValue(const std::string& key) const;
    // "CFBundleIdentifier" when it is text, else none.
    std::optional<std::string> Identifier() const;
    // Contents/MacOS/<CFBundleExecutable>, else the bundle's name without
    // its extension; "" when no such file exists.
    std::string ExecutablePath() const;
    std::string ResourcesPath() const;
    // The resource "<name>.<type>" (or "<name>" for an empty type) in
    // Resources/, else in Resources/Base.lproj or Resources/en.lproj; none
    // when missing.
    std::optional<std::string> PathForResource(const std::string& name, const std::string& type) const;

    // Localizations: the names of the "<name>.lproj" folders in Resources/.
    std::vector<std::string> Localizations() const;
    // "CFBundleDevelopmentRegion" when it is text, else "en".
    std::string DevelopmentLocalization() const;
    // Where localized resources are looked for, best first: the localizations
    // of the user's preferred languages the bundle has, then the development
    // localization, then "Base".
    std::vector<std::string> SearchLocalizations() const;

    // The key's value in the string table "<table>.strings" (the default
    // table "Localizable" for none) of the first search localization whose
    // table holds the key, else of a table in Resources/ itself;
    // `valueIfMissing` when none does.
    std::string LocalizedString(const std::string& key, const std::string& valueIfMissing,
                                const std::optional<std::string>& table) const;

    // An image resource: the name as given, else with each image file
    // extension; in Resources/, then in the search localizations' folders.
    // None when missing.
    std::optional<std::string> PathForImageResource(const std::string& name) const;

    Bundle(std::string path, PlistValue::Dict info);

private:
    std::string mPath;
    PlistValue::Dict mInfo;
};

// The user's preferred languages, best first: $LANGUAGE (a ":" list), else
// the first of $LC_ALL, $LC_MESSAGES and $LANG that is set; "de_DE.UTF-8"
// gives "de_DE" and then "de". The C and POSIX locales name no language.
std::vector<std::string> PreferredLanguages();

// A string table: key to text.
using StringTable = std::map<std::string, std::string>;

// Reads a strings file: lines of "key" = "value"; (with the usual escapes
// and comments; an unquoted word may stand for a quoted text; "key"; alone
// maps the key to itself), or an XML property list of texts. The bytes may
// be UTF-16 with a byte-order mark, or UTF-8. None when the file cannot be
// read or is not a table; a later entry of the same key wins.
std::optional<StringTable> ReadStringsFile(const std::string& path);
std::optional<StringTable> ParseStringsText(std::string_view bytes);

// UTF-8 text as UTF-16 little-endian with its byte-order mark (malformed
// UTF-8 becomes U+FFFD), and back (a mark of either order is honoured).
std::string EncodeUTF16(std::string_view utf8);
std::string DecodeUTF16(std::string_view bytes);

// Writes the text as UTF-16 (see EncodeUTF16), replacing the file
// atomically.
bool WriteUTF16TextFile(const std::string& path, std::string_view utf8, mode_t newMode = 0644);

// A picture, as far as a headless system knows one: the bytes of a file in
// a format it can show.
class Image {
public:
    enum class Format { PNG, JPEG, GIF, TIFF, BMP, ICNS, PDF };

    // None when the bytes begin with no known image signature.
    static std::shared_ptr<const Image> FromBytes(std::vector<uint8_t> bytes);
    static std::shared_ptr<const Image> FromFile(const std::string& path);

    Format GetFormat() const { return mFormat; }
    const std::vector<uint8_t>& Bytes() const { return mBytes; }

    Image(Format format, std::vector<uint8_t> bytes) : mFormat(format), mBytes(std::move(bytes)) {}

private:
    Format mFormat;
    std::vector<uint8_t> mBytes;
};

// What the running program could not find of its bundle, said in one line
// ("no AppGestures.xml in /opt/x/Resources"; a main bundle ORVEL_MAIN_BUNDLE
// names wrongly is blamed on it, with its value), or "" when the main bundle
// has its Info.plist and every resource named (file names with their
// extensions). A program
// checks at start, so that one started outside its bundle refuses to run
// rather than running without its resources.
std::string MissingMainBundleResource(std::initializer_list<const char*> resources);

// ".../X.app" for an executable at ".../X.app/Contents/MacOS/<file>", else "".
std::string BundlePathForExecutable(const std::string& executablePath);

} // namespace plat
