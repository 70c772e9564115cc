#pragma once

#include "Common/Commands/ApplicationGestures.h"

#include <cstdint>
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

private:
    // The set last found, asked for with every amount: looked up again only
    // when the application in front, what is known of it, or the table
    // changes.
    const SAppCommands* mCurrentSet = nullptr;
    uint64_t mCurrentApplications = 0;
    uint64_t mCurrentTable = 0;
    int32_t mCurrentPID = 0;
};
