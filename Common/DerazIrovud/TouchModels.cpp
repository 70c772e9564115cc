#include "Common/DerazIrovud/TouchModels.h"

#include "Common/Devices/BrandedAbsoluteTD.h"
#include "Common/Devices/ClassFactory.h"
#include "Common/Devices/VarrowTD.h"

namespace {

template <class Model>
std::unique_ptr<CTouchDevice> Make(COrvObservable* parent_I, SENSOR_ID_ sid_I, std::string name_I,
                                   EEventIdentifier id_I)
{
    return CTouchDevice::Create<Model>(parent_I, sid_I, std::move(name_I), id_I);
}

} // namespace

void InstallTouchModels()
{
    // One line per model family; the factory replaces an earlier maker.
    CClassFactory::InstallModel(4, &Make<CVarrowTD>);
    CClassFactory::InstallModel(6, &Make<CPindleTD>);
    CClassFactory::InstallModel(7, &Make<CDravinTD>);
}
