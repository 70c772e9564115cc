// A backup package to restore comes from anywhere: the utility checks its
// structure, reads its version file (taken only when it writes its five
// numbers, each a whole one of 0 to 255, of a version past major 0 and not
// newer than the running one; refused naming the record, quoting its
// numbers as written) and its preference files, and takes the
// touch preferences only when they are ones the driver can read and keeps
// as they are: every saved setting of the device manager, of each saved
// device and of its model, as the driver's tables list them, holds a value
// the setting takes. The package is a folder of the run's scratch folder
// made afresh per input.
// Input: a byte whose bits say which entries the package has (1 the touch
// preferences, 2 "version.plist", 4 the pen preferences), the touch
// preferences' length (two bytes, big-endian) and bytes, the version file's
// length (one byte) and text, then the pen preferences.
#include "Common/DerazIrovud/TouchModels.h"
#include "Common/Devices/ClassFactory.h"
#include "Common/Devices/SettingTable.h"
#include "Common/Devices/TDManager.h"
#include "Common/Devices/TouchDevice.h"
#include "Common/Settings/PrefsManager.h"
#include "Common/Settings/SettingsMap.h"
#include "Mac/Tidyhand/Source/PrefsArchiveDocument.h"
#include "Platform/Bundle.h"
#include "fuzz/FileElements.h"
#include "fuzz/FuzzFile.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/NumberText.h"
#include "fuzz/SavedDevices.h"
#include "fuzz/VersionRecord.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace {

// The version the package is restored by: a bundle of the scratch folder
// (the replay's own has none, and a record of any version would be newer
// than none, refused whatever it holds).
constexpr uint8_t kRunning[5] = {100, 100, 100, 5, 0};

void UseRunningVersion()
{
    static const bool sSet = [] {
        const std::string bundle = orvelfuzz::ScratchFolder() + "/Tidyhand.app";
        std::error_code ec;
        std::filesystem::create_directories(bundle + "/Contents", ec);
        const std::string info = "<plist><dict><key>CFBundleVersion</key><string>100.100.100</string></dict></plist>";
        orvelfuzz::ScratchFolderFile("Tidyhand.app/Contents/Info.plist", info.data(), info.size());
        ::setenv("ORVEL_MAIN_BUNDLE", bundle.c_str(), 1);
        return true;
    }();
    (void)sSet;
}

// What the restore makes of the version record: taken only when it writes
// every one of its five numbers, each a whole one of 0 to 255, and is no
// newer than the running version and of a major version past 0; a record
// refused is named, and where it writes its five numbers as numbers, quoted
// as it writes them, the release kind too.
void CheckVersionVerdict(const std::string& version, const std::string& versionFile, bool hasVersion, bool taken,
                         const SDocumentError& error)
{
    const orvelfuzz::SVersionRecord record = hasVersion ? orvelfuzz::ReadVersionRecord(version) : orvelfuzz::SVersionRecord();
    bool due = record.Whole();
    if (due) {
        const uint8_t recorded[5] = {*record.numbers[0], *record.numbers[1], *record.numbers[2], *record.numbers[3],
                                     *record.numbers[4]};
        due = recorded[0] != 0 && !std::lexicographical_compare(std::begin(kRunning), std::end(kRunning),
                                                                std::begin(recorded), std::end(recorded));
    }
    if (taken != due) {
        orvelfuzz::Fail("RestorePackage", std::string("the version record is ") + (taken ? "taken" : "refused") +
                                              " where it is due to be " + (due ? "taken" : "refused") + ": " +
                                              error.recoverySuggestion);
    }
    if (taken || !record.dictionary) {
        return;
    }
    if (error.filePath != versionFile) {
        orvelfuzz::Fail("RestorePackage", "a version record refused naming " + error.filePath + ", not the record");
    }
    const std::optional<std::string> written = record.Written();
    if (written && error.recoverySuggestion.find("from driver version " + *written) == std::string::npos) {
        orvelfuzz::Fail("RestorePackage", "a version record refused without quoting its numbers as written (" +
                                              *written + "): " + error.recoverySuggestion);
    }
    for (const std::string& key : record.missing) {
        if (error.recoverySuggestion.find(key) == std::string::npos) {
            orvelfuzz::Fail("RestorePackage", "a version record without " + key + " refused not saying so: " +
                                                  error.recoverySuggestion);
        }
    }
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
    UseRunningVersion();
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
    error = SDocumentError();
    CheckVersionVerdict(version, folder + OPrefsArchiveDocument::kVersionFile, (entries & 2) != 0,
                        document.verifyMetaInfoAtPath(package.string(), &error), error);
    // What the restore promises of the touch preferences: it takes them
    // exactly when the driver's reader of its preference file reads them and
    // the driver reads every element as written, at every depth; of ones the
    // driver reads but not as written, the refusal names such an element,
    // what it holds and why. What stands where the driver's tables say; the
    // elements are judged here from the file's own, not by the restore's
    // check nor the driver's judge.
    error = SDocumentError();
    const bool taken = document.verifyPrefFiles(package.string(), &error);
    CSettingsMapPtr read;
    if (hasTouch) {
        // The driver's reading says what it makes of the file's version.
        const orvelfuzz::CLogLines said;
        read = CPrefsManager::New(touchFile)->ReadPrefs();
        orvelfuzz::CheckVersionLine("RestorePackage", touch, touchFile, said.Lines());
    }
    const bool driverReads = !hasTouch || static_cast<bool>(read);
    const std::vector<orvelfuzz::SRefusedElement> refused =
        read ? orvelfuzz::CRefusedElements(orvelfuzz::CFileDocument(touch, read), read, "RestorePackage").All()
             : std::vector<orvelfuzz::SRefusedElement>();
    if (taken != (driverReads && refused.empty())) {
        orvelfuzz::Fail("RestorePackage", std::string("the restore ") + (taken ? "takes" : "refuses") +
                                              " the touch preferences, the driver " +
                                              (driverReads ? "reads" : "cannot read") + " them" +
                                              (refused.empty() ? "" : " and would not read as written " +
                                                                          refused[0].place + " " + refused[0].shown));
    }
    if (!taken && driverReads &&
        std::none_of(refused.begin(), refused.end(), [&](const orvelfuzz::SRefusedElement& element) {
            return error.recoverySuggestion == touchFile + " holds " + element.place + " " + element.shown +
                                                   ", which does not fit (" + element.reason + ")";
        })) {
        orvelfuzz::Fail("RestorePackage", "the refusal does not name an element the driver would not read as written: " +
                                              error.recoverySuggestion);
    }
    return 0;
}
