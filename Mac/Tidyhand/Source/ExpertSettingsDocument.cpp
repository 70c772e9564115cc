/*
 * Reads an expert-settings file only to list the applications it covers, and hands both export and
 * import to the pen-tablet driver as request packets sent through Send. Import runs from
 * readFromPath through readFromData to the table rows, then importButtonClicked, an optional
 * backup, doImport and close. Send records each reply status, which lastRequestStatus reports.
 */
#include "Mac/Tidyhand/Source/ExpertSettingsDocument.h"

#include "Common/Driver/PenDriverRequests.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Settings/SettingsMigration.h"
#include "Common/Settings/SettingsString.h"
#include "Mac/Common/Communication/MacDriverMessageSendPort.h"
#include "Mac/Common/Communication/MessagePortNames.h"
#include "Mac/Tidyhand/Source/TidyhandStrings.h"
#include "Platform/Alerts.h"
#include "Platform/Files.h"

std::vector<std::string> ExpertApplicationNames(const CSettingsMapPtr& root, const std::string& allApplications)
{
    std::vector<std::string> names;
    // Any missing level of the tree gives an empty list rather than an error.
    const CSettingsMapPtr os = root ? CSettingsMap::CastToMap(root->ObjectForKey("OSInterface")) : nullptr;
    const CSettingsMapPtr apps = os ? CSettingsMap::CastToMap(os->ObjectForKey("ApplicationMap")) : nullptr;
    if (!apps) {
        return names;
    }
    for (const std::string& key : apps->GetKeys()) {
        if (key.size() < 5 || key.compare(0, 5, "AppID") != 0) {
            continue;
        }
        uint64_t number = 0;
        // Reads the digits after the prefix, and stops once the value reaches 2^40 so a long digit
        // run cannot wrap. "AppID12" gives 12, while "AppID", "AppID0" and "AppIDx" all give 0.
        for (size_t i = 5; i < key.size() && key[i] >= '0' && key[i] <= '9' && number < (1ull << 40); ++i) {
            number = number * 10 + static_cast<uint64_t>(key[i] - '0');
        }
        const CSettingsMapPtr entry = CSettingsMap::CastToMap(apps->ObjectForKey(key));
        const std::string name = entry ? entry->StringForKeyWithDefault("ApplicationName", std::string()) : "";
        // Number 0 is listed under the all-applications name and any other under its
        // ApplicationName, or "" when the entry or name is absent.
        names.push_back(number != 0 ? name : allApplications);
    }
    return names;
}

uint16_t OExpertSettingsDocument::Send(CEventPacket& packet)
{
    CMacDriverMessageSendPort port;
    // A port that will not open and a send that fails both mark the packet failed, so the caller
    // sees a single status.
    if (port.Init(kQuillmarkMessageServerName, true) != ORVSTATUS_SUCCESS) {
        packet.SetStatus(ORVSTATUS_FAILURE);
    } else if (port.SendOrvelEvent(&packet) != ORVSTATUS_SUCCESS) {
        packet.SetStatus(ORVSTATUS_FAILURE);
    }
    mLastStatus = packet.Status();
    return mLastStatus;
}

bool OExpertSettingsDocument::writeToPath(const std::string& path, SDocumentError* error_O)
{
    CEventPacket request = PenDriverRequests::ExportExpertSettingsRequest(path);
    // Only the pen-tablet driver writes the file: a request it did not take
    // wrote nothing, and must not read as a saved document.
    if (Send(request) != ORVSTATUS_SUCCESS) {
        SetDocumentError(error_O, kCocoaErrorDomain, kErrorWriteFailed, path,
                         TidyhandLocalized("ExportExpertFailureMessage"));
        return false;
    }
    mFileLocation = path;
    return true;
}

bool OExpertSettingsDocument::readFromPath(const std::string& path, SDocumentError* error_O)
{
    const auto bytes = plat::ReadRegularFile(path, kMaxFileBytes, nullptr);
    if (!bytes) {
        SetDocumentError(error_O, kCocoaErrorDomain, kErrorUnreadableFile, path);
        return false;
    }
    // The location is kept before parsing, so a file that lists no applications still leaves it
    // set.
    mFileLocation = path;
    if (!readFromData(*bytes)) {
        SetDocumentError(error_O, kCocoaErrorDomain, kErrorUnreadableFile, path);
        return false;
    }
    return true;
}

bool OExpertSettingsDocument::readFromData(const std::string& bytes)
{
    // The previous contents are dropped first, so unparseable bytes leave no tree and an empty
    // name list.
    mSettingsContents.reset();
    if (CSettingsMapPtr root = CSettingsMap::ReadFromXMLBuffer(bytes)) {
        // A null migration result means the tree is used as read.
        mSettingsContents = SettingsMigration::MigratePen(root);
        if (!mSettingsContents) {
            mSettingsContents = root;
        }
    }
    mAppNameList = applicationNames();
    // An empty list makes the read fail, even for a well-formed file.
    return !mAppNameList->empty();
}

std::vector<std::string> OExpertSettingsDocument::applicationNames() const
{
    return ExpertApplicationNames(mSettingsContents, TidyhandLocalized("ImportExpertAllApplications"));
}

void OExpertSettingsDocument::windowControllerDidLoadNib()
{
    // The backup box starts checked each time the window loads.
    mCreateBackupBeforeImport = true;
}

std::string OExpertSettingsDocument::objectValueForRow(size_t row) const
{
    return mAppNameList && row < mAppNameList->size() ? (*mAppNameList)[row] : std::string();
}

void OExpertSettingsDocument::importButtonClicked()
{
    // The backup runs only when it is checked and a backup is set. The import then waits for the
    // backup's completion.
    if (mCreateBackupBeforeImport && mBackupFirst) {
        mBackupFirst([this](bool saved) { backupPrefsDidSave(saved); });
        return;
    }
    doImport();
}

void OExpertSettingsDocument::backupPrefsDidSave(bool saved)
{
    if (saved) {
        doImport();
    } else {
        // A backup that was not saved cancels the import and closes the document.
        close();
    }
}

void OExpertSettingsDocument::doImport()
{
    // With no file read, an empty path is sent.
    CEventPacket request = PenDriverRequests::ImportExpertSettingsRequest(mFileLocation.value_or(std::string()));
    plat::AlertRequest alert;
    if (Send(request) != ORVSTATUS_SUCCESS) {
        alert.style = plat::AlertStyle::Critical;
        alert.message = TidyhandLocalized("ImportExpertFailureMessage");
        alert.buttons = {TidyhandLocalized("ButtonNameClose")};
        plat::RunModalAlert(alert);
    } else {
        alert.style = plat::AlertStyle::Informational;
        alert.message = TidyhandLocalized("ImportExpertSuccessMessage");
        alert.informativeText = TidyhandLocalized("ImportExpertSuccessInformative");
        alert.buttons = {TidyhandLocalized("ButtonNameClose"), TidyhandLocalized("ButtonNameViewSettings")};
        // Only a return of 1 from the two-button success alert opens the control panel, and only
        // when that callback is set.
        if (plat::RunModalAlert(alert) == 1 && mOpenControlPanel) {
            mOpenControlPanel();
        }
    }
    // The document closes after either alert.
    close();
}
