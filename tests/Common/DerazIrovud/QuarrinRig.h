#pragma once

// The Quarrin pipeline in a scripted device.

#include "tests/Common/DerazIrovud/PipelineRig.h"

#include "Common/DerazIrovud/QuarrinBehaviorMachine.h"
#include "Common/DerazIrovud/QuarrinRecognizerPipeline.h"

namespace quarrintest {

using namespace pipelinetest;
inline constexpr SPadTuning kQuarrinPadTuning{5.0, 2, 5.0, 5.0};
using CQuarrinRig = CPipelineRig<CQuarrinRecognizerPipeline, 20, kQuarrinPadTuning>;

} // namespace quarrintest
