#pragma once

#include "Common/Devices/SettingTable.h"
#include "Common/Foundation/EventIdentifiers.h"
#include "Common/Foundation/PlatformSeam.h"
#include "Common/Foundation/SensorTable.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

class COrvObservable;
class CTouchDevice;
class CDataFilter;
class CSystemInfo;
class CAPIInterface;
class CCPLInterface;
class CEventPacketRouter;

// The one place where the portable core asks for platform or model objects:
// the touch model of a sensor, the system information, and the optional
// stages. No state; the caller owns what it gets.
class CClassFactory {
public:
    // Makes the model of one touch type under the parent, with that sensor
    // id, name and identifier (CTouchDevice::Create<Model>).
    using ModelMaker = std::unique_ptr<CTouchDevice> (*)(COrvObservable* parent_I, SENSOR_ID_ sid_I,
                                                         std::string name_I, EEventIdentifier id_I);

    // True when a model is built for the sensor's touch type: what a file or
    // a peer names, and a sensor plugged in, is asked this first.
    static bool HasModel(SENSOR_ID_ sid_I);
    // The touch model for the sensor's touch type; null, after printing
    // "Unknown SID provided." (the caller's fault), for a sensor without a
    // built model.
    static std::unique_ptr<CTouchDevice> GetTouchDevice(SENSOR_ID_ sid_I, COrvObservable* parent_I, std::string name_I,
                                                        EEventIdentifier id_I);
    // Each built model joins here with its touch type, its own settings
    // (its class's OwnSettings), the places its stages keep theirs (its
    // OwnPlaces) and how many side buttons it makes ("K0", "K1", ...); a
    // second maker for a type replaces the first, and null takes the type
    // out again.
    static void InstallModel(uint32_t touchType_I, ModelMaker maker_I, std::span<const SSetting> settings_I = {},
                             std::span<const SettingTable::SPlace> places_I = {}, uint32_t sidebuttons_I = 0);
    // The settings the sensor's model has beyond every device's; none for a
    // sensor without a model. What a saved device holds is judged by them
    // without making the device.
    static std::span<const SSetting> ModelSettings(SENSOR_ID_ sid_I);
    // The maps the sensor's model's stages keep settings in; none for a
    // sensor without a model.
    static std::span<const SettingTable::SPlace> ModelPlaces(SENSOR_ID_ sid_I);
    // The side buttons a device of the sensor's model has, "K0" to one
    // below the count; none for a sensor without a model or whose buttons
    // the model does not make.
    static uint32_t ModelSidebuttons(SENSOR_ID_ sid_I);

    // The platform's system-information node under the parent.
    static std::unique_ptr<CSystemInfo> GetSysInfo(COrvObservable* parent_I);
    using SysInfoSeam = CPlatformSeam<CSystemInfo, std::unique_ptr<CSystemInfo> (*)(COrvObservable*)>;

    // Enabled: the palm-rejection stage (once it is built, null until then);
    // not enabled: a stage named "PHRCFilter" with identifier 0 that passes
    // every frame on unchanged.
    static std::unique_ptr<CDataFilter> GetPHRCFilter(COrvObservable* parent_I, bool enabled_I);
    // The two-finger stages of the integrated-sensor models; the plus
    // stage's flag changes nothing.
    static std::unique_ptr<CDataFilter> Get2FingerClickFilter(COrvObservable* parent_I);
    static std::unique_ptr<CDataFilter> Get2FingerGestureFilter(COrvObservable* parent_I);
    static std::unique_ptr<CDataFilter> Get2FingerPlusGestureFilter(COrvObservable* parent_I, bool flag_I);
    // Null after printing "GetMappingFilter not implemented in ClassFact_Mac\n".
    static std::unique_ptr<CDataFilter> GetMappingFilter(COrvObservable* parent_I);
    // The publisher stage ending a chain: type 1 relative (every touch-pad
    // model), type 0 absolute (display-mapped devices); null for another
    // type or while no platform is installed.
    enum EPublisherType : int32_t { ePublisherAbsolute = 0, ePublisherRelative = 1 };
    static std::unique_ptr<CDataFilter> GetPublisher(COrvObservable* parent_I, EPublisherType type_I);
    struct SPublisherTag;
    using PublisherSeam =
        CPlatformSeam<SPublisherTag, std::unique_ptr<CDataFilter> (*)(COrvObservable*, EPublisherType)>;
    // The touch-data visualizer stage with that window title; null while no
    // platform is installed.
    static std::unique_ptr<CDataFilter> GetVisualizerFilter(COrvObservable* parent_I, std::string name_I);
    struct SVisualizerTag;
    using VisualizerSeam = CPlatformSeam<SVisualizerTag, std::unique_ptr<CDataFilter> (*)(COrvObservable*, std::string)>;
    // Null: this platform has no byte-stream API or control-panel interface.
    static std::unique_ptr<CAPIInterface> GetAPIInterface(CEventPacketRouter* driver_I);
    static std::unique_ptr<CCPLInterface> GetCPLInterface(CEventPacketRouter* driver_I);
};
