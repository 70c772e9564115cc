#pragma once

#include "Common/Settings/SettingsMap.h"
#include "Mac/Tidyhand/Source/DocumentError.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class CEventPacket;

// The pen-tablet driver's expert-settings file (document type "Tablet Expert
// Settings"). The utility never writes or applies its bytes: an export asks
// the pen-tablet driver to save its settings to a path, an import shows the
// applications the file holds settings for and asks the driver to read it.
class OExpertSettingsDocument {
public:
    static constexpr const char* kDocumentType = "Tablet Expert Settings";
    static constexpr const char* kWindowNibName = "ImportExpertSettings";
    // The most of a file that is read; an expert file is a few hundred kB.
    static constexpr size_t kMaxFileBytes = 32u * 1024u * 1024u;

    OExpertSettingsDocument() = default;

    // --- Export ---------------------------------------------------------------
    // Asks the pen-tablet driver to save its settings at `path`. False, with
    // an error, when the driver cannot be reached or answers non-zero.
    bool writeToPath(const std::string& path, SDocumentError* error_O);

    // --- Import ---------------------------------------------------------------
    bool readFromPath(const std::string& path, SDocumentError* error_O);
    // True when the bytes hold settings for at least one application.
    bool readFromData(const std::string& bytes);
    std::vector<std::string> applicationNames() const;

    void windowControllerDidLoadNib();
    size_t numberOfRows() const { return mAppNameList ? mAppNameList->size() : 0; }
    std::string objectValueForRow(size_t row) const;
    bool shouldSelectRow(size_t) const { return false; }

    void backupCheckboxClicked(bool on) { mCreateBackupBeforeImport = on; }
    bool createBackupBeforeImport() const { return mCreateBackupBeforeImport; }
    void importButtonClicked();
    void backupPrefsDidSave(bool saved);
    void cancelButtonClicked() { close(); }
    // Sends the import request and tells the user how it went.
    void doImport();

    void close() { mClosed = true; }
    bool isClosed() const { return mClosed; }
    const std::optional<std::string>& fileLocation() const { return mFileLocation; }

    // The backup that may come first: given the completion to call with
    // whether the package was saved (the application delegate's backup).
    using BackupFirst = std::function<void(std::function<void(bool saved)> done)>;
    void setBackupFirst(BackupFirst backup) { mBackupFirst = std::move(backup); }
    // Opens the control panel's settings.
    void setOpenControlPanel(std::function<void()> open) { mOpenControlPanel = std::move(open); }

    // The reply status of the last request (0xFFFF when it could not be sent).
    uint16_t lastRequestStatus() const { return mLastStatus; }

private:
    uint16_t Send(CEventPacket& packet);

    CSettingsMapPtr mSettingsContents;
    std::optional<std::vector<std::string>> mAppNameList;
    bool mCreateBackupBeforeImport = false;
    bool mClosed = false;
    std::optional<std::string> mFileLocation;
    BackupFirst mBackupFirst;
    std::function<void()> mOpenControlPanel;
    uint16_t mLastStatus = 0;
};

// The names an expert-settings tree lists: "OSInterface" / "ApplicationMap"
// / "AppID<n>" / "ApplicationName", in key order; number 0 is every
// application, named by `allApplications`.
std::vector<std::string> ExpertApplicationNames(const CSettingsMapPtr& root, const std::string& allApplications);
