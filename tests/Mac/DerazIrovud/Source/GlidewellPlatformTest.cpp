// The driver's start: its installer puts every seam it needs in place, and
// a driver built without one of them stops at start, naming it.

#include "Common/Commands/Keystroke.h"
#include "Common/DerazIrovud/CommandPublisher.h"
#include "Common/Devices/APIStages.h"
#include "Common/Devices/ClassFactory.h"
#include "Common/Driver/DeviceInterface.h"
#include "Mac/Common/MacPlatform.h"
#include "Mac/DerazIrovud/Source/GlidewellPlatform.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

TEST(GlidewellPlatformTest, TheInstallersLeaveNothingTheProgramsNeedMissing)
{
    InstallGlidewellPlatform();
    // Missing lists the names of seams still unset after the installer, so an empty vector means
    // it filled every seam of both sets.
    EXPECT_EQ(PlatformSeams::Missing(GlidewellSeams()), std::vector<std::string>{});
    EXPECT_EQ(PlatformSeams::Missing(MacCommonSeams()), std::vector<std::string>{});
}

// EXPECT_EXIT runs each case in a child process, so a seam removed there stays installed in this
// process for the next case.
TEST(GlidewellPlatformDeathTest, ADriverWithoutOneOfItsSeamsStopsAtStartNamingIt)
{
    struct SCase {
        const char* name;
        // Puts null in one seam's place after the full installer has run, standing for a main that
        // left out that one install line.
        std::function<void()> remove;
    };
    const SCase cases[] = {
        {"CCommandPublisher::PlatformSeam", [] { CCommandPublisher::PlatformSeam::Install(nullptr); }},
        {"CClassFactory::PublisherSeam", [] { CClassFactory::PublisherSeam::Install(nullptr); }},
        {"CKeystrokeManager::PlatformSeam", [] { CKeystrokeManager::PlatformSeam::Install(nullptr); }},
        {"CDeviceInterface::HIDInterfaceSeam", [] { CDeviceInterface::HIDInterfaceSeam::Install(nullptr); }},
        {"MultiTouchAPIStageCallback", [] { MultiTouchAPIStageCallback::Register(nullptr); }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The child must end with kMissingSeamStatus and its standard error must begin with this
        // seam's name, so a line about any other seam fails the case.
        EXPECT_EXIT(
            {
                // What main does, with one install line left out.
                InstallGlidewellPlatform();
                c.remove();
                PlatformSeams::Require("glidewell", GlidewellSeams());
            },
            ::testing::ExitedWithCode(PlatformSeams::kMissingSeamStatus),
            "^glidewell: platform seam " + std::string(c.name) + " is not installed");
    }
}
