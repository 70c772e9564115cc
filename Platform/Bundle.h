#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
    using Storage = std::variant<std::string, int64_t, double, bool, Data, Date, Array, Dict>;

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

    bool operator==(const PlistValue&) const = default;

private:
    Storage mValue;
};

// Reads the XML form of a property list (the form bundles' Info.plist files
// use): dict, array, string, integer, real, true, false, data, date, with
// comments, CDATA and the predefined and numeric character references. No
// external entities are read. None for anything malformed.
std::optional<PlistValue> ParsePropertyListXML(std::string_view text);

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

    Bundle(std::string path, PlistValue::Dict info);

private:
    std::string mPath;
    PlistValue::Dict mInfo;
};

// ".../X.app" for an executable at ".../X.app/Contents/MacOS/<file>", else "".
std::string BundlePathForExecutable(const std::string& executablePath);

} // namespace plat
