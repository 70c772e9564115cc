#pragma once

#include "Common/Devices/SettingTable.h"

#include "Common/Foundation/OrvContainer.h"
#include "Common/Foundation/SensorTable.h"

#include <list>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <vector>

class CDeviceInterface;
class CEventPacket;
class CSettingsMap;
class CTimer;
class CTouchDevice;

// The node "TDManager" that owns every touch device: the global touch
// settings that stages read by path, the device list "TDList", and the
// decision, for each device interface that shows up, which device takes it
// or which new model the class factory makes for it. Main thread.
class CTDManager : public COrvContainer {
public:
    // Seconds a hot-plugged interface waits while its device still holds
    // the old one.
    static constexpr double kConnectRetryDelay = 1.5;
    // Identifiers the identifier table leaves unnamed.
    static constexpr EEventIdentifier kContinuousAppSwitchGranularityID = static_cast<EEventIdentifier>(487);
    static constexpr EEventIdentifier kPenInCalibrationID = static_cast<EEventIdentifier>(556);
    static constexpr EEventIdentifier kAdvancedGesturesEnabledID = static_cast<EEventIdentifier>(483);
    static constexpr EEventIdentifier kThreshRotationDegreesID = static_cast<EEventIdentifier>(484);

    explicit CTDManager(COrvObservable* parent_I);
    // Cancels the pending retries, closing their interfaces.
    ~CTDManager() override;

    void Init() override;
    CEventPacketRouter* GetChild(const OBJECT_KEY& key_I) override;
    void PerformEventCommand(CEventPacket& event_IO) override;
    // The manager's settings: what the preference file keeps of it, and the
    // tuning kept for the run.
    static std::span<const SSetting> Settings();
    std::shared_ptr<CSettingsMap> ToSettings(bool verbose_I) const override;
    void FromSettings(std::shared_ptr<CSettingsMap> map_I) override;

    CTouchDevice* GetDeviceFromId(uint16_t id_I);
    CTouchDevice* GetDeviceFromPath(const std::string& path_I);
    CTouchDevice* LastTabletUsed(double* timestamp_O);
    std::string FindDeviceOnSamePath(const std::string& path_I, SENSOR_ID_ sid_I);
    COrvContainer* GetTDList() const { return mCachedTDList; }

    // Bus handlers; each answers 0.
    uint16_t HandleTDInit(COrvGeneric* payload_I);
    uint16_t HandleTDPlugged(COrvGeneric* payload_I);
    uint16_t HandleAppSwitch(COrvGeneric* payload_I);

    CTouchDevice* CreateTD(SENSOR_ID_ sid_I);

    CTouchDevice* MatchDeviceWLIdentifier(CDeviceInterface* interface_I);
    CTouchDevice* MatchDevicePath(CDeviceInterface* interface_I);
    CTouchDevice* MatchDeviceExact(CDeviceInterface* interface_I);
    CTouchDevice* MatchDeviceModelNotConnected(CDeviceInterface* interface_I);
    // The device whose record names the interface's pad: the one that names
    // it now (MatchDeviceExact), else the one that named it when another
    // pad of its model took it over, while no pad plays on it, else a
    // device made anew with that record's settings as they were then. None
    // when no record names the pad. A device of `reserved_I` counts as one
    // a pad plays on.
    CTouchDevice* MatchDeviceNamed(CDeviceInterface* interface_I, std::span<CTouchDevice* const> reserved_I = {});

    // The sensor a saved device's entry names, when the driver makes a device
    // for it: a SensorID its row takes, of a sensor with a built model.
    static std::optional<SENSOR_ID_> SavedDeviceSensor(const std::shared_ptr<CSettingsMap>& entry_I);

    // The first element of a preference file the driver would not read as
    // written, in the order it reads them: a map of settings that is no map
    // (the manager's, the list, a device, the chain, a stage, the side
    // buttons, a button, a size), a saved device's SensorID it cannot read,
    // or a setting that does not fit, of the manager, of each saved device
    // the driver makes (its own, its model's, its stages' and its side
    // buttons'); none when everything reads. A device without a SensorID
    // or of no model is read past and said, and nothing of it is judged.
    // No device is made.
    static std::optional<SettingTable::SRefused> FirstRefused(const std::shared_ptr<CSettingsMap>& prefs_I);

    // Interfaces waiting for their device to let go of the old one.
    size_t PendingRetries() const { return mRetries.size(); }
    // Every interface the manager and its devices hold is let go: those
    // waiting to connect are closed, and each device lets go of its own,
    // open or not (a connection override's is never opened), once no reply
    // wait is open. The devices stay in the list.
    void LetGoOfInterfaces();

private:
    struct SRetry {
        std::unique_ptr<CTimer> timer;
        std::unique_ptr<CDeviceInterface> interface;
    };

    void PerformDovodOdavarIDEventCommand(CEventPacket& event_IO);
    void PerformLastTabletUsedEventCommand(CEventPacket& event_IO);
    void PerformConnectionOverride(CEventPacket& event_IO);
    void PerformWirelessConnection(CEventPacket& event_IO);
    // The connecting halves of the two requests, run once no reply wait is
    // open; their status is the request's when they run at once.
    uint16_t ConnectOverride(SENSOR_ID_ model_I, const std::string& matchName_I);
    uint16_t ConnectWireless(const std::string& hidID_I, const std::string& wlID_I, SENSOR_ID_ sensorID_I);

    // Connects and starts the device, waits for it, or closes the interface
    // when there is no device.
    void Place(CTouchDevice* device_I, std::unique_ptr<CDeviceInterface> interface_I);
    // Where a device is chosen: at start (every pad found at once), or
    // later (a plug, the delayed connect, a wireless connect).
    enum class EPlace { Start, Later };
    // The one choice of a device for a pad, wherever it is made: the device
    // whose record names the pad (MatchDeviceNamed; at start not one played
    // on), else one of its model no pad plays on (TakeDeviceOfModel), else
    // a new one. None when none can be made.
    CTouchDevice* ChooseDevice(CDeviceInterface* interface_I, EPlace place_I,
                               std::span<CTouchDevice* const> reserved_I = {},
                               std::span<CDeviceInterface* const> present_I = {});
    // A device of the interface's model that is neither connected nor
    // paused, none of `reserved_I` (the devices that name other pads
    // present), and whose record names no pad present (one played on or
    // paused, or of `present_I`), one that a wireless pad had first; one
    // that named another pad is taken over, its record kept for that pad.
    CTouchDevice* TakeDeviceOfModel(CDeviceInterface* interface_I, std::span<CTouchDevice* const> reserved_I,
                                    std::span<CDeviceInterface* const> present_I);
    void StartRetry(std::unique_ptr<CDeviceInterface> interface_I);
    void ConnectDelayCallback(SRetry* retry_I);
    // Cancels the waiting interfaces and closes them.
    void DropRetries();
    static void CloseAndDelete(std::unique_ptr<CDeviceInterface> interface_I);
    // The preference file the driver reads, for the lines that name it; ""
    // outside a driver.
    std::string PrefsFileName() const;
    // Says an entry under key_I where a map is read that is no map, at its
    // place in the file, and what is used instead; true when it said one.
    static bool SayNoMap(const CSettingsMap& parent_I, const std::string& key_I, const std::string& place_I,
                         const char* used_I);
    // Says, once per kind, a saved device the driver makes nothing for.
    void SayDeviceNotRead(const std::string& key_I, const std::shared_ptr<CSettingsMap>& entry_I) const;
    template <class Pred>
    CTouchDevice* FirstDevice(Pred pred_I);

    COrvContainer* mCachedTDList = nullptr;
    std::shared_ptr<CSettingsMap> mOEMDefaults;
    std::shared_ptr<CSettingsMap> mUserDefaults;
    std::list<SRetry> mRetries;
    // A device that named one pad and was taken over by another of its
    // model: the pad it named, and its saved settings as they were then.
    struct STakenOver {
        std::string path;
        std::string moduleID;
        CTouchDevice* device = nullptr;
        std::shared_ptr<CSettingsMap> settings;
    };
    std::vector<STakenOver> mTakenOver;
    bool mSubscribed = false;
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};
