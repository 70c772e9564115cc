/*
 * Builds and serves the table behind the per-application gesture file. LoadFromSettings clears the
 * table, loads the "others" record first and then every other record. Plain records and base
 * version sets start each gesture from the default entry's command, and other version sets start
 * from their record's base set. Alt forms come from the set's own "Alt" maps or else from the
 * default entry. GetAppCommands finds an entry by exact, plain and substring matches before
 * falling back to "others", then ChooseSet picks a version set by the application's version.
 * Returned references into the table do not survive the next load, which clears it.
 */
#include "Common/Commands/ApplicationGestures.h"

#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/EventPacketRouter.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvNotice.h"
#include "Common/Foundation/SingleInstance.h"
#include "Common/Foundation/StringUtilities.h"
#include "Common/Settings/SettingsArray.h"
#include "Common/Settings/SettingsMap.h"

#include <cmath>
#include <vector>

namespace {

using EAppGesture = CAppGestureCommand::EAppGesture;

// Gestures the file can name, "RotateCW" to "GrabberHand".
constexpr int kFileGestureCount = 11;

// The touch-device manager's OEM rotation threshold in degrees.
constexpr auto kParameterIDThreshRotationDegrees = static_cast<EEventIdentifier>(484);

bool IsRotation(EAppGesture gesture)
{
    return gesture == eAppGestureRotateCW || gesture == eAppGestureRotateCCW;
}

// Returns a copy, not a reference. A gesture missing from the map gives a default command whose
// gesture is eAppGestureMax, so IsValid() is false.
CAppGestureCommand CommandFor(const CApplicationGestures::CommandMap& commands, EAppGesture gesture)
{
    const auto it = commands.find(gesture);
    return it != commands.end() ? it->second : CAppGestureCommand();
}

// Keys the table the same way lookups build their keys, lower-cased, so a record named "Others" in
// any case still counts as the default entry. With "immersive" set it becomes "others:metro",
// which is loaded as an ordinary record.
std::string RecordIdentifier(const CSettingsMap& record)
{
    return CApplicationGestures::MakeExtendedIdentifier(record.StringForKeyWithDefault("identifier", ""),
                                                        record.StringForKeyWithDefault("auxidentifier", ""),
                                                        record.StringForKeyWithDefault("ostype", ""),
                                                        record.BoolForKeyWithDefault("immersive", false));
}

// The maps of an array; other items are passed over.
std::vector<CSettingsMapPtr> MapsOf(const CSettingsArray& array)
{
    std::vector<CSettingsMapPtr> maps;
    for (size_t i = 0; i < array.ObjectCount(); ++i) {
        if (CSettingsMapPtr map = array.ObjectForIndex<CSettingsMap>(i)) {
            maps.push_back(std::move(map));
        }
    }
    return maps;
}

} // namespace

CApplicationGestures* CApplicationGestures::SharedInstance()
{
    // The factory installed through PlatformSeam makes the subclass. The file is read once, when
    // the instance is first made, and a null result is passed on without loading.
    return CSingleInstance<CApplicationGestures>::Holder().Get([]() -> std::unique_ptr<CApplicationGestures> {
        std::unique_ptr<CApplicationGestures> made = PlatformSeam::Required()();
        if (made) {
            made->LoadAndParseXML();
        }
        return made;
    });
}

void CApplicationGestures::DisposeInstance()
{
    CSingleInstance<CApplicationGestures>::Holder().Dispose();
}

CApplicationGestures::CApplicationGestures() = default;

CApplicationGestures::~CApplicationGestures() = default;

// Defaults ------------------------------------------------------------------

double CApplicationGestures::GetDefaultStepAmount(EAppGesture gesture)
{
    // In this file only LoadDefaultEntry reads these defaults; other entries get them by starting
    // from its commands.
    if (IsRotation(gesture)) {
        return 15.0;
    }
    if (gesture == eAppGestureZoomIn || gesture == eAppGestureZoomOut) {
        return 5.0;
    }
    return 1.0;
}

double CApplicationGestures::GetDefaultMultiplierAmount(EAppGesture)
{
    return 1.0;
}

double CApplicationGestures::GetDefaultGranularity(EAppGesture)
{
    return 1.0;
}

bool CApplicationGestures::GetDefaultDiscrete(EAppGesture)
{
    return false;
}

double CApplicationGestures::GetDefaultThresholdAmount(EAppGesture gesture)
{
    // 360 until LoadOEMDefaults takes a non-zero value. Gestures other than rotation have no
    // threshold.
    return IsRotation(gesture) ? mDefaultRotationThreshold : 0.0;
}

// Lookup --------------------------------------------------------------------

CAppGestureCommand CApplicationGestures::GetCommandForCurrentApplication(EAppGesture gesture, bool alt)
{
    const SAppCommands& set = GetAppCommandsForCurrentApplication();
    return CommandFor(alt ? set.mAltCommands : set.mCommands, gesture);
}

ECommandType CApplicationGestures::GetAutoBehaviorForCurrentApplication()
{
    return GetAppCommandsForCurrentApplication().mAutoBehavior;
}

int CApplicationGestures::CompareVersions(const FileVersion& a, const FileVersion& b)
{
    // Example: 2.1.0 against 2.0.9 first differs at the minor part, 1 > 0, so the result is 1 and
    // the variation is never compared.
    const uint8_t left[] = {a.Major(), a.Minor(), a.Variation()};
    const uint8_t right[] = {b.Major(), b.Minor(), b.Variation()};
    for (size_t i = 0; i < 3; ++i) {
        if (left[i] != right[i]) {
            return left[i] > right[i] ? 1 : -1;
        }
    }
    return 0;
}

std::string CApplicationGestures::MakeExtendedIdentifier(const std::string& identifier, const std::string& subName,
                                                         const std::string& osType, bool immersive)
{
    // Example: ("App", "Sub", "", true) gives "app<sub:metro". All parts empty with immersive
    // false gives "", which GetAppCommands treats as no identifier.
    std::string result = identifier;
    if (!subName.empty()) {
        result += "<" + subName;
    }
    if (!osType.empty()) {
        result += "|" + osType;
    }
    if (immersive) {
        result += ":metro";
    }
    StringUtilities::ToLower(result);
    return result;
}

const CApplicationGestures::SAppCommands& CApplicationGestures::GetAppCommands(const std::string& identifier,
                                                                               const std::string& subName,
                                                                               bool immersive,
                                                                               const std::string& versionText) const
{
    // The flag limits this check to once per load; LoadFromSettings clears it.
    if (!mReportedMissingDefault && mAppGestureCommands.count(kDefaultEntryName) == 0) {
        mReportedMissingDefault = true;
        ORV_SAY_ONCE("The application gestures file has no \"others\" entry, or cannot be read; gestures do "
                     "nothing in an application it does not name.");
    }
    const FileVersion version(versionText);

    // No OS type is ever passed here, so the keys tried are the identifier with its sub-name, the
    // identifier alone, then "others", each with the immersive suffix.
    const std::string exact = MakeExtendedIdentifier(identifier, subName, std::string(), immersive);
    if (!exact.empty()) {
        if (const auto it = mAppGestureCommands.find(exact); it != mAppGestureCommands.end()) {
            return ChooseSet(it->second, version);
        }
    }
    const std::string plain = MakeExtendedIdentifier(identifier, std::string(), std::string(), immersive);
    if (!plain.empty()) {
        if (const auto it = mAppGestureCommands.find(plain); it != mAppGestureCommands.end()) {
            return ChooseSet(it->second, version);
        }
        // The first key that the identifier contains, in key order: not
        // necessarily the closest match.
        if (subName.empty()) {
            for (const auto& [key, sets] : mAppGestureCommands) {
                // Example: key "edit" matches plain "texteditor". Because std::map iterates in
                // sorted order, a key "ed" would be tried, and matched, before "edit".
                if (key.size() <= plain.size() && plain.find(key) != std::string::npos) {
                    return ChooseSet(sets, version);
                }
            }
        }
    }
    // When immersive this is "others:metro", which only an ordinary record with that identifier
    // provides; LoadDefaultEntry stores plain "others" only.
    const std::string fallback = MakeExtendedIdentifier(kDefaultEntryName, std::string(), std::string(), immersive);
    if (const auto it = mAppGestureCommands.find(fallback); it != mAppGestureCommands.end()) {
        return ChooseSet(it->second, version);
    }
    return mEmptySet;
}

const CApplicationGestures::SAppCommands& CApplicationGestures::ChooseSet(const VersionSets& sets,
                                                                          const FileVersion& version) const
{
    // The highest minimum version the application has reached; on a tie
    // the later key.
    const SAppCommands* best = nullptr;
    // Example: sets "0.0.0", "2.0.0" and "3.1.0" with application version 3.0.5 choose "2.0.0".
    // Keys sort as text, so "10.0.0" precedes "2.0.0", but CompareVersions makes the choice.
    for (const auto& [key, set] : sets) {
        if (CompareVersions(set.mMinVersion, version) <= 0 &&
            (best == nullptr || CompareVersions(set.mMinVersion, best->mMinVersion) >= 0)) {
            best = &set;
        }
    }
    if (best != nullptr) {
        return *best;
    }
    // The base set would always qualify: the entry has none.
    ORV_SAY_ONCE("The application gestures file gives an application version sets but no base set; its versions "
                 "older than every set get no gestures.");
    return mEmptySet;
}

// Loading -------------------------------------------------------------------

void CApplicationGestures::LoadAndParseXML()
{
    std::string errorText;
    LoadFromSettings(CSettingsArray::ReadFromXMLFile(GetAppGesturesXMLPath(), errorText));
}

void CApplicationGestures::LoadFromSettings(const CSettingsArrayPtr& root)
{
    // A failed read therefore leaves an empty table, not the previous one, and the generation
    // changes either way.
    mAppGestureCommands.clear();
    ++mTableGeneration;
    mReportedMissingDefault = false;
    if (!root) {
        return;
    }
    const std::vector<CSettingsMapPtr> records = MapsOf(*root);

    // Only the first default record counts.
    for (const CSettingsMapPtr& record : records) {
        // Loaded before any other record because the plain-record path and LoadSet read
        // DefaultSet() for starting commands and Alt forms. Without a default record, both start
        // from empty commands.
        if (RecordIdentifier(*record) == kDefaultEntryName) {
            LoadDefaultEntry(record);
            break;
        }
    }

    for (const CSettingsMapPtr& record : records) {
        const std::string identifier = RecordIdentifier(*record);
        if (identifier == kDefaultEntryName) {
            continue;
        }
        // The pointer stays valid while later records are inserted, since std::map insertion does
        // not move existing elements.
        const SAppCommands* defaultSet = DefaultSet();
        // For a record with version sets, only the set maps are read; gesture entries and
        // "AutoBehavior" at the record's own level are not.
        const CSettingsArrayPtr versionSets = record->ObjectForKey<CSettingsArray>("VersionSetArray");
        if (!versionSets) {
            // A repeated identifier replaces the earlier record's base set.
            SAppCommands set = LoadSet(record, defaultSet, FileVersion());
            mAppGestureCommands[identifier][kBaseVersionSet] = std::move(set);
            continue;
        }
        const std::vector<CSettingsMapPtr> sets = MapsOf(*versionSets);
        for (const CSettingsMapPtr& versionSet : sets) {
            // Base sets get a pass of their own so the other sets can start from them whatever
            // their order in the array. With several base sets, the last one wins.
            if (versionSet->StringForKeyWithDefault("MinVersion", "") == kBaseVersionSet) {
                SAppCommands set = LoadSet(versionSet, defaultSet, FileVersion());
                mAppGestureCommands[identifier][kBaseVersionSet] = std::move(set);
            }
        }
        for (const CSettingsMapPtr& versionSet : sets) {
            const std::string minVersion = versionSet->StringForKeyWithDefault("MinVersion", "");
            if (minVersion == kBaseVersionSet) {
                continue;
            }
            VersionSets& entry = mAppGestureCommands[identifier];
            // With no base set, LoadSet starts from empty commands, so only the gestures this
            // version set names come out valid.
            const auto base = entry.find(kBaseVersionSet);
            SAppCommands set = LoadSet(versionSet, base != entry.end() ? &base->second : nullptr,
                                       FileVersion(minVersion));
            entry[minVersion] = std::move(set);
        }
    }
}

void CApplicationGestures::LoadDefaultEntry(const CSettingsMapPtr& appRecord)
{
    if (appRecord->ObjectForKey<CSettingsArray>("VersionSetArray")) {
        ORV_SAY_ONCE("The application gestures file gives the \"others\" entry version sets; they are not read.");
    }
    SAppCommands set;
    LoadAutoBehavior(*appRecord, set);
    // Each file gesture, the grabber hand included, gets a command here: disabled with default
    // amounts unless the record says otherwise.
    for (int g = 0; g < kFileGestureCount; ++g) {
        const auto gesture = static_cast<EAppGesture>(g);
        CAppGestureCommand command;
        command.SetGesture(gesture);
        command.SetMethod(eGestureMethodDisable, eModifierNone, ENone);
        command.SetAmount(GetDefaultStepAmount(gesture));
        command.SetMultiplier(GetDefaultMultiplierAmount(gesture));
        command.SetGranularity(GetDefaultGranularity(gesture));
        command.SetDiscrete(GetDefaultDiscrete(gesture));
        command.LoadCommand(appRecord, false);
        // The Alt form starts from the finished plain command, so a gesture without an "Alt" map
        // uses its plain command with Alt too. LoadSet does not do this for other entries.
        CAppGestureCommand alt = command;
        alt.LoadCommand(appRecord, true);
        set.mCommands[gesture] = command;
        set.mAltCommands[gesture] = alt;
    }
    mAppGestureCommands[kDefaultEntryName][kBaseVersionSet] = std::move(set);
}

const CApplicationGestures::SAppCommands* CApplicationGestures::DefaultSet() const
{
    const auto entry = mAppGestureCommands.find(kDefaultEntryName);
    if (entry == mAppGestureCommands.end()) {
        return nullptr;
    }
    const auto set = entry->second.find(kBaseVersionSet);
    return set != entry->second.end() ? &set->second : nullptr;
}

CApplicationGestures::SAppCommands CApplicationGestures::LoadSet(const CSettingsMapPtr& map, const SAppCommands* base,
                                                                 const FileVersion& minVersion) const
{
    const SAppCommands* defaultSet = DefaultSet();
    SAppCommands set;
    LoadAutoBehavior(*map, set);
    set.mMinVersion = minVersion;
    for (int g = 0; g < kFileGestureCount; ++g) {
        const auto gesture = static_cast<EAppGesture>(g);
        // With a base, a gesture the map does not name keeps the base's command; without a base it
        // stays invalid.
        CAppGestureCommand command = base ? CommandFor(base->mCommands, gesture) : CAppGestureCommand();
        CAppGestureCommand alt = defaultSet ? CommandFor(defaultSet->mAltCommands, gesture) : CAppGestureCommand();
        // Without a starting command the entry still names its gesture, so
        // that the set's own entries are read.
        CAppGestureCommand loaded = command;
        loaded.SetGesture(gesture);
        // LoadCommand returns false before changing anything, so `loaded` is adopted only on
        // success. The Alt map is read only when the gesture's own entry exists.
        if (loaded.LoadCommand(map, false)) {
            command = loaded;
            // The Alt form of the set's own command, else the default
            // entry's Alt form: never the plain command.
            CAppGestureCommand withAlt = loaded;
            if (withAlt.LoadCommand(map, true)) {
                alt = withAlt;
            }
        }
        set.mCommands[gesture] = command;
        set.mAltCommands[gesture] = alt;
    }
    return set;
}

void CApplicationGestures::LoadAutoBehavior(const CSettingsMap& map, SAppCommands& set)
{
    // A missing key counts as "scroll". Matching is case-sensitive, so "Zoom" gives ENone with a
    // notice.
    const std::string text = map.StringForKeyWithDefault("AutoBehavior", "scroll");
    if (text == "scroll") {
        set.mAutoBehavior = EScroll;
    } else if (text == "zoom") {
        set.mAutoBehavior = EZoom;
    } else {
        ORV_SAY_ONCE("The application gestures file gives an automatic behaviour other than \"scroll\" and "
                     "\"zoom\"; it does nothing.");
        set.mAutoBehavior = ENone;
    }
}

void CApplicationGestures::LoadOEMDefaults(CEventPacketRouter* driverRoot)
{
    OBJECT_KEY managerKey(EObjectIDTDMgr, nullptr, EAddrModeByIndex);
    CEventPacketRouter* manager = driverRoot ? driverRoot->GetChild(managerKey) : nullptr;
    if (manager == nullptr) {
        ORV_ASSERT_MSG("Could not get CTDManager");
        return;
    }
    CEventPacket packet;
    // The answer is unpacked from the same packet after ProcessEvent, with 0.0 passed as the
    // default.
    packet.SetCommand(ECommandGet);
    packet.AddKey(kParameterIDThreshRotationDegrees);
    manager->ProcessEvent(packet);
    const double degrees = packet.UnPackData_<double>(0.0);
    // A zero or non-finite answer keeps the current threshold. The value lives outside the table,
    // so it survives reloads.
    if (degrees != 0.0 && std::isfinite(degrees)) {
        mDefaultRotationThreshold = degrees;
    }
}

void CApplicationGestures::LoadApplicationData(CEventPacketRouter* driverRoot)
{
    // Re-reads the table, which changes its generation, then refreshes the rotation threshold.
    LoadAndParseXML();
    LoadOEMDefaults(driverRoot);
}
