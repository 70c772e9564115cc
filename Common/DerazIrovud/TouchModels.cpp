#include "Common/DerazIrovud/TouchModels.h"

#include "Common/DerazIrovud/TesselTD.h"
#include "Common/Devices/ClassFactory.h"

void InstallTouchModels()
{
    // One line per model family; the factory replaces an earlier maker.
    CClassFactory::InstallModel(1, &CTesselTD::Make<CTessel2FingerTD>);
    CClassFactory::InstallModel(2, &CTesselTD::Make<CTesselPlusTD>);
}
