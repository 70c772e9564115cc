/*
 * Registers each touch model family with the class factory under its touch type, together with a
 * maker and settings table and, where the model has them, its saved-setting places and side-button
 * count. The two pad models are installed through the pad base's own maker.
 */
#include "Common/DerazIrovud/TouchModels.h"

#include "Common/DerazIrovud/HVXK4TD.h"
#include "Common/DerazIrovud/KelbinTD.h"
#include "Common/DerazIrovud/QuarrinTD.h"
#include "Common/DerazIrovud/TesselTD.h"
#include "Common/Devices/BrandedAbsoluteTD.h"
#include "Common/Devices/ClassFactory.h"
#include "Common/Devices/HVX2FingerTD.h"
#include "Common/Devices/HVXSingleTouchTD.h"
#include "Common/Devices/VarrowTD.h"

#include <memory>
#include <string>
#include <utility>

namespace {

// A model as the factory makes it, for the models that need nothing more.
template <class Model>
std::unique_ptr<CTouchDevice> MakeModel(COrvObservable* parent_I, SENSOR_ID_ sid_I, std::string name_I,
                                        EEventIdentifier id_I)
{
    // Forwards the sensor, name and identifier unchanged to CTouchDevice::Create.
    return CTouchDevice::Create<Model>(parent_I, sid_I, std::move(name_I), id_I);
}

} // namespace

// Registration order decides which maker wins if two lines ever name the same touch type.
void InstallTouchModels()
{
    // One line per model family; the factory replaces an earlier maker.
    CClassFactory::InstallModel(1, &CTesselTD::Make<CTessel2FingerTD>, CTessel2FingerTD::OwnSettings(),
                                CTessel2FingerTD::OwnPlaces(), CTesselTD::kNumSidebuttons);
    CClassFactory::InstallModel(2, &CTesselTD::Make<CTesselPlusTD>, CTesselPlusTD::OwnSettings(),
                                CTesselPlusTD::OwnPlaces(), CTesselTD::kNumSidebuttons);
    CClassFactory::InstallModel(CQuarrinTD::kTouchType, &CQuarrinTD::Make, CQuarrinTD::OwnSettings(),
                                CQuarrinTD::OwnPlaces(), CQuarrinTD::kNumSidebuttons);
    // Models without places or side buttons pass only the maker and settings.
    CClassFactory::InstallModel(4, &MakeModel<CVarrowTD>, CVarrowTD::OwnSettings());
    CClassFactory::InstallModel(CKelbinTD::kTouchType, &CKelbinTD::Make, CKelbinTD::OwnSettings(),
                                CKelbinTD::OwnPlaces(), CKelbinTD::kNumSidebuttons);
    CClassFactory::InstallModel(6, &MakeModel<CPindleTD>, CPindleTD::OwnSettings());
    CClassFactory::InstallModel(7, &MakeModel<CDravinTD>, CDravinTD::OwnSettings());
    CClassFactory::InstallModel(1000, &MakeModel<CHVX2FingerTD>, CHVX2FingerTD::OwnSettings());
    CClassFactory::InstallModel(1001, &MakeModel<CHVXSerial2FingerTD>, CHVXSerial2FingerTD::OwnSettings());
    CClassFactory::InstallModel(1002, &MakeModel<CHVXResistiveTD>, CHVXResistiveTD::OwnSettings());
    CClassFactory::InstallModel(1003, &MakeModel<CHVX2FingerPlusTD>, CHVX2FingerPlusTD::OwnSettings());
    CClassFactory::InstallModel(1004, &MakeModel<CHVXK4DemoTD>, CHVXK4DemoTD::OwnSettings());
    CClassFactory::InstallModel(1005, &MakeModel<CHVXK4TD>, CHVXK4TD::OwnSettings());
}
