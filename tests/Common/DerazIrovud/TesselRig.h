#pragma once

// The Tessel pipeline in a scripted device.

#include "tests/Common/DerazIrovud/PipelineRig.h"

#include "Common/DerazIrovud/TesselBehaviorMachine.h"
#include "Common/DerazIrovud/TesselRecognizerPipeline.h"

namespace tesseltest {

using namespace pipelinetest;
using CTesselRig = CPipelineRig<CTesselRecognizerPipeline, 12>;

} // namespace tesseltest
