#pragma once

// A touch device's settings and defaults: what its saved preferences hold
// and how they are read back, the defaults a new device takes from its
// sensor, the system and the OEM file (side buttons, feature switches,
// sensor sizes, the jitter depth), and the gesture parameters. Kept apart
// from CTouchDevice, which owns one and whose methods of the same names hand
// over to it, so that the device class holds the tree and the chain rather
// than the choice of every default. It keeps no state: the values are the
// device's own nodes.

#include "Common/Foundation/EventIdentifiers.h"
#include "Common/Foundation/SensorTable.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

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

    // See CTouchDevice for each of these.
    std::shared_ptr<CSettingsMap> ToSettings(bool verbose_I) const;
    void FromSettings(const std::shared_ptr<CSettingsMap>& map_I);
    // The container's defaults, then the left-handed orientation.
    void DefaultFromSettings(const std::shared_ptr<CSettingsMap>& map_I);
    // PostConstructPreInit's part: side buttons, then feature switches.
    void AddSidebuttonsAndSwitches(SENSOR_ID_ sid_I);
    std::shared_ptr<CSettingsMap> GetGestureDataParams() const;
    void SetGestureDataParams(const std::shared_ptr<CSettingsMap>& map_I);
    static std::span<const EEventIdentifier> GestureParamIDs();
    void SetTabletAttributesBasedOnSID(SENSOR_ID_ sid_I);
    void SetCustomSidebuttonDefaults();
    static std::string GetCustomSidebuttonName(uint32_t index_I);
    void SetJitterFilterDepth(uint16_t depth_I);

private:
    void AddSidebuttons();
    void AddFeatureSwitches(SENSOR_ID_ sid_I);
    void SwitchOffGestureHUD();

    CTouchDevice& mDevice;
};
