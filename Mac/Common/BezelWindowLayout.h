#pragma once

#include "Mac/Common/BezelWindowController.h"

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The overlay's view tree, built in code with the outlet names its
// controller uses, and what each display mode reads of it.
namespace BezelWindowLayout {

struct ModeInfo {
    int content;                    // index of the content view
    std::vector<int> hiddenFirst;   // content views hidden before it shows
    const char* referenceField;     // null: the width is kept when fitting
};

// For a mode in range (0 to 21).
const ModeInfo& ModeInfoFor(int mode);

// The content views' outlet names, in the order they lie in the main view.
const std::array<const char*, OBezelWindowController::kContentViewCount>& ContentViewNames();

// The labels of a mode in string-list order, and the per-function pictures
// beside them (empty where the layout has none).
struct ModeOutlets {
    std::vector<std::string> fields;
    std::vector<std::string> pictures;
};
// For modes 2 to 21.
ModeOutlets OutletsForMode(int mode);

// The image views that draw with the standard shadow.
std::vector<std::string> ShadowedImageViews();

struct Built {
    std::shared_ptr<plat::View> mainView;
    std::array<std::shared_ptr<OBezelWindowBackground>, OBezelWindowController::kContentViewCount> contentViews;
    std::map<std::string, std::shared_ptr<plat::View>> outlets;
};
Built BuildBezelContent();

} // namespace BezelWindowLayout
