#pragma once

// The Tessel pipeline in a scripted device.

#include "tests/Common/DerazIrovud/PipelineRig.h"

#include "Common/DerazIrovud/TesselBehaviorMachine.h"
#include "Common/DerazIrovud/TesselRecognizerPipeline.h"

namespace tesseltest {

using namespace pipelinetest;
inline constexpr SPadTuning kTesselPadTuning{30.0, 1, 10.0, 10.0};
using CTesselRig = CPipelineRig<CTesselRecognizerPipeline, 12, kTesselPadTuning>;

} // namespace tesseltest
