#include "Common/DerazIrovud/TouchModels.h"

#include "Common/Devices/ClassFactory.h"

void InstallTouchModels()
{
    // One line per model family; the factory replaces an earlier maker.
}
