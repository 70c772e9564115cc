/*
 * Keeps a process-wide registry from touch type to the maker, settings tables, setting places and
 * side-button count of one device model. Every per-sensor query first finds the sensor's row in
 * the sensor list, then that row's touch type in the registry. A missing row or missing entry
 * yields an empty model: null maker, empty spans and zero buttons. Models must be installed before
 * a sensor of that type is asked about. The remaining functions build fixed stages directly or
 * hand off to a platform seam, and the seam-based ones return null when no function is installed.
 */
#include "Common/Devices/ClassFactory.h"

#include "Common/Devices/SensorFamilies.h"
#include "Common/Devices/TouchDevice.h"
#include "Common/Devices/TwoFingerFilters.h"
#include "Common/Driver/APIInterface.h"
#include "Common/Driver/CPLInterface.h"
#include "Common/Driver/SystemInfo.h"
#include "Common/Filters/DataFilter.h"
#include "Common/Foundation/OrvAssert.h"

#include <map>
#include <mutex>
#include <utility>

namespace {

// Taken by both ModelForSensor and InstallModel, so lookups and installs from different threads
// never touch the map at once.
std::mutex sModelsMutex;

// A default SModel is the answer for every unknown sensor, so callers need only test the maker or
// use the empty spans as they are.
struct SModel {
    CClassFactory::ModelMaker maker = nullptr;
    // Only views are stored, so the tables passed to InstallModel must outlive their registration.
    std::span<const SSetting> settings;
    std::span<const SettingTable::SPlace> places;
    uint32_t sidebuttons = 0;
};

// A function-local static is built on first use, so a model installed during another translation
// unit's static initialization still finds a constructed map.
std::map<uint32_t, SModel>& Models()
{
    static std::map<uint32_t, SModel> models;
    return models;
}

// A sensor without a row gets the terminator row, whose touch type no model
// has.
SModel ModelForSensor(SENSOR_ID_ sid_I)
{
    // The sensor-list lookup runs outside the lock; only the map itself is guarded.
    const SENSOR_INFO* row = GetSensorInfoFromList(sid_I, eSensorFlagsNone, eSensorFlagsNone);
    if (row == nullptr || row->touchType == kTouchTypeNone) {
        return {};
    }
    std::lock_guard<std::mutex> lock(sModelsMutex);
    const auto found = Models().find(row->touchType);
    // Returned by value, so nothing the caller holds points into the map once the lock is
    // released.
    return found == Models().end() ? SModel{} : found->second;
}

} // namespace

bool CClassFactory::HasModel(SENSOR_ID_ sid_I)
{
    return ModelForSensor(sid_I).maker != nullptr;
}

std::span<const SSetting> CClassFactory::ModelSettings(SENSOR_ID_ sid_I)
{
    return ModelForSensor(sid_I).settings;
}

std::span<const SettingTable::SPlace> CClassFactory::ModelPlaces(SENSOR_ID_ sid_I)
{
    return ModelForSensor(sid_I).places;
}

uint32_t CClassFactory::ModelSidebuttons(SENSOR_ID_ sid_I)
{
    // The family check wins: a family without side buttons gets 0 even when its model was
    // installed with a count.
    return SensorFamilies::HasNoSidebuttons(sid_I) ? 0 : ModelForSensor(sid_I).sidebuttons;
}

std::unique_ptr<CTouchDevice> CClassFactory::GetTouchDevice(SENSOR_ID_ sid_I, COrvObservable* parent_I,
                                                            std::string name_I, EEventIdentifier id_I)
{
    const ModelMaker maker = ModelForSensor(sid_I).maker;
    // Sensors named from outside were checked with HasModel: this one came
    // from the program itself.
    if (maker == nullptr) {
        ORV_ASSERT_MSG("Unknown SID provided.");
        return nullptr;
    }
    // The name is moved on to the maker, which builds the device.
    return maker(parent_I, sid_I, std::move(name_I), id_I);
}

void CClassFactory::InstallModel(uint32_t touchType_I, ModelMaker maker_I, std::span<const SSetting> settings_I,
                                 std::span<const SettingTable::SPlace> places_I, uint32_t sidebuttons_I)
{
    std::lock_guard<std::mutex> lock(sModelsMutex);
    if (maker_I == nullptr) {
        Models().erase(touchType_I);
    } else {
        // operator[] overwrites an existing entry, which is how a second install for the same type
        // replaces the first.
        Models()[touchType_I] = SModel{maker_I, settings_I, places_I, sidebuttons_I};
    }
}

std::unique_ptr<CSystemInfo> CClassFactory::GetSysInfo(COrvObservable* parent_I)
{
    const auto make = SysInfoSeam::Required();
    return make(parent_I);
}

std::unique_ptr<CDataFilter> CClassFactory::GetPHRCFilter(COrvObservable* parent_I, bool enabled_I)
{
    if (enabled_I) {
        // The palm-rejection stage comes with its own filter.
        return nullptr;
    }
    // A plain CDataFilter, with identifier 0, stands in the chain's palm-rejection slot.
    return std::make_unique<CDataFilter>(parent_I, "PHRCFilter", static_cast<EEventIdentifier>(0));
}

std::unique_ptr<CDataFilter> CClassFactory::Get2FingerClickFilter(COrvObservable* parent_I)
{
    return std::make_unique<C2FingerClickFilter>(parent_I);
}

std::unique_ptr<CDataFilter> CClassFactory::Get2FingerGestureFilter(COrvObservable* parent_I)
{
    return std::make_unique<C2FingerGestureFilter>(parent_I);
}

std::unique_ptr<CDataFilter> CClassFactory::Get2FingerPlusGestureFilter(COrvObservable* parent_I, bool)
{
    return std::make_unique<C2FingerPlusGestureFilter>(parent_I);
}

std::unique_ptr<CDataFilter> CClassFactory::GetMappingFilter(COrvObservable*)
{
    ORV_ASSERT_MSG("GetMappingFilter not implemented in ClassFact_Mac\n");
    return nullptr;
}

std::unique_ptr<CAPIInterface> CClassFactory::GetAPIInterface(CEventPacketRouter*)
{
    return nullptr;
}

std::unique_ptr<CCPLInterface> CClassFactory::GetCPLInterface(CEventPacketRouter*)
{
    return nullptr;
}

std::unique_ptr<CDataFilter> CClassFactory::GetPublisher(COrvObservable* parent_I, EPublisherType type_I)
{
    const auto make = PublisherSeam::Get();
    // Get may return null, and then no publisher is made.
    return make != nullptr ? make(parent_I, type_I) : nullptr;
}

std::unique_ptr<CDataFilter> CClassFactory::GetVisualizerFilter(COrvObservable* parent_I, std::string name_I)
{
    const auto make = VisualizerSeam::Get();
    return make != nullptr ? make(parent_I, std::move(name_I)) : nullptr;
}
