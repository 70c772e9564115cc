// A backup package to restore comes from anywhere: the utility checks its
// structure, reads its version file and its preference files, and takes the
// touch preferences only when they are ones the driver can read and keeps
// as they are. The
// package is a folder of the run's scratch folder made afresh per input.
// Input: a byte whose bits say which entries the package has (1 the touch
// preferences, 2 "version.plist", 4 the pen preferences), the touch
// preferences' length (two bytes, big-endian) and bytes, the version file's
// length (one byte) and text, then the pen preferences.
#include "Common/Settings/PrefsManager.h"
#include "Common/Settings/SettingsMap.h"
#include "Mac/Tidyhand/Source/PrefsArchiveDocument.h"
#include "fuzz/FuzzFile.h"
#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

// The device manager's settings the driver reads from its preference file
// and keeps as numbers, each with the numbers it can hold (as declared: all
// six are 16-bit unsigned). A stored number outside them the driver would
// not keep, so the restore must refuse the file. The oracle's own list, kept
// apart from the restore's check; a path goes through nested maps by "/".
struct SRangedSetting {
    const char* path;
    int64_t lowest;
    int64_t highest;
};

constexpr SRangedSetting kRangedSettings[] = {
    {"TDManager/GesturesF1F2TimeoutMS", 0, 65535},
    {"TDManager/GesturesPanScrollHysteresisMM", 0, 65535},
    {"TDManager/GesturesZoomHysteresisMM", 0, 65535},
    {"TDManager/GesturesRotateHysteresisDeg", 0, 65535},
    {"TDManager/TAFClickF1F2TimeoutMS", 0, 65535},
    {"TDManager/PHRCLevel", 0, 65535},
};

// The number an entry holds, as decimal text without leading zeros, and
// whether it lies within [lowest, highest]: an integer, or text whose
// first non-blank characters are one (a sign, then digits; "12abc" is 12),
// however many digits it has. None for anything else.
struct SStoredNumber {
    std::string text;
    bool fits = false;
};

std::optional<SStoredNumber> StoredNumber(const CSettingsMap& map, const std::string& key, int64_t lowest,
                                          int64_t highest)
{
    const std::string type = map.TypeNameForKeyOrEmpty(key);
    if (type == "integer") {
        const int64_t value = map.IntegerForKeyWithDefault(key, int64_t{0});
        return SStoredNumber{std::to_string(value), lowest <= value && value <= highest};
    }
    if (type != "string") {
        return std::nullopt;
    }
    const std::string text = map.StringForKeyWithDefault(key, std::string());
    size_t at = text.find_first_not_of(" \t\n\v\f\r");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    bool negative = false;
    if (text[at] == '+' || text[at] == '-') {
        negative = text[at] == '-';
        ++at;
    }
    const size_t digits = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        ++at;
    }
    if (at == digits) {
        return std::nullopt;
    }
    std::string magnitude = text.substr(digits, at - digits);
    magnitude.erase(0, std::min(magnitude.find_first_not_of('0'), magnitude.size() - 1));
    const bool zero = magnitude == "0";
    SStoredNumber number{(negative && !zero ? "-" : "") + magnitude, false};
    // Beyond 18 digits no setting's range reaches.
    if (magnitude.size() <= 18) {
        const int64_t value = (negative ? -1 : 1) * std::stoll(magnitude);
        number.fits = lowest <= value && value <= highest;
    }
    return number;
}

// "name value" of each ranged setting whose stored number does not fit it.
std::vector<std::string> SettingsOutOfRange(const CSettingsMapPtr& prefs)
{
    std::vector<std::string> found;
    for (const SRangedSetting& setting : kRangedSettings) {
        const std::string path = setting.path;
        CSettingsMapPtr map = prefs;
        size_t from = 0;
        for (size_t slash = path.find('/'); map && slash != std::string::npos; slash = path.find('/', from)) {
            map = map->ObjectForKey<CSettingsMap>(path.substr(from, slash - from));
            from = slash + 1;
        }
        const std::string name = path.substr(from);
        if (!map) {
            continue;
        }
        if (const auto number = StoredNumber(*map, name, setting.lowest, setting.highest); number && !number->fits) {
            found.push_back(name + " " + number->text);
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
            return error.recoverySuggestion == touchFile + " holds " + setting + ", which does not fit its type";
        })) {
        orvelfuzz::Fail("RestorePackage", "the refusal does not name a setting the driver would not keep: " +
                                              error.recoverySuggestion);
    }
    return 0;
}
