#pragma once

// A touch device's settings and defaults: the table of its settings (the
// one list of what it saves, reads back, serves in the gesture data map and
// lets a peer set), how they are saved and read back, the defaults a new
// device takes from its sensor, the system and the OEM file (side buttons,
// feature switches, sensor sizes, the jitter depth), and the gesture
// parameters. Kept apart from CTouchDevice, which owns one and whose methods
// of the same names hand over to it, so that the device class holds the
// tree and the chain rather than the choice of every default. It keeps no
// state: the values are the device's own nodes.

#include "Common/Devices/SettingTable.h"
#include "Common/Foundation/EventIdentifiers.h"
#include "Common/Foundation/SensorTable.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class CCommand;
class COrvContainer;
class COrvObservable;
class CSettingsMap;
class CTouchDevice;

class CTouchDeviceSettings {
public:
    // The orientation value the constructor makes and the left-handed
    // default sets.
    static constexpr const char* kTabletOrientation = "TabletOrientation";
    static constexpr uint16_t kOrientationLandscape = 1;
    static constexpr uint16_t kOrientationLandscapeFlipped = 3;

    explicit CTouchDeviceSettings(CTouchDevice& device_I) : mDevice(device_I) {}
    CTouchDeviceSettings(const CTouchDeviceSettings&) = delete;
    CTouchDeviceSettings& operator=(const CTouchDeviceSettings&) = delete;

    // Every device's settings; a model's own are its ModelSettings().
    static std::span<const SSetting> Table();

    // See CTouchDevice for each of these.
    std::shared_ptr<CSettingsMap> ToSettings(bool verbose_I) const;
    void FromSettings(const std::shared_ptr<CSettingsMap>& map_I);
    // The container's defaults, then the left-handed orientation.
    void DefaultFromSettings(const std::shared_ptr<CSettingsMap>& map_I);
    // PostConstructPreInit's part: side buttons, then feature switches.
    void AddSidebuttonsAndSwitches(SENSOR_ID_ sid_I);
    std::shared_ptr<CSettingsMap> GetGestureDataParams() const;
    // 0 when every parameter the map names takes its value, all then set;
    // 0x0900, nothing set, when one does not or the map names none.
    uint16_t SetGestureDataParams(const std::shared_ptr<CSettingsMap>& map_I);
    void SetTabletAttributesBasedOnSID(SENSOR_ID_ sid_I);
    void SetCustomSidebuttonDefaults();
    static std::string GetCustomSidebuttonName(uint32_t index_I);

    // A side button's map as its command reads it: the fields that fit, each
    // as what it is, and every field that does not, at place_I/field. A
    // commandID of no 32-bit number, a display name or data that is no
    // text, or data for a type that takes none (the commandID's, else
    // currentType_I; data is not judged without either) does not fit.
    struct SCommandEntry {
        std::shared_ptr<CSettingsMap> taken;
        std::vector<SettingTable::SRefused> refused;
    };
    static SCommandEntry JudgeCommand(const CSettingsMap& button_I, std::optional<int32_t> currentType_I,
                                      const std::string& place_I);
    // The side buttons' node of each button: reads its map as JudgeCommand
    // says, each field that does not fit said in one line.
    static std::unique_ptr<COrvObservable> NewSidebuttonNode(const CCommand& command_I, COrvContainer* parent_I,
                                                             std::string name_I);
    // A key of the side buttons' map that names a button: "K" and digits.
    static bool NamesASidebutton(const std::string& key_I);
    void SetJitterFilterDepth(uint16_t depth_I);

private:
    // The device's rows, then its model's.
    template <class Visit>
    void ForEachRow(Visit&& visit_I) const;
    // Says, at its place, each map of the file a container of the device's
    // (the chain, its stages, the side buttons) reads that is no map, and
    // then those below it; true when the container's own entry is a map.
    static bool SayMapsNotRead(const COrvContainer& node_I, const CSettingsMap& parent_I);
    // Says each button the file keeps that the device does not have (past
    // its model's count), which nothing reads.
    void SaySidebuttonsNotOwn(const CSettingsMap& own_I) const;
    // A saved flag with no node of its own: the connection keeps it.
    static bool IsKeptByTheConnection(const SSetting& row_I);
    void AddSidebuttons();
    void AddFeatureSwitches(SENSOR_ID_ sid_I);
    void SwitchOffGestureHUD();

    CTouchDevice& mDevice;
};
