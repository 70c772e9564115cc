// A backup package to restore comes from anywhere: the utility checks its
// structure, reads its version file and its preference files, and takes the
// touch preferences only when they are ones the driver can read and keeps
// as they are. The
// package is a folder of the run's scratch folder made afresh per input.
// Input: a byte whose bits say which entries the package has (1 the touch
// preferences, 2 "version.plist", 4 the pen preferences), the touch
// preferences' length (two bytes, big-endian) and bytes, the version file's
// length (one byte) and text, then the pen preferences.
#include "Common/DerazIrovud/TouchModels.h"
#include "Common/Devices/TDManager.h"
#include "Common/Settings/PrefsManager.h"
#include "Common/Settings/SettingsMap.h"
#include "Common/Settings/SettingsString.h"
#include "Mac/Tidyhand/Source/PrefsArchiveDocument.h"
#include "fuzz/FuzzFile.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/NumberText.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// The settings the driver reads from its preference file and keeps as
// numbers, each with the numbers it takes: the device manager's (as
// declared: all six are 16-bit unsigned; its times and factors it does not
// read from the file) and the ranged ones every saved device has. A stored
// number outside them the driver would not keep, so the restore must refuse
// the file. The oracle's own list, kept apart from the restore's check; a
// path goes through nested maps by "/", and "*" stands for each saved device
// the driver makes one for (an entry of no known model it reads past).
enum class EStored { eInteger, eReal };

struct SRangedSetting {
    const char* path;
    EStored stored;
    // Whole numbers for an integer setting.
    double lowest;
    double highest;
};

constexpr double kEndless = std::numeric_limits<double>::max();

constexpr SRangedSetting kRangedSettings[] = {
    {"TDManager/GesturesF1F2TimeoutMS", EStored::eInteger, 0, 65535},
    {"TDManager/GesturesPanScrollHysteresisMM", EStored::eInteger, 0, 65535},
    {"TDManager/GesturesZoomHysteresisMM", EStored::eInteger, 0, 65535},
    {"TDManager/GesturesRotateHysteresisDeg", EStored::eInteger, 0, 65535},
    {"TDManager/TAFClickF1F2TimeoutMS", EStored::eInteger, 0, 65535},
    {"TDManager/PHRCLevel", EStored::eInteger, 0, 65535},
    {"TDManager/TDList/*/PenEnabled", EStored::eInteger, -1, 1},
    {"TDManager/TDList/*/TabletOrientation", EStored::eInteger, 0, 3},
    {"TDManager/TDList/*/DoubleClickAssistMultiplier", EStored::eReal, 0, kEndless},
    {"TDManager/TDList/*/ScrollingSpeed", EStored::eReal, -1, 1},
};

// The number an entry holds, as the driver would name it, and whether it
// lies within [lowest, highest].
struct SStoredNumber {
    std::string text;
    bool fits = false;
};

// Text as the driver writes what it read in a line: a decimal number as it
// is, anything else in double quotes, '"' and '\\' escaped and bytes
// outside printable ASCII as \\xNN; only the first 40 bytes, "..." after
// them when there are more.
std::string NamedText(const std::string& text)
{
    const std::string head = text.substr(0, 40);
    const std::string more = text.size() > 40 ? "..." : "";
    if (orvelfuzz::IsDecimalText(text, true)) {
        return head + more;
    }
    std::string named = "\"";
    for (const char c : head) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            named += std::string("\\") + c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            static const char kDigits[] = "0123456789abcdef";
            named += std::string("\\x") + kDigits[byte / 16] + kDigits[byte % 16];
        } else {
            named += c;
        }
    }
    return named + more + "\"";
}

// The text of a string entry as the file wrote it (before trimming).
std::string WrittenText(const CSettingsMap& map, const std::string& key)
{
    const auto text = map.ObjectForKey<CSettingsString>(key);
    return text ? text->WrittenText() : std::string();
}

// An integer setting takes an integer entry, or text that is exactly a
// decimal integer ("-" and digits) within 64 bits; anything else that
// holds a value (a double, 3.0 too; text past 64 bits, with blanks, junk
// or another base) it does not. A double is named in its shortest form,
// ".0" added where that has no "." or exponent. Flags, maps and the like:
// none.
std::optional<SStoredNumber> StoredInteger(const CSettingsMap& map, const std::string& key, int64_t lowest,
                                           int64_t highest)
{
    const std::string type = map.TypeNameForKeyOrEmpty(key);
    if (type == "integer") {
        const int64_t value = map.IntegerForKeyWithDefault(key, int64_t{0});
        return SStoredNumber{std::to_string(value), lowest <= value && value <= highest};
    }
    if (type == "double") {
        const double value = map.DoubleForKeyWithDefault(key, 0.0);
        char text[40];
        std::string named(text, std::to_chars(text, text + sizeof(text), value).ptr);
        if (std::isfinite(value) && named.find_first_of(".e") == std::string::npos) {
            named += ".0";
        }
        return SStoredNumber{named, false};
    }
    if (type != "string") {
        return std::nullopt;
    }
    const std::string text = WrittenText(map, key);
    const bool digits = orvelfuzz::IsDecimalText(text, false);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (!digits || error != std::errc() || end != text.data() + text.size()) {
        return SStoredNumber{NamedText(text), false};
    }
    return SStoredNumber{std::to_string(value), lowest <= value && value <= highest};
}

// A setting kept as a double takes a finite double entry, an integer entry
// of at most 53 bits, or text that is exactly a decimal number a double
// holds (no blanks, hex, "inf" or junk; not "1e400"). Named in the
// shortest form that reads back, text as written.
std::optional<SStoredNumber> StoredReal(const CSettingsMap& map, const std::string& key, double lowest,
                                        double highest)
{
    const std::string type = map.TypeNameForKeyOrEmpty(key);
    double value = 0;
    if (type == "double") {
        value = map.DoubleForKeyWithDefault(key, 0.0);
    } else if (type == "integer") {
        const int64_t whole = map.IntegerForKeyWithDefault(key, int64_t{0});
        if (whole < -(int64_t{1} << 53) || whole > (int64_t{1} << 53)) {
            return SStoredNumber{std::to_string(whole), false};
        }
        value = static_cast<double>(whole);
    } else if (type == "string") {
        const std::string text = WrittenText(map, key);
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (!orvelfuzz::IsDecimalText(text, true) || error != std::errc() || end != text.data() + text.size() ||
            !std::isfinite(value)) {
            return SStoredNumber{NamedText(text), false};
        }
    } else {
        return std::nullopt;
    }
    char text[32];
    const auto end = std::to_chars(text, text + sizeof(text), value).ptr;
    return SStoredNumber{std::string(text, end), std::isfinite(value) && lowest <= value && value <= highest};
}

// The maps a setting's path leads to, "*" taking each saved device the
// driver makes one for.
void MapsOnPath(const CSettingsMapPtr& map, const std::string& path, size_t from,
                std::vector<std::pair<CSettingsMapPtr, std::string>>& found)
{
    const size_t slash = path.find('/', from);
    if (slash == std::string::npos) {
        found.emplace_back(map, path.substr(from));
        return;
    }
    const std::string step = path.substr(from, slash - from);
    if (step != "*") {
        if (const CSettingsMapPtr next = map->ObjectForKey<CSettingsMap>(step)) {
            MapsOnPath(next, path, slash + 1, found);
        }
        return;
    }
    for (const std::string& key : map->GetKeys()) {
        const CSettingsMapPtr entry = map->ObjectForKey<CSettingsMap>(key);
        if (entry && CTDManager::SavedDeviceSensor(entry)) {
            MapsOnPath(entry, path, slash + 1, found);
        }
    }
}

// "name value" of each ranged setting whose stored number does not fit it.
std::vector<std::string> SettingsOutOfRange(const CSettingsMapPtr& prefs)
{
    std::vector<std::string> found;
    for (const SRangedSetting& setting : kRangedSettings) {
        std::vector<std::pair<CSettingsMapPtr, std::string>> entries;
        MapsOnPath(prefs, setting.path, 0, entries);
        for (const auto& [map, name] : entries) {
            const auto number = setting.stored == EStored::eInteger
                                    ? StoredInteger(*map, name, static_cast<int64_t>(setting.lowest),
                                                    static_cast<int64_t>(setting.highest))
                                    : StoredReal(*map, name, setting.lowest, setting.highest);
            if (number && !number->fits) {
                found.push_back(name + " " + number->text);
            }
        }
    }
    return found;
}

// The next `length` bytes of the input, fewer at its end.
std::string Take(const uint8_t*& data, size_t& size, size_t length)
{
    const size_t take = std::min(length, size);
    std::string bytes(reinterpret_cast<const char*>(data), take);
    data += take;
    size -= take;
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvelfuzz::RefuseAssertions("RestorePackage");
    // Which saved devices the driver makes depends on the models it has.
    InstallTouchModels();
    if (size < 4) {
        return 0;
    }
    const uint8_t entries = data[0];
    const size_t touchLength = static_cast<size_t>(data[1]) << 8 | data[2];
    data += 3;
    size -= 3;
    const std::string touch = Take(data, size, touchLength);
    const std::string versionLength = Take(data, size, 1);
    const std::string version = Take(data, size, versionLength.empty() ? 0 : static_cast<uint8_t>(versionLength[0]));
    const std::string pen = Take(data, size, size);

    const std::filesystem::path package = std::filesystem::path(orvelfuzz::ScratchFolder()) / "backup";
    std::error_code ec;
    std::filesystem::remove_all(package, ec);
    std::filesystem::create_directory(package, ec);
    const std::string folder = package.string() + "/";
    const bool hasTouch = (entries & 1) != 0;
    const std::string touchFile = folder + OPrefsArchiveDocument::kTouchPrefs;
    if (hasTouch) {
        orvelfuzz::ScratchFolderFile("backup/" + std::string(OPrefsArchiveDocument::kTouchPrefs), touch.data(),
                                     touch.size());
    }
    if (entries & 2) {
        orvelfuzz::ScratchFolderFile("backup/" + std::string(OPrefsArchiveDocument::kVersionFile), version.data(),
                                     version.size());
    }
    if (entries & 4) {
        orvelfuzz::ScratchFolderFile("backup/" + std::string(OPrefsArchiveDocument::kPenPrefs), pen.data(),
                                     pen.size());
    }

    OPrefsArchiveDocument document;
    SDocumentError error;
    const bool structure = document.verifyPackageStructure(package.string(), &error);
    if (structure != ((entries & 6) == 6)) {
        orvelfuzz::Fail("RestorePackage", "the package's structure is judged otherwise than its entries say");
    }
    (void)document.verifyMetaInfoAtPath(package.string(), &error);
    // What the restore promises of the touch preferences: it takes them
    // exactly when the driver's reader of its preference file reads them and
    // the driver keeps every setting as stored; of ones the driver reads but
    // would not keep a number of (one outside what its setting holds), the
    // refusal names such a setting and its number. Judged by the oracle's own
    // list of settings and ranges, not by the restore's check.
    error = SDocumentError();
    const bool taken = document.verifyPrefFiles(package.string(), &error);
    const CSettingsMapPtr read = hasTouch ? CPrefsManager::New(touchFile)->ReadPrefs() : nullptr;
    const bool driverReads = !hasTouch || static_cast<bool>(read);
    const std::vector<std::string> outOfRange = read ? SettingsOutOfRange(read) : std::vector<std::string>();
    if (taken != (driverReads && outOfRange.empty())) {
        orvelfuzz::Fail("RestorePackage", std::string("the restore ") + (taken ? "takes" : "refuses") +
                                              " the touch preferences, the driver " +
                                              (driverReads ? "reads" : "cannot read") + " them" +
                                              (outOfRange.empty() ? "" : " and would not keep " + outOfRange[0]));
    }
    if (!taken && driverReads &&
        std::none_of(outOfRange.begin(), outOfRange.end(), [&](const std::string& setting) {
            return error.recoverySuggestion == touchFile + " holds " + setting + ", which the setting does not take";
        })) {
        orvelfuzz::Fail("RestorePackage", "the refusal does not name a setting the driver would not keep: " +
                                              error.recoverySuggestion);
    }
    return 0;
}
