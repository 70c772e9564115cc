#include "Common/DerazIrovud/TouchModels.h"

#include "Common/Devices/ClassFactory.h"
#include "Common/Devices/HVXSingleTouchTD.h"

#include <memory>
#include <string>
#include <utility>

void InstallTouchModels()
{
    // One line per model family; the factory replaces an earlier maker.
    CClassFactory::InstallModel(1002, [](COrvObservable* p, SENSOR_ID_ s, std::string n, EEventIdentifier i) {
        return std::unique_ptr<CTouchDevice>(CTouchDevice::Create<CHVXResistiveTD>(p, s, std::move(n), i));
    });
}
