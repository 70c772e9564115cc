#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace plat {

class Window;

// Save and open panels of a headless system. The installed responder answers
// them (tests script it); without one every panel is cancelled, as there is
// nobody to choose.
struct SavePanelRequest {
    std::string proposedName;           // the untitled document's name
    std::vector<std::string> fileTypes; // the document types it may be saved as
    const Window* sheetWindow = nullptr; // none: application-modal
};

struct OpenPanelRequest {
    std::vector<std::string> fileTypes;
};

using SavePanelResponder = std::function<std::optional<std::string>(const SavePanelRequest&)>;
using OpenPanelResponder = std::function<std::optional<std::string>(const OpenPanelRequest&)>;

// The chosen path; none when cancelled.
std::optional<std::string> RunSavePanel(const SavePanelRequest& request);
std::optional<std::string> RunOpenPanel(const OpenPanelRequest& request);

SavePanelResponder SetSavePanelResponder(SavePanelResponder responder);
OpenPanelResponder SetOpenPanelResponder(OpenPanelResponder responder);

} // namespace plat
