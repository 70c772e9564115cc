#pragma once

#include "Common/Foundation/PlatformSeam.h"
#include "Common/Commands/AppGestureCommand.h"
#include "Common/Foundation/FileVersion.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class CEventPacketRouter;
class CSettingsArray;
class CSettingsMap;

// The per-application gesture file ("AppGestures.xml" in the driver's
// bundle, read once, never written) as a table: application entries, each
// with version sets of gesture commands, and the default entry "others"
// behind every application. Main thread only.
//
// The portable layer cannot name the platform subclass: the platform layer
// installs it through PlatformSeam before the first SharedInstance().
class CApplicationGestures {
public:
    using EAppGesture = CAppGestureCommand::EAppGesture;
    using CommandMap = std::map<EAppGesture, CAppGestureCommand>;

    // One version set of one application entry.
    struct SAppCommands {
        CommandMap mCommands;
        // The gestures' forms used with the Alt flag.
        CommandMap mAltCommands;
        // EScroll, EZoom or ENone.
        ECommandType mAutoBehavior = ENone;
        FileVersion mMinVersion;
    };

    // Identifier -> version-set text ("0.0.0" for the base set) -> set.
    using VersionSets = std::map<std::string, SAppCommands>;
    using Table = std::map<std::string, VersionSets>;

    using PlatformSeam = CPlatformSeam<CApplicationGestures, std::unique_ptr<CApplicationGestures> (*)()>;

    static constexpr const char* kDefaultEntryName = "others";
    static constexpr const char* kBaseVersionSet = "0.0.0";

    // Made and loaded on first use.
    static CApplicationGestures* SharedInstance();
    static void DisposeInstance();

    CApplicationGestures(const CApplicationGestures&) = delete;
    CApplicationGestures& operator=(const CApplicationGestures&) = delete;
    virtual ~CApplicationGestures();

    virtual std::string GetAppGesturesXMLPath() = 0;
    virtual std::string GetOEMDefaultsPath() = 0;
    // A copy of the foreground application's command for the gesture; an
    // invalid command when its set has none.
    virtual CAppGestureCommand GetCommandForCurrentApplication(EAppGesture gesture, bool alt);
    virtual double GetDefaultStepAmount(EAppGesture gesture);
    virtual double GetDefaultMultiplierAmount(EAppGesture gesture);
    virtual double GetDefaultGranularity(EAppGesture gesture);
    virtual bool GetDefaultDiscrete(EAppGesture gesture);
    virtual double GetDefaultThresholdAmount(EAppGesture gesture);
    virtual const SAppCommands& GetAppCommandsForCurrentApplication() = 0;

    ECommandType GetAutoBehaviorForCurrentApplication();

    // The set for an application and its version text. Lookups never
    // change the table: where no set fits, an empty one is returned.
    const SAppCommands& GetAppCommands(const std::string& identifier, const std::string& subName, bool immersive,
                                       const std::string& versionText) const;

    // 1 when a is newer, -1 when older, 0 when equal, on major, minor and
    // variation only.
    static int CompareVersions(const FileVersion& a, const FileVersion& b);
    // identifier["<" sub-name]["|" OS type][":metro"], lower-cased.
    static std::string MakeExtendedIdentifier(const std::string& identifier, const std::string& subName,
                                              const std::string& osType, bool immersive);

    // Reads the file at GetAppGesturesXMLPath() into a fresh table; a file
    // that cannot be read, or whose root is no array, leaves it empty.
    void LoadAndParseXML();
    // The same from a tree already read; null leaves the table empty.
    void LoadFromSettings(const std::shared_ptr<CSettingsArray>& root);
    // Takes a non-zero "ThreshRotationDegrees" of the touch-device manager
    // under the driver root as the default rotation threshold.
    void LoadOEMDefaults(CEventPacketRouter* driverRoot);
    void LoadApplicationData(CEventPacketRouter* driverRoot);

    const Table& GetTable() const { return mAppGestureCommands; }
    // The answer of lookups that found no set (and said so).
    bool IsNoSet(const SAppCommands& set) const { return &set == &mEmptySet; }
    // Changes whenever the table is loaded again.
    uint64_t TableGeneration() const { return mTableGeneration; }

protected:
    CApplicationGestures();

    // The automatic behaviour named by the map's "AutoBehavior".
    static void LoadAutoBehavior(const CSettingsMap& map, SAppCommands& set);

private:
    // The base set of "others"; null when the file has none.
    const SAppCommands* DefaultSet() const;
    void LoadDefaultEntry(const std::shared_ptr<CSettingsMap>& record);
    // A record or version set, each gesture starting from `base` (none: an
    // empty command), Alt forms falling back to the default entry's.
    SAppCommands LoadSet(const std::shared_ptr<CSettingsMap>& map, const SAppCommands* base,
                         const FileVersion& minVersion) const;
    const SAppCommands& ChooseSet(const VersionSets& sets, const FileVersion& version) const;

    double mDefaultRotationThreshold = 360.0;
    Table mAppGestureCommands;
    uint64_t mTableGeneration = 0;
    // Answer for lookups that find no set.
    SAppCommands mEmptySet;
    mutable bool mReportedMissingDefault = false;
};
