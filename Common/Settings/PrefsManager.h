#pragma once

#include "Common/Foundation/OrvGeneric.h"
#include "Common/Settings/SettingsMap.h"
#include "Common/Settings/SettingsMigration.h"

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

// The node that reads and writes the touch preference file: the settings of
// the device manager's subtree as an XML settings map. Older files, whose
// version sits in a <TouchPrefs ver=...> wrapper and whose tags were named
// differently, are converted as they are read; every tree read is then
// brought up to the current layout.
//
// Not a child of any container: the driver root owns it and hands it out for
// its identifier.
class CPrefsManager : public COrvGeneric {
public:
    // A new manager for the file at the path; the caller owns it.
    static std::unique_ptr<CPrefsManager> New(const std::string& prefsLocation_I);

    ~CPrefsManager() override;

    // No children.
    CEventPacketRouter* GetChild(const OBJECT_KEY& key_I) override;
    // Every command is answered ORVSTATUS_METHOD_NOT_IMPLEMENTED.
    void PerformEventCommand(CEventPacket& event_IO) override;
    void Init() override;

    // Closes an open stream first (a failed close sets its failbit), then
    // opens the path; true when it opened. Derived managers may read from
    // elsewhere.
    virtual bool PrefReadStream(const std::string& path_I, std::ifstream& stream_IO);
    // The same for writing, truncating the file.
    virtual bool PrefWriteStream(const std::string& path_I, std::ofstream& stream_IO);

    // An empty path is reported and stored all the same.
    void SetPrefsLocation(std::string prefsLocation_I);
    const std::string& GetPrefsLocation() const { return mPrefsLocation; }

    // The file's settings, converted and migrated, from the one text read
    // through PrefReadStream (a file replaced meanwhile is not read again);
    // empty when the file is missing or empty, or is of no form this driver
    // reads (a file of today's form without a usable version is read as it
    // is, said in one line). The user's settings are never lost to the
    // defaults: a file that holds something
    // this driver cannot read is set aside as "<file>.unreadable" (or
    // ".unreadable-2" and on: nothing there is replaced) before anything is
    // saved in its place (an empty file of its mode and owner, as a first
    // start leaves); one that cannot even be opened, or not be set
    // aside, stays where it is and no save of this run replaces it. Either
    // is said in one line naming where the file is.
    CSettingsMapPtr ReadPrefs();

    // How both the driver and a restore read a preference file's bytes:
    // empty when they are not touch preferences this driver can read. Only
    // the bytes themselves count (a compressed file, say, is refused). A
    // file of today's form is judged by its own version element, whatever
    // it holds; only text of no such form is looked at for the older forms.
    // `unusable_O`: why settings of today's form give no usable version,
    // which the driver's reading of its file says in one line.
    static CSettingsMapPtr ReadPrefsText(const std::string& fileText_I,
                                         std::optional<SettingsMigration::SUnusableVersion>* unusable_O = nullptr);

    // Stamps the map with the current version (the caller's map changes) and
    // saves it over the file. Nothing happens for an empty map, or when the
    // process runs as the system. ORVSTATUS_SUCCESS when saved, or when
    // nothing had to be; else why not: ORVSTATUS_PREFS_ACCESS_DENIED
    // (refused by permissions), _BAD_WRITE (the write failed), _BAD_OPEN (no
    // file to save to), _BAD_VALUE (settings without an XML form), or what
    // kept a file unread in place (ReadPrefs): _ACCESS_DENIED, _BAD_OPEN or
    // _BAD (damaged, and not set aside).
    uint16_t WritePrefs(CSettingsMapPtr map_I);
    // The same, but a file that already holds exactly that text is left
    // alone.
    uint16_t WritePrefsIfChanged(CSettingsMapPtr map_I);

protected:
    explicit CPrefsManager(std::string prefsLocation_I);

private:
    uint16_t Write(CSettingsMapPtr map_I, bool ifChanged_I);
    // Keeps the file at the path from being saved over, saying why.
    void KeepUnread(uint16_t status_I, const std::string& why_I);

    std::string mPrefsLocation;
    // A file found at start that could not be read and stays in place: no
    // save replaces it while it is there. "" when there is none.
    std::string mKeptUnread;
    uint16_t mKeptStatus = 0;
    // A failed save is said once, until a save works again: a driver saves
    // at start, on requests and as it stops.
    bool mSaveFailureSaid = false;
};

// Text edits used to convert the oldest preference forms.
namespace PrefsText {

// Replaces the first occurrence of the pattern; false when there is none.
bool Replace(std::string& text_IO, const std::string& pattern_I, const std::string& replacement_I);

// Renames the first <old> to <new>, and then the first </old> (if any) to
// </new>; false, with nothing changed, when there is no <old>.
bool ReplaceTag(std::string& text_IO, const std::string& oldName_I, const std::string& newName_I);

} // namespace PrefsText
