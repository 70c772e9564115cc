// The preferences utility.

#include "Mac/Common/MacPlatform.h"
#include "Mac/Common/PlatformFile.h"
#include "Mac/Tidyhand/Source/CommandLine.h"
#include "Mac/Tidyhand/Source/PrefCommandManager.h"
#include "Mac/Tidyhand/Source/TidyhandApplication.h"
#include "Platform/Bundle.h"
#include "Platform/Files.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    plat::OpenClosedStandardDescriptors();
    const PlatformFile::RunScope standIns;
    InstallMacCommonPlatform();
    PlatformSeams::Require("tidyhand", MacCommonSeams());
    // Its texts, its version and the bundle script live in the bundle:
    // outside any bundle the utility refuses to start. (A bundle without its
    // script is one of the utility's own errors, said when it is needed.)
    if (const std::string missing = plat::MissingMainBundleResource({}); !missing.empty()) {
        std::fprintf(stderr,
                     "tidyhand: cannot find its bundle's resources (%s); run Tidyhand.app/Contents/MacOS/Tidyhand "
                     "or set ORVEL_MAIN_BUNDLE to the bundle\n",
                     missing.c_str());
        return 1;
    }
    std::string error;
    if (!PlatformFile::ApplyFromEnvironment(error)) {
        std::fprintf(stderr, "tidyhand: %s\n", error.c_str());
        return 1;
    }
    const std::vector<std::string> arguments(argv, argv + argc);
    if (WantsCommandLineMode(arguments)) {
        return ExitStatusForCode(RunCommandLineMode(arguments));
    }
    return RunWindowMode(arguments);
}
