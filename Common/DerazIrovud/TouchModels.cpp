#include "Common/DerazIrovud/TouchModels.h"

#include "Common/DerazIrovud/KelbinTD.h"
#include "Common/DerazIrovud/QuarrinTD.h"
#include "Common/Devices/ClassFactory.h"

void InstallTouchModels()
{
    // One line per model family; the factory replaces an earlier maker.
    CClassFactory::InstallModel(CQuarrinTD::kTouchType, &CQuarrinTD::Make);
    CClassFactory::InstallModel(CKelbinTD::kTouchType, &CKelbinTD::Make);
}
