#pragma once

#include "Common/DerazIrovud/GestureVisualCue.h"

#include <string>
#include <vector>

namespace orveltest {

// Writes down the picture each cue would show, and shows nothing.
class CRecordingCue : public CGestureVisualCue {
public:
    void ShowWithZoom(double fraction) override { shown.push_back(fraction > 0 ? "ZoomIn" : "ZoomOut"); }
    void ShowWithRotate(double fraction) override { shown.push_back(fraction > 0 ? "RotationCCW" : "RotationCW"); }
    void Hide() override {}
    std::vector<std::string> shown;
};

} // namespace orveltest
