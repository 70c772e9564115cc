#pragma once

#include "Platform/Controls.h"

#include <memory>
#include <string>

namespace plat {
class PlistValue;
}

// The About window: the application's name, version, copyright and picture,
// placed just inside the main window's top-left corner.
class OAboutWindowController {
public:
    static constexpr const char* kNibName = "OAboutWindow";

    OAboutWindowController();

    // Nothing while the window is visible; otherwise fills and shows it
    // 20 points right of the frame's left edge and 40 below its top.
    void displayWithRect(const plat::Rect& mainFrame, const std::string& imageName);

    // The version text with its first "f" made "w" when the bundle's
    // information has "OrvelVersion", else "-".
    static std::string getVersion(const std::string& version, bool hasOrvelVersion);

    plat::PanelWindow& window() { return *mWindow; }
    plat::TextField& appName() { return *mAppName; }
    plat::TextField& appVersion() { return *mAppVersion; }
    plat::TextField& copyRight() { return *mCopyRight; }
    plat::ImageView& appIcon() { return *mAppIcon; }

private:
    std::unique_ptr<plat::PanelWindow> mWindow;
    std::shared_ptr<plat::TextField> mAppName;
    std::shared_ptr<plat::TextField> mAppVersion;
    std::shared_ptr<plat::TextField> mCopyRight;
    std::shared_ptr<plat::ImageView> mAppIcon;
};
