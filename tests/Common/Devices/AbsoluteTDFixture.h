#pragma once

// The tree an integrated-sensor model lives in, with the manager value its
// publisher stage follows, and the identifiers of its chain.

#include "Common/Devices/AbsoluteTD.h"
#include "Common/Devices/TDManager.h"
#include "tests/Common/Devices/TouchDeviceFixture.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace abstest {

// The base chain, in order.
inline const std::vector<EEventIdentifier> kBaseChain = {
    EFilterIDAbortWhenDeviceDisabled, EFilterIDTouchRegion, EFilterIDArbitration, EFilterIDMultiCal,
    EFilterIDDblClick,                EFilterIDRingFinger,  EFilterIDTapMode,     EFilterIDPHRC,
    EFilterIDCalibration,             EFilterIDMapping,     EFilterIDTouchSound,  EFilterIDHIDPub};

inline std::vector<EEventIdentifier> ChainOf(const CTouchDevice& device_I)
{
    std::vector<EEventIdentifier> ids;
    COrvContainer* list = device_I.GetFilterList();
    for (int i = 0; list != nullptr && i < list->GetChildCount(); ++i) {
        ids.push_back(list->GetChildX(static_cast<unsigned>(i))->MyEventId());
    }
    return ids;
}

template <class T>
tdtest::Value<T>* ValueOf(const COrvContainer& device_I, const std::string& name_I)
{
    auto* node = dynamic_cast<tdtest::Value<T>*>(device_I.FindChildX(name_I));
    if (node == nullptr) {
        throw std::logic_error("no value " + name_I);
    }
    return node;
}

class CAbsoluteTree : public tdtest::CTreeStandIn {
public:
    CAbsoluteTree()
    {
        AddManagerValue<bool>("PenInCalibration", CTDManager::kPenInCalibrationID, false);
    }
    // The devices go before the manager value their publishers follow,
    // which comes after the device list.
    ~CAbsoluteTree() { DeleteDevices(); }

    // Made as the class factory makes models and adopted by the device list.
    template <class Model>
    Model* CreateModel(SENSOR_ID_ sid_I)
    {
        auto device = CTouchDevice::Create<Model>(List(), sid_I, "TD_" + std::to_string(List()->GetChildCount()),
                                                  EObjectIDTD);
        Model* raw = device.get();
        List()->AddChild(device.release());
        return raw;
    }
    template <class Model>
    Model* CreateModelAndInit(SENSOR_ID_ sid_I)
    {
        Model* device = CreateModel<Model>(sid_I);
        device->Init();
        return device;
    }
};

} // namespace abstest
