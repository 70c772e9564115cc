// A backup package to restore comes from anywhere: the utility checks its
// structure, reads its version file and its preference files, and takes the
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
#include "fuzz/FileElements.h"
#include "fuzz/FuzzFile.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/NumberText.h"
#include "fuzz/SavedDevices.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace {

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
