#include "Common/Settings/PrefsManager.h"

#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/MacPaths.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Settings/PrefsLocations.h"
#include "Common/Settings/SettingsFileWriter.h"
#include "Common/Settings/SettingsMigration.h"
#include "Common/Settings/XmlUtils.h"
#include "Platform/Diagnostics.h"
#include "Platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kVersionKey = "TouchPrefsVersion";

// Preference files are a few kilobytes; anything near this is not one, and
// must not make us allocate whatever a stray file's size says.
constexpr std::streamoff kMaxPrefsFileSize = std::streamoff(64) << 20;

// The bytes of the whole file; none when it is larger than any preference
// file (it is not read then).
std::optional<std::string> ReadStreamBytes(std::ifstream& stream_IO)
{
    stream_IO.seekg(0, std::ios::end);
    const std::streamoff size = stream_IO.tellg();
    stream_IO.seekg(0, std::ios::beg);
    if (size > kMaxPrefsFileSize) {
        return std::nullopt;
    }
    if (size <= 0 || !stream_IO) {
        return std::string();
    }
    std::string bytes(static_cast<size_t>(size), '\0');
    stream_IO.read(bytes.data(), size);
    bytes.resize(static_cast<size_t>(std::max<std::streamsize>(stream_IO.gcount(), 0)));
    return bytes;
}

// <TouchPrefsVersion ...>v</TouchPrefsVersion>, in text that is no document
// (an older form's elements without a root, or a damaged file).
std::string ElementFormVersion(const std::string& text_I)
{
    static const std::string kOpen = "<TouchPrefsVersion";
    static const std::string kClose = "</TouchPrefsVersion>";
    const size_t open = text_I.find(kOpen);
    if (open == std::string::npos) {
        return std::string();
    }
    const size_t gt = text_I.find('>', open + kOpen.size());
    if (gt == std::string::npos) {
        return std::string();
    }
    const size_t close = text_I.find(kClose, gt + 1);
    if (close == std::string::npos) {
        return std::string();
    }
    return text_I.substr(gt + 1, close - gt - 1);
}

// Cuts a wrapper whose start tag ends at `contentStart` down to its content,
// when the closing tag follows.
void CutWrapper(std::string& text_IO, size_t contentStart_I)
{
    static const std::string kClose = "</TouchPrefs>";
    const size_t close = text_IO.find(kClose, contentStart_I);
    if (close == std::string::npos) {
        return;
    }
    text_IO.erase(close);
    text_IO.erase(0, contentStart_I);
}

// <TouchPrefs ver="v">...</TouchPrefs>
std::string QuotedWrapperVersion(std::string& text_IO)
{
    static const std::string kOpen = "<TouchPrefs ver=\"";
    static const std::string kEnd = "\">";
    const size_t open = text_IO.find(kOpen);
    if (open == std::string::npos) {
        return std::string();
    }
    const size_t valueStart = open + kOpen.size();
    const size_t end = text_IO.find(kEnd, valueStart);
    if (end == std::string::npos) {
        return std::string();
    }
    std::string version = text_IO.substr(valueStart, end - valueStart);
    CutWrapper(text_IO, end + kEnd.size());
    return version;
}

// <TouchPrefs ver=v>...</TouchPrefs>
std::string UnquotedWrapperVersion(std::string& text_IO)
{
    static const std::string kOpen = "<TouchPrefs ver=";
    const size_t open = text_IO.find(kOpen);
    if (open == std::string::npos) {
        return std::string();
    }
    const size_t valueStart = open + kOpen.size();
    const size_t gt = text_IO.find('>', valueStart);
    if (gt == std::string::npos) {
        return std::string();
    }
    std::string version = text_IO.substr(valueStart, gt - valueStart);
    CutWrapper(text_IO, gt + 1);
    return version;
}

// Versions 0 and 1 wrote the override flag as a bare open tag and named the
// key slots with digits, which XML does not allow.
void ConvertOldestForm(std::string& text_IO)
{
    while (PrefsText::Replace(text_IO, "<TouchOverride>", "<TouchOverride/>")) {
    }
    static const char* const kRenames[][2] = {{"0", "K0"}, {"1", "K1"}, {"2", "K2"}, {"3", "K3"}};
    for (const auto& rename : kRenames) {
        while (PrefsText::ReplaceTag(text_IO, rename[0], rename[1])) {
        }
    }
}

// The status of a file that could not be opened or saved: refused by
// permissions, else `otherwise_I`.
uint16_t StatusOfError(int error_I, uint16_t otherwise_I)
{
    return error_I == EACCES || error_I == EPERM || error_I == EROFS ? ORVSTATUS_PREFS_ACCESS_DENIED : otherwise_I;
}

} // namespace

namespace PrefsText {

bool Replace(std::string& text_IO, const std::string& pattern_I, const std::string& replacement_I)
{
    if (text_IO.size() < pattern_I.size()) {
        return false;
    }
    const size_t at = text_IO.find(pattern_I);
    if (at == std::string::npos) {
        return false;
    }
    text_IO.replace(at, pattern_I.size(), replacement_I);
    return true;
}

bool ReplaceTag(std::string& text_IO, const std::string& oldName_I, const std::string& newName_I)
{
    if (!Replace(text_IO, "<" + oldName_I + ">", "<" + newName_I + ">")) {
        return false;
    }
    Replace(text_IO, "</" + oldName_I + ">", "</" + newName_I + ">");
    return true;
}

} // namespace PrefsText

std::unique_ptr<CPrefsManager> CPrefsManager::New(const std::string& prefsLocation_I)
{
    return std::unique_ptr<CPrefsManager>(new CPrefsManager(prefsLocation_I));
}

CPrefsManager::CPrefsManager(std::string prefsLocation_I)
    : COrvGeneric(EObjectIDPrefsMgr), mPrefsLocation(std::move(prefsLocation_I))
{
}

CPrefsManager::~CPrefsManager() = default;

CEventPacketRouter* CPrefsManager::GetChild(const OBJECT_KEY&)
{
    return nullptr;
}

void CPrefsManager::PerformEventCommand(CEventPacket& event_IO)
{
    event_IO.SetStatus(ORVSTATUS_METHOD_NOT_IMPLEMENTED);
}

void CPrefsManager::Init() {}

bool CPrefsManager::PrefReadStream(const std::string& path_I, std::ifstream& stream_IO)
{
    if (stream_IO.is_open()) {
        stream_IO.close();
    }
    // A successful open clears what a failed close left.
    stream_IO.open(path_I, std::ios::in);
    return stream_IO.is_open();
}

bool CPrefsManager::PrefWriteStream(const std::string& path_I, std::ofstream& stream_IO)
{
    if (stream_IO.is_open()) {
        stream_IO.close();
    }
    stream_IO.open(path_I, std::ios::out | std::ios::trunc);
    return stream_IO.is_open();
}

void CPrefsManager::SetPrefsLocation(std::string prefsLocation_I)
{
    ORV_ASSERT(!prefsLocation_I.empty());
    mPrefsLocation = std::move(prefsLocation_I);
}

namespace {

// A file parsed whole as it is held (the declaration, if any, with it), when
// its root is a map of settings: of today's form, or the wrapper of an
// older form that is a document all the same.
struct SParsedFile {
    CSettingsMapPtr settings;
    // The wrapper's version (<TouchPrefs ver=...>), as parsed.
    std::string olderVersion;
};

// Quiet: text that does not parse may be of an older form, which is no XML
// document, and reads all the same.
SParsedFile ParseWhole(const std::string& wholeText_I)
{
    std::string why;
    long line = 0;
    try {
        const XmlUtils::DocHolder document(XmlUtils::LoadXmlDocumentFromMemoryWithErr(wholeText_I, why, line));
        XmlUtils::_xmlNode* root = document ? XmlUtils::GetRootElement(document.get()) : nullptr;
        // A property list is no form of these files.
        if (root == nullptr || XmlUtils::GetNodeName(root) == "plist") {
            return {};
        }
        SParsedFile parsed{CSettingsMap::CastToMap(CSettingsObject::ReadFromXMLDocument(document.get())), {}};
        if (XmlUtils::GetNodeName(root) == "TouchPrefs") {
            parsed.olderVersion = XmlUtils::GetNodeAttribValue(root, "ver");
        }
        return parsed;
    } catch (const std::exception&) {
        return {};
    }
}

bool IsOlderVersion(const std::string& version_I)
{
    return version_I == "0" || version_I == "1" || version_I == "2";
}

// The settings of a preference file's text, converted and migrated. A file
// parsed whole (from `wholeText`) is of today's form, judged by its own
// version element as every element is, whatever version it holds (one it
// cannot use, or none, leaves it read as it is, `unusable_O` saying why);
// but the wrapper of an older form, whose version (0 to 2) is its own.
// Only text that is no such document is looked at for the marks of the
// older forms (in `text`, up to its first NUL, as a file is read), which
// are converted to the settings of version 2.
CSettingsMapPtr ParsePrefsText(std::string text, const std::optional<std::string>& wholeText,
                               std::optional<SettingsMigration::SUnusableVersion>* unusable_O)
{
    if (unusable_O != nullptr) {
        unusable_O->reset();
    }
    const SParsedFile whole = wholeText ? ParseWhole(*wholeText) : SParsedFile();
    if (whole.settings && IsOlderVersion(whole.olderVersion)) {
        // Those versions kept theirs outside the settings: nothing to say.
        return SettingsMigration::MigrateTouch(whole.settings);
    }
    if (whole.settings) {
        bool unversioned = false;
        SettingsMigration::MigrateTouch(whole.settings, &unversioned);
        if (unusable_O != nullptr && unversioned) {
            // Untouched then: the entry is the file's.
            *unusable_O = SettingsMigration::UnusableTouchVersion(*whole.settings);
        }
        return whole.settings;
    }

    std::string version = ElementFormVersion(text);
    if (version.empty()) {
        version = QuotedWrapperVersion(text);
    }
    if (version.empty()) {
        version = UnquotedWrapperVersion(text);
    }
    if (version == "0" || version == "1") {
        ConvertOldestForm(text);
        version = "2";
    }
    if (version == "2") {
        return SettingsMigration::MigrateTouch(CSettingsMap::ReadFromXMLBuffer("<root>" + text + "</root>"));
    }
    // Damaged where it holds a version's mark: parsed once more to say the
    // parser's own words.
    if (wholeText && !version.empty()) {
        const XmlUtils::DocHolder said(XmlUtils::LoadXmlDocumentFromMemory(*wholeText));
    }
    return nullptr;
}

} // namespace

CSettingsMapPtr CPrefsManager::ReadPrefs()
{
    mKeptUnread.clear();
    mKeptStatus = ORVSTATUS_SUCCESS;
    if (mPrefsLocation.empty()) {
        return nullptr;
    }
    // Whatever is there but cannot be read is not ours to replace: it is
    // kept, and this run saves nothing over it. A pipe or device is not
    // opened at all: that could wait for ever.
    const auto unopened = [this](int error) {
        KeepUnread(StatusOfError(error, ORVSTATUS_PREFS_BAD_OPEN),
                   std::string("cannot be opened (") + std::strerror(error) + ")");
        return nullptr;
    };
    struct stat st {};
    if (::stat(mPrefsLocation.c_str(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            return nullptr;   // nothing saved yet
        }
        return unopened(error);
    }
    if (!S_ISREG(st.st_mode)) {
        KeepUnread(ORVSTATUS_PREFS_BAD_OPEN, "are not a regular file");
        return nullptr;
    }
    std::ifstream stream;
    errno = 0;
    if (!PrefReadStream(mPrefsLocation, stream)) {
        return unopened(errno != 0 ? errno : EACCES);
    }
    const std::optional<std::string> bytes = ReadStreamBytes(stream);
    stream.close();

    CSettingsMapPtr map;
    std::optional<SettingsMigration::SUnusableVersion> unusable;
    if (bytes) {
        // The bytes read are the ones judged: today's form parsed whole, as
        // a restore reads them, and the older forms' marks. Read again, a
        // file replaced meanwhile (by a restore) was judged from two texts.
        map = ParsePrefsText(std::string(bytes->c_str()), *bytes, &unusable);
    }
    if (map && unusable) {
        // Nothing is lost: the next save writes them with the version.
        plat::Syslog(plat::LogLevel::Error, "The touch preferences " + mPrefsLocation + " give no usable version" +
                                                (unusable->shown.empty() ? std::string()
                                                                         : ": TouchPrefsVersion " + unusable->shown +
                                                                               " does not fit (" + unusable->reason +
                                                                               ")") +
                                                "; they are read as they are.");
    }
    // An empty or blank file holds nothing to lose.
    if (map || (bytes && bytes->find_first_not_of(" \t\r\n") == std::string::npos)) {
        return map;
    }
    // Damaged: moved aside before anything is saved in its place. The
    // parser's own words go to the log; this is the one line a person reads.
    const std::string aside = PrefsLocations::SetAsideUnreadable(mPrefsLocation);
    if (aside.empty()) {
        const int error = errno;
        KeepUnread(ORVSTATUS_PREFS_BAD, std::string("cannot be read, nor set aside (") + std::strerror(error) + ")");
        return nullptr;
    }
    // Its place is left as a first start leaves it, an empty file, with the
    // old one's mode and owner for the saves to keep.
    const mode_t mode = st.st_mode & 07777;
    if (plat::CreateFile(mPrefsLocation, "", mode) && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
        plat::SetAttributes(mPrefsLocation, st.st_uid, st.st_gid, mode);
    }
    plat::Syslog(plat::LogLevel::Error, "The touch preferences " + mPrefsLocation +
                                            " cannot be read; they were set aside as " + aside +
                                            " and the defaults are used.");
    return nullptr;
}

void CPrefsManager::KeepUnread(uint16_t status_I, const std::string& why_I)
{
    mKeptStatus = status_I;
    mKeptUnread = mPrefsLocation;
    plat::Syslog(plat::LogLevel::Error, "The touch preferences " + mPrefsLocation + " " + why_I +
                                            "; the defaults are used and nothing is saved over them.");
}

CSettingsMapPtr CPrefsManager::ReadPrefsText(const std::string& fileText_I,
                                             std::optional<SettingsMigration::SUnusableVersion>* unusable_O)
{
    if (unusable_O != nullptr) {
        unusable_O->reset();
    }
    if (fileText_I.empty() || fileText_I.size() > static_cast<size_t>(kMaxPrefsFileSize)) {
        return nullptr;
    }
    return ParsePrefsText(std::string(fileText_I.c_str()), fileText_I, unusable_O);
}

uint16_t CPrefsManager::WritePrefs(CSettingsMapPtr map_I)
{
    return Write(std::move(map_I), false);
}

uint16_t CPrefsManager::WritePrefsIfChanged(CSettingsMapPtr map_I)
{
    return Write(std::move(map_I), true);
}

uint16_t CPrefsManager::Write(CSettingsMapPtr map_I, bool ifChanged_I)
{
    if (!map_I || PrefsLocations::IsRunningAsSystem()) {
        return ORVSTATUS_SUCCESS;
    }
    if (!mKeptUnread.empty() && mKeptUnread == mPrefsLocation) {
        struct stat st {};
        if (::lstat(mPrefsLocation.c_str(), &st) == 0) {
            return mKeptStatus;   // said as it was read
        }
        mKeptUnread.clear();   // moved away by its owner: the place is free
    }
    map_I->SetKeyAndInteger(kVersionKey, ImportFileVersionTouch);
    // The whole text first, so that the old file is replaced only by a
    // complete one.
    std::string text;
    try {
        text = map_I->GetXMLString(std::string());
    } catch (const std::exception&) {
        text.clear();
    }
    // Every save is flushed to disk: a start that changed nothing need not
    // wait for that.
    if (ifChanged_I && !text.empty() &&
        plat::ReadRegularFile(mPrefsLocation, static_cast<size_t>(kMaxPrefsFileSize), nullptr) == text) {
        return ORVSTATUS_SUCCESS;
    }
    // A folder removed while the driver runs is made again, so that the
    // settings changed since are not lost.
    const std::string folder = MacPaths::DeleteLastPathComponent(mPrefsLocation);
    if (!folder.empty() && !plat::IsDirectory(folder)) {
        const mode_t mode = MacPaths::LastPathComponent(folder) == PrefsLocations::kTabletFolderName ? 0775 : 0755;
        plat::CreateDirectory(folder, true, mode);
    }
    // "<file>: <reason>" of a save that did not happen; "" once saved.
    std::string failed;
    uint16_t status = ORVSTATUS_SUCCESS;
    if (mPrefsLocation.empty()) {
        // No file could be made at start: said with the file that was meant.
        failed = PrefsLocations::UnmadeTouchPrefsFile();
        if (failed.empty()) {
            failed = std::string(PrefsLocations::kTouchPrefsFileName) + ": there is no preferences folder";
        }
        status = ORVSTATUS_PREFS_BAD_OPEN;
    } else if (text.empty()) {
        failed = mPrefsLocation + ": the settings could not be written out";
        status = ORVSTATUS_PREFS_BAD_VALUE;
    } else if (!SettingsFileWriter::ReplaceFileContents(mPrefsLocation, text)) {
        const int error = errno;
        failed = mPrefsLocation + ": " + std::strerror(error);
        status = StatusOfError(error, ORVSTATUS_PREFS_BAD_WRITE);
    }
    if (failed.empty()) {
        mSaveFailureSaid = false;
    } else if (!mSaveFailureSaid) {
        // The old file is kept as it was; the next save tries again.
        mSaveFailureSaid = true;
        plat::Syslog(plat::LogLevel::Error, "Unable to save the touch preferences to " + failed + ".");
    }
    return status;
}
