#pragma once

#include "Common/Commands/ApplicationGestures.h"

#include <string>

// The gesture file of this platform: the bundle resource "AppGestures.xml",
// looked up by the foreground application's bundle identifier and
// "CFBundleVersion".
class CMacApplicationGestures : public CApplicationGestures {
public:
    // The maker behind CApplicationGestures::SharedInstance.
    static std::unique_ptr<CApplicationGestures> New();

    // Polls the foreground application once, so that the first lookup has
    // a current identifier.
    CMacApplicationGestures();
    ~CMacApplicationGestures() override;

    // "" when the bundle has no such resource.
    std::string GetAppGesturesXMLPath() override;
    std::string GetOEMDefaultsPath() override;
    const SAppCommands& GetAppCommandsForCurrentApplication() override;
};
