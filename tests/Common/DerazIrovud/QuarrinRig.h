#pragma once

// The Quarrin pipeline in a scripted device.

#include "tests/Common/DerazIrovud/PipelineRig.h"

#include "Common/DerazIrovud/QuarrinBehaviorMachine.h"
#include "Common/DerazIrovud/QuarrinRecognizerPipeline.h"

namespace quarrintest {

using namespace pipelinetest;
using CQuarrinRig = CPipelineRig<CQuarrinRecognizerPipeline, 20>;

} // namespace quarrintest
